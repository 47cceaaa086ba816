// Several cameras played back together on the playback screen, over the fake
// bridge: "Thêm camera" going on from the time shown, the bar driving every
// cell, the cells' focus, fill and close buttons, and each cell's own error.

#include "core/video/dahua_playback_controller.h"
#include "features/playback/playback_cells.h"
#include "features/playback/playback_group.h"
#include "features/playback/playback_video.h"
#include "playback_screen_fixture.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

namespace {

const QDateTime rangeStart = PlaybackSetup::rangeStart();

struct GroupFixture : PlaybackScreenFixture {
    GroupFixture() {
        cameras->setCount(4);
        bridge.nextPlaybackStream = 10; // a stream of its own for every start
    }

    PlaybackGroup& group() const { return *screen->group(); }
    PlaybackCells& cells() const { return *screen->cells(); }

    // "Thêm camera", then the camera's entry in its list.
    void addCamera(qint64 id) {
        button("addCameraButton")->click();
        auto* menu = screen->findChild<QMenu*>(QStringLiteral("addCameraMenu"));
        QVERIFY(menu);
        const QString name = cameras->state().cameras[int(id - 1)].name;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions())
            if (QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == name)
                chosen = action;
        QVERIFY2(chosen, qPrintable(name));
        chosen->trigger();
        menu->close();
        menu->setObjectName(QString()); // on its way out; the next press makes another
    }

    QStringList offered() {
        button("addCameraButton")->click();
        auto* menu = screen->findChild<QMenu*>(QStringLiteral("addCameraMenu"));
        QStringList out;
        for (const QAction* action : menu->actions())
            if (action->isEnabled())
                out << action->text();
        menu->close();
        menu->setObjectName(QString());
        return out;
    }

    bool allPlaying() const {
        for (int i = 0; i < group().cellCount(); ++i) {
            const DahuaPlaybackController* c = group().cell(i).controller();
            if (!c || !c->isPlaying())
                return false;
        }
        return true;
    }

    QList<DahuaPlaybackController*> controllers() const {
        QList<DahuaPlaybackController*> out;
        for (int i = 0; i < group().cellCount(); ++i)
            out << group().cell(i).controller();
        return out;
    }

    // Waits until every cell plays a stream other than those in `before`.
    bool restarted(const QList<DahuaPlaybackController*>& before) const {
        return QTest::qWaitFor([&] {
            if (!allPlaying())
                return false;
            for (DahuaPlaybackController* c : controllers())
                if (before.contains(c))
                    return false;
            return true;
        });
    }

    // A picture for every cell's stream, so that the clock starts.
    void pictures(int width = 64, int height = 36) {
        for (DahuaPlaybackController* c : controllers())
            if (c && c->streamId() > 0)
                bridge.deliver(c->streamId(), width, height);
    }

    void doubleClick(int cell) {
        PlaybackVideo* video = cells().videoAt(cell);
        QTest::mouseDClick(video, Qt::LeftButton, {}, video->rect().center());
    }

    QList<qint64> shownCameras() const {
        QList<qint64> out;
        for (int i = 0; i < group().cellCount(); ++i)
            out << group().cameraAt(i);
        return out;
    }

    static bool near(const QDateTime& a, const QDateTime& b) { return qAbs(a.msecsTo(b)) < 2000; }
};

} // namespace

class TestPlaybackGroupScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The camera shown goes on as the first cell, the added one beside it,
    // both from the time shown and at its speed; the bar then reaches all.
    void addedCamerasPlayOnTheTimeShown() {
        GroupFixture f;
        f.open();
        const QDateTime shown = f.playingAtThreeQuarters().currentTime();
        const qsizetype starts = f.bridge.playbackStarts.size();

        f.addCamera(2);
        QVERIFY(f.screen->group());
        QCOMPARE(f.shownCameras(), (QList<qint64>{1, 2}));
        QVERIFY(!f.session().controller());
        QTRY_VERIFY(f.allPlaying());
        QCOMPARE(f.bridge.playbackStarts.size(), starts + 2);
        for (qsizetype i = starts; i < starts + 2; ++i)
            QVERIFY2(GroupFixture::near(f.bridge.playbackStarts[i].start, shown),
                     qPrintable(f.bridge.playbackStarts[i].start.toString()));
        for (DahuaPlaybackController* cell : f.controllers())
            QCOMPARE(cell->speed(), 200);
        QCOMPARE(f.group().focusedCell(), 1);
        QCOMPARE(f.screen->findChild<QLabel*>(QStringLiteral("playbackTitle"))->text(),
                 QStringLiteral("Xem lại — 2 camera"));
        QVERIFY(!f.picker()->isEnabled()); // cells change by their own buttons
        QCOMPARE(f.offered(), (QStringList{QStringLiteral("Camera 3"), QStringLiteral("Camera 4")}));

        f.pictures();
        QTRY_VERIFY(f.group().isClockRunning());
        f.button("pauseButton")->click();
        for (DahuaPlaybackController* cell : f.controllers())
            QVERIFY(cell->isPaused());
        QList<DahuaPlaybackController*> before = f.controllers();
        f.button("pauseButton")->click();
        QVERIFY(f.restarted(before));
        f.button("speed100")->click();
        for (DahuaPlaybackController* cell : f.controllers())
            QCOMPARE(cell->speed(), 100);
        QVERIFY(f.chosen(100));
        before = f.controllers();
        const qsizetype seekStarts = f.bridge.playbackStarts.size();
        f.tapTimeline(0.25);
        QVERIFY(f.restarted(before));
        const QDateTime quarter = f.group().position();
        QVERIFY(rangeStart.secsTo(quarter) > 6 * 60 && rangeStart.secsTo(quarter) < 9 * 60);
        for (qsizetype i = seekStarts; i < f.bridge.playbackStarts.size(); ++i)
            QVERIFY(GroupFixture::near(f.bridge.playbackStarts[i].start, quarter));

        // The keys reach every cell too.
        f.activate();
        QTest::keyClick(f.screen.get(), Qt::Key_BracketLeft);
        for (DahuaPlaybackController* cell : f.controllers())
            QCOMPARE(cell->speed(), 50);
        before = f.controllers();
        QTest::keyClick(f.screen.get(), Qt::Key_Right);
        QVERIFY(f.restarted(before));
        QVERIFY(GroupFixture::near(f.bridge.playbackStarts.last().start, quarter.addSecs(10)));

        // A camera whose name has an "&" is listed as it is named.
        CamerasState listed = f.cameras->state();
        listed.cameras[2].name = QStringLiteral("Kho & bãi");
        f.cameras->set(listed);
        QVERIFY(f.offered().contains(QStringLiteral("Kho && bãi")));
        f.addCamera(3);
        f.addCamera(4);
        QCOMPARE(f.shownCameras(), (QList<qint64>{1, 2, 3, 4}));
        QVERIFY(!f.button("addCameraButton")->isEnabled());
        QTRY_VERIFY(f.allPlaying());
        f.cells().cellAt(2)->findChild<QToolButton*>(QStringLiteral("cellCloseButton"))->click();
        QCOMPARE(f.shownCameras(), (QList<qint64>{1, 2, 4}));
        QVERIFY(f.button("addCameraButton")->isEnabled());
        QCOMPARE(f.cells().count(), 3);
    }

    // Closing cells down to one: that camera plays alone, from the group's
    // time, on the single picture, paused if the group was; the bar drives
    // it again.
    void theLastCellLeftGoesOnAlone_data() {
        QTest::addColumn<bool>("paused");
        QTest::newRow("playing") << false;
        QTest::newRow("paused") << true;
    }
    void theLastCellLeftGoesOnAlone() {
        QFETCH(bool, paused);
        GroupFixture f;
        f.open();
        f.play();
        f.addCamera(3);
        QTRY_VERIFY(f.allPlaying());
        f.pictures();
        QTRY_VERIFY(f.group().isClockRunning());
        f.group().seekBy(120);
        QTRY_VERIFY(f.allPlaying());
        if (paused)
            f.group().togglePause();
        const QDateTime at = f.group().position();
        const qsizetype starts = f.bridge.playbackStarts.size();

        f.cells().cellAt(0)->findChild<QToolButton*>(QStringLiteral("cellCloseButton"))->click();
        QVERIFY(!f.screen->group());
        QCOMPARE(f.session().selectedCamera()->id, 3);
        DahuaPlaybackController& alone = f.nextPlaying(nullptr);
        QCOMPARE(f.bridge.playbackStarts.size(), starts + 1);
        QVERIFY2(GroupFixture::near(f.bridge.playbackStarts.last().start, at),
                 qPrintable(f.bridge.playbackStarts.last().start.toString()));
        QVERIFY(f.screen->findChild<PlaybackVideo*>(QStringLiteral("playbackVideo"))->isVisible());
        QVERIFY(f.picker()->isEnabled());
        QTRY_COMPARE(alone.isPaused(), paused);
        if (!paused) {
            f.button("pauseButton")->click();
            QVERIFY(alone.isPaused());
        }
        QTRY_VERIFY(!f.screen->findChild<PlaybackCells*>()); // gone once its signal is done
    }

    // A click focuses a cell and snapshots are of it; a double-click lets it
    // fill the grid, its pictures at the new size while the others play on;
    // another brings the 2x2 back.
    void focusFillAndSnapshot() {
        GroupFixture f;
        f.open();
        f.play();
        f.addCamera(2);
        QTRY_VERIFY(f.allPlaying());
        f.pictures(1600, 900);
        PlaybackVideo* first = f.cells().videoAt(0);
        DahuaPlaybackController* firstStream = f.group().cell(0).controller();
        QTRY_COMPARE(firstStream->image().width(), first->width());
        const int quarterWidth = first->width();

        QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
        QCOMPARE(f.group().focusedCell(), 0);
        QVERIFY(f.cells().cellAt(0)->property("focused").toBool());
        QVERIFY(!f.cells().cellAt(1)->property("focused").toBool());
        f.button("snapshotButton")->click();
        QTRY_VERIFY(f.group().cell(0).lastSnapshotDisplayPath());
        QVERIFY(f.group().cell(0).lastSnapshotDisplayPath()->contains(QStringLiteral("_CH1_")));
        QVERIFY(!f.group().cell(1).lastSnapshotDisplayPath());
        QCOMPARE(f.button("snapshotButton")->toolTip(),
                 QStringLiteral("Ảnh đã lưu: ") + *f.group().cell(0).lastSnapshotDisplayPath());

        f.doubleClick(0);
        QCOMPARE(f.cells().filledCell(), 0);
        QVERIFY(!f.cells().cellAt(1)->isVisible());
        QTRY_VERIFY(first->width() > quarterWidth * 3 / 2);
        f.pictures(1600, 900);
        QTRY_COMPARE(firstStream->image().width(), first->width());
        QVERIFY(f.group().cell(1).controller()->isPlaying()); // hidden, still on the clock

        f.doubleClick(0);
        QCOMPARE(f.cells().filledCell(), -1);
        QVERIFY(f.cells().cellAt(1)->isVisible());
        QTRY_COMPARE(first->width(), quarterWidth);

        // The filled cell's close button brings the others back.
        f.doubleClick(1);
        QCOMPARE(f.cells().filledCell(), 1);
        QCOMPARE(f.group().focusedCell(), 1);
        f.addCamera(3);
        QCOMPARE(f.cells().filledCell(), 1);
        f.cells().cellAt(1)->findChild<QToolButton*>(QStringLiteral("cellCloseButton"))->click();
        QCOMPARE(f.cells().filledCell(), -1);
        QVERIFY(f.cells().cellAt(0)->isVisible() && f.cells().cellAt(1)->isVisible());
        QCOMPARE(f.shownCameras(), (QList<qint64>{1, 3}));
    }

    // A camera that cannot play: its cell says why, the other plays and
    // the clock runs without it.
    void aFailedCellShowsItsOwnError_data() {
        QTest::addColumn<bool>("refusedByTheRecorder");
        QTest::newRow("the recorder refuses the stream") << true;
        QTest::newRow("the server has no connection details") << false;
    }
    void aFailedCellShowsItsOwnError() {
        QFETCH(bool, refusedByTheRecorder);
        GroupFixture f;
        if (refusedByTheRecorder) {
            f.channelOf[2] = 9;
            f.bridge.refusedPlaybackChannels << 9;
        } else {
            f.withoutConnection << 2;
        }
        f.open();
        f.play();
        f.addCamera(2);
        const PlaybackSession& failed = f.group().cell(1);
        QTRY_VERIFY(!failed.isStarting() && (!failed.controller() || failed.controller()->error()));
        QTRY_VERIFY(f.group().cell(0).controller() && f.group().cell(0).controller()->isPlaying());
        QCOMPARE(f.cells().videoAt(1)->caption(), refusedByTheRecorder
                                                      ? *failed.controller()->error()
                                                      : QStringLiteral("Không lấy được cấu hình SDK"));
        f.pictures();
        QTRY_VERIFY(f.group().isClockRunning());
        QVERIFY(f.cells().videoAt(0)->caption().isEmpty());
    }

    // A cell waiting for the server says it is connecting.
    void aCellWaitingForTheServerSaysSo() {
        GroupFixture f;
        f.open();
        f.play();
        f.fetch = PlaybackSetup::Fetch::Held;
        f.addCamera(2);
        QTRY_VERIFY(f.group().cell(1).isStarting());
        QCOMPARE(f.cells().videoAt(1)->caption(), QStringLiteral("Đang kết nối NVR..."));
        f.held->addResult(PlaybackSetup::usable(2));
        f.held->finish();
        QTRY_VERIFY(f.group().cell(1).controller() && f.group().cell(1).controller()->isPlaying());
    }
};

QTEST_MAIN(TestPlaybackGroupScreen)
#include "tst_playback_group_screen.moc"
