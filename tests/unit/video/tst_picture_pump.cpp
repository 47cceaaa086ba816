// The way from the bridge's buffer to a built picture, against a builder the
// test runs by hand.

#include "core/video/picture_pump.h"
#include "manual_picture_builder.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What stays the same of a buffer while it is written again and again; a
// new allocation, or a copy made on writing, gets a new one.
qint64 bufferOf(const QImage& image) {
    return image.cacheKey() >> 32;
}

// Shows each picture built and gives back the one it replaces, as the
// stream controllers do.
struct Owner {
    explicit Owner(int sparesKept)
        : pump(
              builder, [] { return qint64(0); }, sparesKept,
              [this](PicturePump::Built built) {
                  pump.giveBack(std::exchange(shown, std::move(built.image)));
                  pump.giveBack(std::exchange(source, std::move(built.source)));
                  ++handedOver;
              }) {}

    ManualPictureBuilder builder;
    QImage shown;
    QImage source; // the full-size copy of the picture shown, when the pump hands it over
    QImage copy;   // the owner's own full-size copy, when it keeps one
    int handedOver = 0;
    PicturePump pump;
};

// A picture in a buffer the bridge lends.
struct Lent {
    QByteArray pixels;
    FrameData frame(int width, int height, quint32 pixel) {
        pixels = QByteArray(width * height * 4, Qt::Uninitialized);
        auto* words = reinterpret_cast<quint32*>(pixels.data());
        std::fill(words, words + width * height, pixel);
        return FrameData{width, height, reinterpret_cast<const uchar*>(pixels.constData()),
                         int(pixels.size())};
    }
};

// Pictures in buffers the bridge holds until the last copy of their image
// goes, as VidRelayApi::holdFrame hands them out; counts those still held.
struct Held {
    std::shared_ptr<int> count = std::make_shared<int>(0);
    const uchar* last = nullptr; // the buffer of the newest one

    QImage picture(int width, int height, quint32 pixel) {
        struct Buffer {
            std::vector<quint32> words;
            std::shared_ptr<int> count;
        };
        auto* buffer = new Buffer{std::vector<quint32>(size_t(width) * height, pixel), count};
        ++*count;
        last = reinterpret_cast<const uchar*>(buffer->words.data());
        return QImage(
            last, width, height, qsizetype(width) * 4, QImage::Format_RGB32,
            [](void* info) {
                auto* b = static_cast<Buffer*>(info);
                --*b->count;
                delete b;
            },
            buffer);
    }
};

} // namespace

class TestPicturePump : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // After the first pictures, a steady stream writes only buffers it has
    // had before, and never one that is on screen or that its owner holds.
    void aSteadyStreamReusesItsBuffers_data() {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("ownCopy");
        QTest::addColumn<bool>("keepSources");
        QTest::addColumn<int>("sparesKept");
        QTest::newRow("scaled, pooled copy") << QSize(4, 3) << false << false << 3;
        QTest::newRow("as delivered, pooled copy") << QSize() << false << false << 3;
        QTest::newRow("scaled, the owner's copy") << QSize(4, 3) << true << false << 1;
        QTest::newRow("scaled, pooled copy handed over") << QSize(4, 3) << false << true << 3;
        QTest::newRow("as delivered, pooled copy handed over") << QSize() << false << true << 3;
    }
    void aSteadyStreamReusesItsBuffers() {
        QFETCH(QSize, box);
        QFETCH(bool, ownCopy);
        QFETCH(bool, keepSources);
        QFETCH(int, sparesKept);
        Owner owner(sparesKept);
        owner.pump.setShape(PicturePump::Shape{box, false, false});
        owner.pump.setKeepSources(keepSources);
        Lent lent;
        QSet<qint64> buffers;
        const int warmUp = 3;
        for (int i = 0; i < 12; ++i) {
            const quint32 pixel = 0xff000000u | quint32(i);
            const FrameData frame = lent.frame(8, 6, pixel);
            const qint64 shownBefore = owner.shown.isNull() ? -1 : bufferOf(owner.shown);
            const qint64 sourceBefore = owner.source.isNull() ? -1 : bufferOf(owner.source);
            QVERIFY(ownCopy ? owner.pump.build(frame, owner.copy) : owner.pump.build(frame));
            QList<qint64> written;
            if (box.isValid()) {
                const PictureJob& job = owner.builder.pending.first().job;
                written << bufferOf(job.source);
                if (!job.target.isNull())
                    written << bufferOf(job.target);
            } else {
                // Nothing to scale: handed over before the call returned.
                QVERIFY(owner.builder.pending.isEmpty());
                QCOMPARE(owner.handedOver, i + 1);
                written << bufferOf(owner.shown);
            }
            for (qint64 buffer : written) {
                QVERIFY2(buffer != shownBefore, "writes the picture on screen");
                QVERIFY2(buffer != sourceBefore, "writes the copy its owner holds");
                QVERIFY2(i < warmUp || buffers.contains(buffer), "a new buffer in a steady stream");
                buffers << buffer;
            }
            if (box.isValid())
                owner.builder.finishOne();
            QTRY_COMPARE(owner.handedOver, i + 1);
            QCOMPARE(owner.shown.pixel(0, 0), pixel);
            // Handed over only when the picture shown is not that copy itself.
            const bool handedOver = keepSources && box.isValid();
            QCOMPARE(owner.source.isNull(), !handedOver);
            if (handedOver) {
                QCOMPARE(owner.source.size(), QSize(8, 6));
                QCOMPARE(owner.source.pixel(7, 5), pixel);
            }
            QVERIFY2(i < warmUp || buffers.contains(bufferOf(owner.shown)),
                     "a new buffer in a steady stream");
            buffers << bufferOf(owner.shown);
        }
        if (ownCopy)
            QCOMPARE(owner.copy.size(), QSize(8, 6)); // kept at full size
    }

    // A held picture is shown from its own buffer when it needs no scaling,
    // and scaled into the pump's buffers otherwise. Whatever the owner gives
    // back, no held picture stays in the pump: it goes back to the bridge
    // with the picture replacing it, and only what the owner still shows (or
    // keeps for snapshots) stays held.
    void heldPicturesAreShownAsTheyAreAndNeverKeptAsSpares_data() {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("keepSources");
        QTest::addColumn<int>("heldWhileShown");
        QTest::newRow("as delivered") << QSize() << false << 1;
        QTest::newRow("as delivered, sources kept") << QSize() << true << 1;
        QTest::newRow("scaled") << QSize(4, 3) << false << 0;
        QTest::newRow("scaled, sources kept") << QSize(4, 3) << true << 1;
    }
    void heldPicturesAreShownAsTheyAreAndNeverKeptAsSpares() {
        QFETCH(QSize, box);
        QFETCH(bool, keepSources);
        QFETCH(int, heldWhileShown);
        ManualPictureBuilder builder;
        PicturePump::Built shown;
        int handedOver = 0;
        PicturePump pump(
            builder, [] { return qint64(0); }, 3,
            [&](PicturePump::Built built) {
                pump.giveBack(std::exchange(shown, std::move(built)));
                ++handedOver;
            });
        pump.setShape(PicturePump::Shape{box, false, false});
        pump.setKeepSources(keepSources);
        Held held;
        QSet<qint64> targets;
        for (int i = 0; i < 8; ++i) {
            const quint32 pixel = 0xff000000u | quint32(i);
            QVERIFY(pump.build(held.picture(8, 6, pixel)));
            if (box.isValid())
                builder.finishOne();
            QTRY_COMPARE(handedOver, i + 1);
            QCOMPARE(shown.image.pixel(0, 0), pixel);
            QCOMPARE(*held.count, heldWhileShown);
            if (!box.isValid()) {
                QCOMPARE(shown.image.constBits(), held.last); // no copy
            } else {
                QCOMPARE(shown.image.size(), QSize(4, 3));
                QVERIFY2(i < 3 || targets.contains(bufferOf(shown.image)), "a new buffer in a steady stream");
                targets << bufferOf(shown.image);
            }
            if (keepSources && box.isValid())
                QCOMPARE(shown.source.constBits(), held.last);
        }
        QVERIFY(!pump.build(std::optional<QImage>()));
        pump.giveBack(std::exchange(shown, {}));
        QCOMPARE(*held.count, 0);
    }

    // A size no buffer can be had for (here wider than QImage takes, with a
    // claim of a few hundred megabytes that the test never allocates) is
    // skipped without a copy: the owner's copy keeps the picture before, and
    // the next picture comes through as usual.
    void aPictureWithNoRoomIsSkipped_data() {
        QTest::addColumn<bool>("ownCopy");
        QTest::newRow("pooled copy") << false;
        QTest::newRow("the owner's copy") << true;
    }
    void aPictureWithNoRoomIsSkipped() {
        QFETCH(bool, ownCopy);
        Owner owner(1);
        owner.pump.setShape(PicturePump::Shape{QSize(4, 3), false, false});
        const auto build = [&](const FrameData& frame) {
            return ownCopy ? owner.pump.build(frame, owner.copy) : owner.pump.build(frame);
        };
        Lent lent;
        QVERIFY(build(lent.frame(8, 6, 0xff112233)));
        owner.builder.finishOne();
        QTRY_COMPARE(owner.handedOver, 1);

        const int width = 70'000'000; // beyond (INT_MAX - 31) / 32 pixels a row
        const FrameData absurd{width, 1, reinterpret_cast<const uchar*>(lent.pixels.constData()), width * 4};
        QVERIFY(!build(absurd));
        QVERIFY(owner.builder.pending.isEmpty());
        if (ownCopy) {
            QCOMPARE(owner.copy.size(), QSize(8, 6));
            QCOMPARE(owner.copy.pixel(0, 0), 0xff112233);
        }

        QVERIFY(build(lent.frame(8, 6, 0xff445566)));
        owner.builder.finishOne();
        QTRY_COMPARE(owner.handedOver, 2);
        QCOMPARE(owner.shown.pixel(0, 0), 0xff445566);
    }
};

QTEST_GUILESS_MAIN(TestPicturePump)
#include "tst_picture_pump.moc"
