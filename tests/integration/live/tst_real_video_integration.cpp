// Real footage and real codecs through the whole chain: kalvor-recsim serving
// a street clip in H.264 and H.265, the stand-in vendor libraries, the bridge
// and the live and playback controllers; and channels that change size while
// they are watched.

#include "core/util/naive_time.h"
#include "core/video/dahua_live_controller.h"
#include "core/video/dahua_playback_controller.h"
#include "core/video/vid_relay.h"
#include "footage_clip.h"
#include "recorded_clock.h"
#include "recsim_client.h"
#include "sim_process.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fstream>

namespace {

// Debian's opencv-doc: a fixed street camera, pedestrians, 768x576.
const char* const streetClip = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

// These values are repeated as text in the arguments that initTestCase gives the recorder. A
// change on one side alone makes the test look for a clip that the recorder did not prepare.
const QSize subSize(352, 288);
constexpr int subFps = 15;
const QSize mainSize(640, 360);
constexpr int footageSeconds = 10;

// Recorder 1's zero-based channels as the suite's seed sets them up.
constexpr int footageH264 = 6, footageH265 = 7, sceneChannel = 9;

// The PSNR over the colour channels of two pictures of one size.
double psnr(const QImage& a, const QImage& b) {
    // Format_RGB32 has 32 bits a pixel, so a scan line can be read as quint32, and going line by
    // line keeps padding out of the sum.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    // Null pictures or pictures of different sizes score 0, the worst match, so they cannot pass
    // the 30 dB limit.
    if (x.size() != y.size() || x.isNull())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const quint32*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const quint32*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                      db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    // This is the mean squared error per channel. Pictures that are off by 8 in each channel give
    // 64, and so 10 * log10(65025 / 64) = 30.07 dB, just above the limit the test sets.
    const double mse = sum / (3.0 * x.width() * x.height());
    // Identical pictures would divide by zero; 99 stands for a perfect match.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Every picture of a cached clip as FFmpeg decodes and converts it: the
// reference the chain's pictures are held against. The bridge treats Y as
// full range with BT.601 weights, so swscale is told the same.
QList<QImage> decodeClip(const recsim::FootageClip& clip) {
    QList<QImage> out;
    const AVCodec* codec = avcodec_find_decoder(
        clip.format.codec == recsim::VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    if (avcodec_open2(context, codec, nullptr) == 0) {
        for (size_t i = 0; i < clip.pictures.size(); ++i) {
            const auto bytes = clip.payload(i);
            // av_new_packet adds the zeroed padding that FFmpeg's readers may touch past the end
            // of the data and that the clip's own buffer need not have.
            if (av_new_packet(packet, int(bytes.size())) < 0)
                break;
            std::copy(bytes.begin(), bytes.end(), packet->data);
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(context, frame) == 0) {
                QImage image(frame->width, frame->height, QImage::Format_RGB32);
                // The cached context is reused while size and format stay the same.
                // AV_PIX_FMT_BGRA is the byte order of Format_RGB32 on a little-endian machine, so
                // red and blue land in the right places.
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_BGRA,
                                           SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                           nullptr, nullptr);
                const int* table = sws_getCoefficients(SWS_CS_ITU601);
                // The 1 after each table marks source and target as full range; 0 and 1 << 16 are
                // neutral brightness, contrast and saturation in 16.16 fixed point. This has to
                // come before sws_scale, since a fresh context takes plain YUV as limited range.
                sws_setColorspaceDetails(sws, table, 1, table, 1, 0, 1 << 16, 1 << 16);
                uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
                const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                out << image;
                av_frame_unref(frame);
            }
        }
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return out;
}

} // namespace

class TestRealVideoIntegration : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    SimProcess _recorder;
    // Set by initTestCase from the recorder's first output line; login() and resize() depend on
    // it.
    int _port = 0;
    // When false, the seed stays unedited and the footage test skips, while the resize test still
    // runs.
    bool _haveClip = false;

    RecorderLogin login() const {
        return RecorderLogin{QStringLiteral("127.0.0.1"), _port, QStringLiteral("admin"),
                             QStringLiteral("nvr-q1-pass")};
    }

    static BridgeSource bridge() {
        return [](QString* error) -> VidRelayApi* { return VidRelay::instance(error); };
    }

    // Stream type 0 is the solo view, other values count as grid cells. The target is set before
    // start(), so no picture is made before the box is known. The frame callback does nothing, as
    // the tests poll renderedFrames() instead.
    std::unique_ptr<DahuaLiveController> live(int channel, int streamType, QSize box, bool keepAspect) {
        DahuaLiveController::Params p;
        p.login = login();
        p.channel = channel;
        p.streamType = streamType;
        p.isSolo = streamType == 0;
        auto c = std::make_unique<DahuaLiveController>(p, bridge(), [](quint64) {});
        c->setTarget(box, keepAspect);
        c->start();
        return c;
    }

    // `channel` is zero-based like the controllers' channel, and `stream` is "main" or "sub". True
    // means that the recorder accepted the command, not that viewers already see the new size.
    bool resize(int channel, const char* stream, QSize size) {
        return recsim::test::control(_port, nlohmann::json{{"fault", "resize"},
                                                           {"recorder", 1},
                                                           {"channel", channel},
                                                           {"stream", stream},
                                                           {"width", size.width()},
                                                           {"height", size.height()}})
            .ok;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _haveClip = QFile::exists(QString::fromUtf8(streetClip));
        std::ifstream in(KALVOR_SOURCE_DIR "/sim/server/seeds/default.json");
        nlohmann::json seed = nlohmann::json::parse(in);
        for (nlohmann::json& camera : seed["cameras"]) {
            if (camera["recorder"] != 1 || !_haveClip)
                continue;
            // The seed counts channels from 1 and the constants count from 0, so footageH264 = 6
            // edits channel 7.
            if (camera["channel"] == footageH264 + 1)
                camera["footage"] = streetClip;
            if (camera["channel"] == footageH265 + 1) {
                camera["footage"] = streetClip;
                camera["codec"] = "H.265";
            }
        }
        const QString seedPath = _dir.filePath(QStringLiteral("seed.json"));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the recorder opens it.
        std::ofstream(seedPath.toStdString()) << seed.dump();
        // The cache lies in the test's own directory so that footageCellMatchesTheClip can open
        // the very clip the recorder encoded.
        QVERIFY2(
            _recorder.start(KALVOR_BIN_DIR "/kalvor-recsim",
                            {"--port", "0", "--seed", seedPath.toStdString(), "--cache",
                             _dir.filePath(QStringLiteral("cache")).toStdString(), "--main-size", "640x360",
                             "--main-fps", "10", "--sub-size", "352x288", "--sub-fps", std::to_string(subFps),
                             "--footage-seconds", std::to_string(footageSeconds)},
                            180000),
            _recorder.error().c_str());
        _port = std::stoi(_recorder.firstLine());
    }

    void footageCellMatchesTheClip_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("codec");
        QTest::newRow("H.264") << footageH264 << int(recsim::VideoCodec::H264);
        QTest::newRow("H.265") << footageH265 << int(recsim::VideoCodec::H265);
    }

    // The picture a grid cell gets is one of the clip's, as FFmpeg decodes
    // the very stream the recorder serves.
    void footageCellMatchesTheClip() {
        if (!_haveClip)
            QSKIP("the street clip is missing: scripts/setup-deps installs opencv-doc");
        QFETCH(int, channel);
        QFETCH(int, codec);
        // This must describe the sub stream exactly as the recorder was told, because cachePath
        // works out the file from it.
        const recsim::FootageFormat format{subSize.width(), subSize.height(), subFps,
                                           recsim::VideoCodec(codec), footageSeconds};
        recsim::FootageLibrary library(_dir.filePath(QStringLiteral("cache")).toStdString());
        const recsim::FootageClipPtr clip =
            recsim::readClipFile(library.cachePath(streetClip, format, nullptr), format);
        QVERIFY2(clip, "the recorder prepared the clip into its cache");
        const QList<QImage> reference = decodeClip(*clip);
        QCOMPARE(reference.size(), qsizetype(clip->pictures.size()));

        // Shown at the stream's own size, so no scaling stands between the two.
        auto cell = live(channel, 3, subSize, false);
        QTRY_VERIFY_WITH_TIMEOUT(cell->renderedFrames() > 10, 15000);
        for (int sample = 0; sample < 3; ++sample) {
            const quint64 seen = cell->renderedFrames();
            // Waiting for a further frame makes each of the three samples a new picture rather
            // than the same one read again.
            QTRY_VERIFY_WITH_TIMEOUT(cell->renderedFrames() > seen, 5000);
            const QImage shown = cell->image();
            QCOMPARE(shown.size(), subSize);
            // Where the recorder is in the clip is unknown, so the sample is held against the
            // whole reference, about 150 pictures at 15 fps for 10 s, and the best match counts.
            double best = 0;
            for (const QImage& r : reference)
                best = std::max(best, psnr(shown, r));
            qInfo() << "best PSNR against the clip" << best << "dB";
            QVERIFY2(best >= 30, qPrintable(QStringLiteral("%1 dB").arg(best)));
            QTest::qWait(300);
        }
        cell->dispose();
    }

    // A channel edited while it is watched: a grid cell, a solo view and a
    // recording all carry on with whole pictures of the new size, and none is
    // ever made from a buffer of the old one.
    void resizedChannelKeepsShowingWholePictures() {
        // The new main size changes the proportions from 16:9 to 4:3, which the loop below uses to
        // tell old from new in the views that keep the aspect ratio.
        const QSize newMain(480, 360), newSub(320, 180);
        auto cell = live(sceneChannel, 3, subSize, false);
        auto solo = live(sceneChannel, 0, QSize(1280, 720), true);
        DahuaPlaybackController::Params p;
        p.login = login();
        p.channel = sceneChannel;
        const QDate day(2025, 3, 5);
        p.startTime = p.timelineStart = NaiveTime::at(day, QTime(8, 0));
        p.endTime = NaiveTime::at(day, QTime(9, 0));
        p.initialSpeed = 100;
        DahuaPlaybackController recording(p, bridge(), [](quint64) {});
        recording.setTarget(QSize(1280, 720));
        recording.start();
        // All three must have shown a picture at the old size, or the switch from old to new could
        // not be observed.
        QTRY_VERIFY_WITH_TIMEOUT(
            cell->renderedFrames() > 0 && solo->renderedFrames() > 0 && recording.frameCount() > 0, 15000);

        // "main" feeds the solo view and the recording, "sub" feeds the grid cell.
        QVERIFY(resize(sceneChannel, "main", newMain));
        QVERIFY(resize(sceneChannel, "sub", newSub));
        QElapsedTimer since;
        since.start();

        struct Watched {
            const char* what;
            std::function<QImage()> image;
            // The time that the clock in the picture should show: now for the live views, the
            // playback position for the recording.
            std::function<QDateTime()> near;
            QSize before, after;
            bool keepAspect;
            // Empty until the first picture of the new size, then the milliseconds since the
            // change. Once it is set, a picture of the old size is a failure.
            std::optional<qint64> switchedAt;
            qint64 lastKey = 0;
        };
        std::vector<Watched> watched = {
            {"cell",
             [&] { return cell->image(); },
             [] { return QDateTime::currentDateTime(); },
             subSize,
             newSub,
             false,
             {},
             0},
            {"solo",
             [&] { return solo->image(); },
             [] { return QDateTime::currentDateTime(); },
             mainSize,
             newMain,
             true,
             {},
             0},
            {"recording",
             [&] { return recording.image(); },
             [&] { return recording.currentTime(); },
             mainSize,
             newMain,
             true,
             {},
             0},
        };
        // Every new picture, each readable at one of the two sizes and none
        // of the old size after one of the new. The live views switch within
        // 2 s; the recording when it reaches the point of the change, as the
        // recorder sends ahead of what is shown by what the play library
        // buffers.
        const auto allSwitched = [&] {
            return std::all_of(watched.begin(), watched.end(), [](const Watched& w) { return w.switchedAt; });
        };
        while (!allSwitched() && since.elapsed() < 60000) {
            QTest::qWait(40);
            for (Watched& w : watched) {
                const QImage image = w.image();
                // cacheKey() differs between images, so polling at 40 ms judges a picture once and
                // skips it when it is still up.
                if (image.isNull() || image.cacheKey() == w.lastKey)
                    continue;
                w.lastKey = image.cacheKey();
                const QDateTime near = w.near();
                // After the change the solo picture has a ratio of 4/3 = 1.333, before it 16/9 =
                // 1.778, far outside the tolerance of 0.02 that absorbs rounding to whole pixels.
                // The cell is stretched to its box, so its ratio says nothing and is not tested.
                const bool proportioned =
                    !w.keepAspect || std::abs(double(image.width()) / image.height() -
                                              double(w.after.width()) / w.after.height()) < 0.02;
                // A picture passes as new when a valid clock can be read from it for the new size
                // and the expected time. The same test with the old size follows below, so a
                // picture that fits neither is reported.
                if (proportioned && readClock(image, w.after, near).isValid()) {
                    if (!w.switchedAt)
                        w.switchedAt = since.elapsed();
                    continue;
                }
                QVERIFY2(!w.switchedAt,
                         qPrintable(QStringLiteral("%1: a picture of the old size after the new one")
                                        .arg(QLatin1String(w.what))));
                QVERIFY2(readClock(image, w.before, near).isValid(),
                         qPrintable(QStringLiteral("%1: a picture of neither size at %2 ms")
                                        .arg(QLatin1String(w.what))
                                        .arg(since.elapsed())));
            }
        }
        for (const Watched& w : watched) {
            QVERIFY2(w.switchedAt, w.what);
            qInfo() << w.what << "showed the new size" << *w.switchedAt << "ms after the change";
        }
        // Indexes 0 and 1 are the cell and the solo view, so the order of the list matters. The
        // recording has no such limit.
        QVERIFY(*watched[0].switchedAt <= 2000);
        QVERIFY(*watched[1].switchedAt <= 2000);
        cell->dispose();
        solo->dispose();
        recording.dispose();
        // Clears the two size changes from the recorder, which the whole suite shares.
        QVERIFY(recsim::test::control(_port, nlohmann::json{{"reset", true}}).ok);
    }
};

QTEST_MAIN(TestRealVideoIntegration)
#include "tst_real_video_integration.moc"
