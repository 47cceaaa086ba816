// A live picture the bridge reduces to the cell's size is byte for byte what
// the application makes of the full-size picture: the bridge's full
// conversion followed by the application's own nearest-neighbour scale.

#include "color_convert.h"
#include "core/video/picture_build.h"

#include <QTest>

#include <random>
#include <vector>

class TestReducedPicture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the test below once per row. The column names and types here must match its
    // QFETCH lines.
    void reducedEqualsFullConversionThenTheApplicationsScale_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        const std::pair<QSize, QSize> cases[] = {
            {{704, 576}, {470, 260}},   {{704, 576}, {235, 130}},
            {{704, 576}, {352, 288}}, // half: every other
            {{1920, 1080}, {420, 250}}, {{705, 577}, {333, 211}},
            {{351, 239}, {350, 238}}, // odd sizes
            {{352, 240}, {1, 1}},       {{352, 240}, {1, 240}},
            {{352, 240}, {352, 1}}, // 1-pixel sides
            {{64, 48}, {64, 48}},       {{33, 31}, {17, 29}},
            {{2, 2}, {1, 1}},
        };
        for (const auto& [source, target] : cases)
            QTest::addRow("%dx%d to %dx%d", source.width(), source.height(), target.width(), target.height())
                << source << target;
    }
    void reducedEqualsFullConversionThenTheApplicationsScale() {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        const int w = source.width(), h = source.height();
        std::vector<uint8_t> yuv(bridge::i420BufferSize(w, h));
        // The seed comes from the source size alone, 22,400 for 704x576, so a failing row fails
        // again with the same picture. Random bytes make neighbouring pixels differ, which exposes
        // a sample taken one pixel off.
        std::mt19937 random(uint32_t(w * 31 + h));
        for (uint8_t& b : yuv)
            b = uint8_t(random());

        // RGB32 takes four bytes a pixel, so rows follow each other without padding and the
        // converter can fill bits() as one block.
        QImage full(source, QImage::Format_RGB32);
        bridge::convertI420ToBgra(yuv.data(), yuv.size(), w, h, full.bits());
        QImage scaled(target, QImage::Format_RGB32);
        scaleNearest(full, scaled);

        QImage reduced(target, QImage::Format_RGB32);
        // A known pattern goes in first, so a pixel the conversion leaves unwritten shows up as a
        // mismatch instead of holding leftover memory.
        reduced.fill(0x5a5a5a5a);
        // Equality depends on both paths picking the same source pixel for each target pixel. A
        // change to the rounding in scaleNearest or in Centre sampling must be made in both.
        bridge::convertI420ToBgraScaled(yuv.data(), yuv.size(), w, h, target.width(), target.height(),
                                        reduced.bits(), bridge::Sampling::Centre);
        // Whole 32-bit values are compared, the unused top byte included. The first difference
        // ends the row, reported as the reduced value against the expected one.
        for (int y = 0; y < target.height(); ++y) {
            const auto* a = reinterpret_cast<const quint32*>(scaled.constScanLine(y));
            const auto* b = reinterpret_cast<const quint32*>(reduced.constScanLine(y));
            for (int x = 0; x < target.width(); ++x)
                if (a[x] != b[x])
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3 against %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(b[x], 8, 16)
                                         .arg(a[x], 8, 16)));
        }
    }
};

QTEST_GUILESS_MAIN(TestReducedPicture)
#include "tst_reduced_picture.moc"
