// Four cameras played back together over the real bridge, the stand-in vendor
// libraries, kalvor-recsim and kalvor-vodsim: the recorded time burned into
// every cell's picture stays with the others' through play at 4x, a speed
// change, a pause and a seek, and a recorder that refuses its stream leaves
// the other three playing.

#include "clock_spread.h"
#include "core/api/api_client.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_playback_controller.h"
#include "core/video/vid_relay.h"
#include "features/playback/playback_group.h"
#include "features/playback/playback_session.h"
#include "features/playback/video_export.h"
#include "recordings_setup.h"
#include "recsim_client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

namespace {

// Channels 1 to 3 of recorder 1 and channel 1 of recorder 2.
const QList<qint64> cameras{101, 102, 103, 113};
const QSize recorded(640, 360);
const QDate day(2025, 3, 5);
// Half a second of recording apart at most, whatever the speed.
const double spreadLimit = 0.5;

} // namespace

class TestPlaybackGroupIntegration : public QObject {
    Q_OBJECT

    RecordingsSetup _sims;

    CameraContext context() const { return _sims.signedIn.cameraContext(); }

    bool recorderFault(const nlohmann::json& command) {
        return recsim::test::control(std::stoi(_sims.recorder.firstLine()), command).ok;
    }

    // Cameras 101, 102, 103 and 113 over 08:00:00 … 08:09:59, playing with
    // their clock running.
    std::unique_ptr<PlaybackGroup> playing() {
        auto group = std::make_unique<PlaybackGroup>(_sims.screenContext(), context());
        group->setSelectedDate(day);
        group->setStartTime(QTime(8, 0));
        group->setEndTime(QTime(8, 9));
        for (qint64 id : cameras)
            if (group->addCamera(id) != PlaybackGroup::AddResult::Added)
                return nullptr;
        group->play();
        if (!QTest::qWaitFor([&] { return group->isClockRunning(); }, 15000))
            return nullptr;
        return group;
    }

    static QList<int> playingCells(const PlaybackGroup& group) {
        QList<int> out;
        for (int i = 0; i < group.cellCount(); ++i)
            if (const DahuaPlaybackController* c = group.cell(i).controller(); c && c->isPlaying())
                out << i;
        return out;
    }

    // `count` moments `gapMs` apart (a gap that is no whole share of a
    // recorded second at the speeds used, so the readings fall all over it).
    static std::vector<CellPictures> moments(const PlaybackGroup& group, const QList<int>& cells,
                                             int count = 24, int gapMs = 37) {
        std::vector<CellPictures> out;
        for (int n = 0; n < count; ++n) {
            QTest::qWait(gapMs);
            CellPictures m;
            m.clock = group.position();
            for (int i : cells)
                m.pictures.push_back(group.cell(i).controller()->image());
            out.push_back(std::move(m));
        }
        return out;
    }

    // The cells' pictures are within the limit of each other, and none is far
    // from the clock.
    static bool together(const PlaybackGroup& group, const char* when, const QList<int>& cells) {
        const ClockSpread s = clockSpread(moments(group, cells), recorded);
        qInfo("%s: cells %.2f s apart, %.2f s from the clock at most, %.0f s at one moment, %d unread", when,
              s.betweenCells, s.fromClock, s.widestMoment, s.unread);
        return s.unread == 0 && s.betweenCells <= spreadLimit && s.widestMoment <= 1.0 && s.fromClock <= 1.5;
    }
    static bool together(const PlaybackGroup& group, const char* when) {
        return together(group, when, {0, 1, 2, 3});
    }

private Q_SLOTS:
    void initTestCase() {
        const std::string failed = _sims.start(cameras);
        QVERIFY2(failed.empty(), failed.c_str());
    }

    void init() { QVERIFY(recorderFault({{"reset", true}})); }

    // Thirty seconds at 4x, read five times; then 1x, a pause and a seek.
    void fourCellsStayTogether() {
        std::unique_ptr<PlaybackGroup> group = playing();
        QVERIFY(group);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(group->cell(i).controller()->speed(), 400);
        QElapsedTimer played;
        played.start();
        for (int reading = 1; reading <= 5; ++reading) {
            QTest::qWait(int(std::max<qint64>(0, reading * 6000 - 1000 - played.elapsed())));
            QVERIFY(together(*group, "at 4x"));
        }

        group->setSpeed(100);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(group->cell(i).controller()->speed(), 100);
        QTest::qWait(3000);
        QVERIFY(together(*group, "at 1x"));

        group->setSpeed(400);
        group->togglePause();
        for (int i = 0; i < 4; ++i)
            QVERIFY(group->cell(i).controller()->isPaused());
        QTest::qWait(300); // what was already on its way
        std::vector<qint64> shown;
        for (int i = 0; i < 4; ++i)
            shown.push_back(group->cell(i).controller()->image().cacheKey());
        QTest::qWait(1500);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(group->cell(i).controller()->image().cacheKey(), shown[size_t(i)]);
        group->togglePause();
        QTest::qWait(1000);
        QVERIFY(together(*group, "after the pause"));

        group->seekToFraction(0.75); // 08:07:29.5
        QVERIFY(QTest::qWaitFor([&] { return group->isClockRunning(); }, 15000));
        QTest::qWait(1000);
        QVERIFY(qAbs(group->position().secsTo(NaiveTime::at(day, QTime(8, 7, 34)))) <= 2);
        QVERIFY(together(*group, "after the seek"));
        qInfo("drift corrections: %d", group->driftCorrections());
        group->stop();
    }

    // Recorder 2 refuses the stream of camera 113: that cell holds its error,
    // the clock starts without it and the other three play together.
    void aRefusedStreamLeavesTheOthersPlaying() {
        QVERIFY(recorderFault({{"fault", "refuse_stream"}, {"recorder", 2}, {"channel", 0}, {"on", true}}));
        std::unique_ptr<PlaybackGroup> group = playing();
        QVERIFY(group);
        const DahuaPlaybackController* refused = group->cell(3).controller();
        QVERIFY(refused && refused->error());
        QVERIFY(refused->error()->startsWith(QStringLiteral("Playback failed")));
        QCOMPARE(playingCells(*group), (QList<int>{0, 1, 2}));
        QTest::qWait(4000);
        QVERIFY(together(*group, "three of four", {0, 1, 2}));
        QCOMPARE(group->cell(3).controller(), refused); // never started anew
        group->stop();
    }

    // One server export per cell, each with its own progress, each saved
    // under the server's name for it; also when the cell is closed, or the
    // whole group let go, while the exports run.
    void everyCellExportsItsOwnRange_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("left alone") << QString();
        QTest::newRow("a cell closed") << QStringLiteral("close");
        QTest::newRow("the group let go") << QStringLiteral("retire");
    }
    void everyCellExportsItsOwnRange() {
        QFETCH(QString, meanwhile);
        QDir(_sims.folders->downloads()).removeRecursively();
        QDir().mkpath(_sims.folders->downloads());
        QPointer<PlaybackGroup> group = new PlaybackGroup(_sims.screenContext(), context());
        auto owned = qScopeGuard([&group] { delete group.data(); });
        QStringList told;
        connect(group.data(), &PlaybackGroup::message, this,
                [&told](const UserMessage& message) { told << message.text; });
        group->setSelectedDate(day);
        group->setStartTime(QTime(8, 0));
        group->setEndTime(QTime(8, 0));
        QCOMPARE(group->addCamera(101), PlaybackGroup::AddResult::Added);
        QCOMPARE(group->addCamera(113), PlaybackGroup::AddResult::Added);
        const size_t before = _sims.server.requestsTo("/api/mobile/download/start/").size();
        group->startExport();
        QVERIFY(group->saves().exporting);
        QCOMPARE(group->saves().exportProgress.count(QLatin1Char('%')), 2);
        QList<QPointer<PlaybackSession>> cells{&group->cell(0), &group->cell(1)};
        if (meanwhile == QStringLiteral("close"))
            group->removeCell(1);
        else if (meanwhile == QStringLiteral("retire"))
            group->retire();
        // Cells taken out go once their files are saved; a group let go, after them.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return meanwhile == QStringLiteral("retire") ? !group
                       : meanwhile.isEmpty()                 ? !group->saves().exporting
                                                             : !group->saves().exporting && !cells[1];
            },
            60000));

        const auto starts = _sims.server.requestsTo("/api/mobile/download/start/");
        QCOMPARE(starts.size(), before + 2);
        QSet<qint64> asked;
        for (size_t i = before; i < starts.size(); ++i) {
            const auto body = nlohmann::json::parse(starts[i]["body"].get<std::string>());
            asked << body["camera_id"].get<qint64>();
            QCOMPARE(QString::fromStdString(body["end_time"]), QStringLiteral("2025-03-05T08:00:59.000"));
        }
        QCOMPARE(asked, (QSet<qint64>{101, 113}));
        const QStringList saved = QDir(_sims.folders->downloads()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(told.filter(QStringLiteral("Đã lưu video: ")).size(), 2);
        if (meanwhile.isEmpty()) {
            for (int i = 0; i < 2; ++i) {
                const std::optional<QString>& path = group->cell(i).videoExport()->lastSavedDisplayPath();
                QVERIFY(path && saved.contains(QFileInfo(*path).fileName()));
            }
            QVERIFY(group->saves().savedLocation);
        }
    }
};

QTEST_MAIN(TestPlaybackGroupIntegration)
#include "tst_playback_group_integration.moc"
