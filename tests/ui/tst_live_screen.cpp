// The live screen with a fake bridge, a session and camera list set by hand.

#include "app_stats_notifier_test_access.h"
#include "controlled_auth.h"
#include "controlled_cameras.h"
#include "core/api/api_client.h"
#include "core/providers/app_container.h"
#include "core/providers/cameras_provider.h"
#include "core/stats/app_stats_notifier.h"
#include "core/storage/snapshot_save.h"
#include "core/util/naive_time.h"
#include "core/video/dahua_live_controller.h"
#include "fake_vid_relay.h"
#include "fake_wake_timers.h"
#include "fake_window_manager.h"
#include "features/camera/dahua_camera_view.h"
#include "features/camera/sdk_camera_cell.h"
#include "features/live/camera_tile.h"
#include "features/live/live_camera_list.h"
#include "features/live/live_grid.h"
#include "features/live/live_screen.h"
#include "features/live/live_sidebar.h"
#include "features/live/solo_view.h"
#include "features/ptz/ptz_overlay.h"
#include "live_camera_list_test_access.h"
#include "markup_checks.h"
#include "platform/window_routines.h"
#include "quiet_sampler.h"
#include "temp_folders.h"
#include "ui/camera_drag.h"
#include "ui/widgets/cached_label.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// A connection lookup that has its answer at once: the body awaits nothing and runs straight to
// its co_return. Just the camera id differs from call to call. The host, login and nvrId are the
// same for each camera, so tests tell cells apart by id.
QCoro::Task<std::optional<SdkConnection>> record(qint64 id) {
    SdkConnection c;
    c.cameraId = id;
    c.nvrId = 1;
    c.host = QStringLiteral("10.0.0.5");
    c.username = QStringLiteral("admin");
    c.password = QStringLiteral("pw");
    co_return c;
}

// Types `text` key by key, as a keyboard would (keyClicks takes only Latin-1).
void type(QWidget* into, const QString& text) {
    // Goes one UTF-16 unit at a time, so a character that needs two units would arrive as two key
    // events. The key code is Key_unknown: the field gets its text from the event's string, and no
    // key code is there to match a shortcut.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, into, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// One test's world around one LiveScreen. The usual order is to construct it with a camera count,
// adjust `cameras`, `auth` or `window`, call open(), then act and read back through the helpers,
// many of which dereference `screen`. Member order matters: destruction runs backwards, so the
// screen goes first, then the container, then the timers, bridge and window they were given.
struct Fixture {
    FakeWindowManager window;
    // The wait is handed in as a function, and this one returns at once whatever time it is given,
    // so window steps cost a test no real time.
    WindowRoutines routines{window, [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    // One bridge serves both the container's override and context(), so `starts`, `stopped` and
    // `ptzCalls` gather what comes through either way.
    FakeVidRelay bridge;
    // The address is the local machine's own, so a stray request would not leave it.
    ApiClient api{ApiClient::Dependencies{nullptr, {}, nullptr, QStringLiteral("http://127.0.0.1:9")}};
    // These three stay null until the container runs the matching factory, which stores the
    // pointer while returning it. The constructor asks for auth and cameras itself, but not for
    // stats.
    ControlledAuth* auth = nullptr;
    ControlledCameras* cameras = nullptr;
    AppStatsNotifier* stats = nullptr;
    // Reports sent through context().report, in the order they came. lifecycle() picks one
    // category out of them.
    QList<LogReport> events;
    // Ids whose connection was asked for. The id is noted before the lookup answers, so last() is
    // the latest request even if nothing has come of it yet.
    QList<qint64> fetches;
    // Declared ahead of `folders`, which is built from its path, because members are initialised
    // in the order they are declared. The directory is removed with the fixture, so views and
    // snapshots saved by one test do not reach the next.
    QTemporaryDir home;
    TempFolders folders{home.path()};
    // The fake time read by the context's clock. It has to come before `timers`, which is
    // constructed from it.
    qint64 now = 0;
    FakeWakeTimers timers{now}; // outlives the screen, whose cells hold its timers
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<LiveScreen> screen;

    explicit Fixture(int cameraCount = 0) {
        // The tests list this folder and write files straight into it, so it must exist before any
        // snapshot is taken.
        QDir().mkpath(folders.downloads());
        AppContainer::Overrides o;
        o.auth = [this](AppContainer&) { return auth = new ControlledAuth(api, nullptr); };
        o.cameras = [this](AppContainer&) { return cameras = new ControlledCameras; };
        o.stats = [this](AppContainer&) {
            return stats = new AppStatsNotifier(std::make_unique<QuietSampler>());
        };
        o.vidRelay = [this](QString*) -> VidRelayApi* { return &bridge; };
        PlatformServices services;
        // The services want shared ownership while `folders` is a plain member, so a second object
        // is built over the same home path. Both have to start from that path for the container
        // and the cells to agree on where files go.
        services.knownFolders = std::make_shared<TempFolders>(home.path());
        container = std::make_unique<AppContainer>(services, o);
        // Called for its side effect: asking for the provider runs its factory, which sets `auth`.
        // Without it the signIn() that follows would go through a null pointer. The same holds for
        // camerasProvider() and `cameras`. Signing in comes first, so the camera list is made for
        // a session that already has a user.
        container->authProvider();
        auth->signIn();
        container->camerasProvider();
        // Done for zero too, so a fixture without cameras has a list set to empty, and not merely
        // one that was left untouched.
        cameras->setCount(cameraCount);
    }

    // What the cells get in place of the real bridge, clock and folders. The lambdas hold `this`
    // and the struct holds the address of `folders`, so a context must not be used after its
    // fixture is gone.
    CameraContext context() {
        CameraContext c;
        c.bridge = [this](QString*) -> VidRelayApi* { return &bridge; };
        c.report = [this](LogReport r) { events << r; };
        c.fetchConnection = [this](qint64 id) {
            fetches << id;
            return record(id);
        };
        c.knownFolders = &folders;
        // Time comes from the fixture, not from the system, so a test can pass two minutes of
        // retry time without waiting for it.
        c.clock = [this] { return now; };
        c.wakeTimers = timers.source();
        // Jitter would shift retry times from camera to camera; zero keeps them the same on each
        // run.
        c.retryJitter = [](qint64) { return 0; };
        return c;
    }

    // The window takes keys: shortcuts only work in the active window.
    void activate() {
        // Becoming active takes a turn of the event loop, hence the wait. A failed QTRY_VERIFY
        // returns from this helper alone: the test goes on, already marked as failed.
        QApplication::setActiveWindow(screen.get());
        QTRY_VERIFY(screen->isActiveWindow());
    }

    // The first camera alone on screen, showing a picture of one colour.
    DahuaCameraView* soloWithPicture(quint32 pixel = 0xff204080, QSize size = QSize(64, 36)) {
        // Needs at least one camera in the list. The QVERIFY family fails with a bare `return`,
        // which a function with a result cannot use, so a wait that runs out here ends the whole
        // run with qFatal.
        screen->openSolo(cameras->state().cameras[0]);
        if (!QTest::qWaitFor([this] { return screen->solo()->cell()->view() && !bridge.starts.isEmpty(); }))
            qFatal("no solo view");
        DahuaCameraView* view = screen->solo()->cell()->view();
        // The newest start is the one answered, since the grid's cells may have put earlier ones
        // in the list. With five starts recorded, that is index 4. The 41 given here has to be the
        // number deliver() is called with, as it ties the pictures to this start.
        bridge.finishStart(int(bridge.starts.size()) - 1, 41);
        bridge.deliver(41, size.width(), size.height(), pixel);
        // The picture does not reach the controller within deliver(), so the event loop must turn
        // before callers may read image().
        if (!QTest::qWaitFor([view] { return view->controller() && !view->controller()->image().isNull(); }))
            qFatal("no solo picture");
        return view;
    }

    // The PTZ panel open over the solo view and logged in.
    PTZOverlay* ptzLoggedIn() {
        // This is a toggle, so the panel must be closed beforehand, and a solo view must be on
        // screen because the next line reads its panel.
        screen->togglePtz();
        PTZOverlay* panel = screen->solo()->ptz();
        if (!QTest::qWaitFor([this] { return bool(bridge.pendingPtzLogin); }))
            qFatal("no PTZ login");
        // The 77 becomes the panel's login handle, and so the first field in the text of
        // takePtzCalls(). The panel takes it up a little later, which is why the handle is waited
        // for before the panel is returned.
        bridge.finishPtzLogin(77);
        if (!QTest::qWaitFor([panel] { return panel->loginHandle() == 77; }))
            qFatal("PTZ not logged in");
        return panel;
    }

    // The bridge's PTZ calls as text, to compare one way of steering with another.
    QStringList takePtzCalls() {
        // Reads and empties in one go, so a call returns what came since the previous one. An
        // entry reads handle/channel/command/speed/go or stop/preset. Tests turn a start into its
        // expected stop by replacing "/go/" with "/stop/", so the slashes and the place of that
        // field matter.
        QStringList out;
        for (const FakeVidRelay::PtzCall& c : bridge.ptzCalls)
            out << QStringLiteral("%1/%2/%3/%4/%5/%6")
                       .arg(c.handle)
                       .arg(c.channel)
                       .arg(c.command)
                       .arg(c.speed)
                       .arg(c.stop ? QStringLiteral("stop") : QStringLiteral("go"))
                       .arg(c.preset);
        bridge.ptzCalls.clear();
        return out;
    }

    // May be called again in one test. The new screen is fully built before the assignment
    // destroys the old one, so references from an earlier open() dangle afterwards. The container,
    // camera list and home folder stay, which is how tests see what was kept on disk. The fixed
    // size keeps cell positions the same from run to run.
    LiveScreen& open() {
        screen = std::make_unique<LiveScreen>(ScreenContext{*container, routines}, context());
        screen->resize(1280, 800);
        screen->show();
        return *screen;
    }

    // Six cameras over two sites and none, listed so that the sites do not
    // come in the order of their cameras: Văn phòng 1 3, Kho Đông Anh 2 4,
    // no site 5 6.
    void setSitedCameras() {
        // Row order gives the ids, 1 to 6. Văn phòng comes first because camera 1 belongs to it,
        // and its second camera is 3, so the list by site differs from the order by id.
        const std::tuple<const char*, const char*> named[] = {{"Sảnh chờ", "Văn phòng"},
                                                              {"Cổng chính", "Kho Đông Anh"},
                                                              {"Cổng chính", "Văn phòng"},
                                                              {"Cổng phụ", "Kho Đông Anh"},
                                                              {"Kho hàng", ""},
                                                              {"Cổng Chính sau", ""}};
        CamerasState s;
        s.kind = CamerasState::Kind::Data;
        for (auto [name, site] : named) {
            VODCamera c;
            // Taken before the append, so the first camera gets 0 + 1 = 1. The channel equals the
            // id, which is why a search for "ch 4" is expected to find camera 4.
            c.id = s.cameras.size() + 1;
            c.channel = int(c.id);
            c.name = QString::fromUtf8(name);
            c.storeName = QString::fromUtf8(site);
            s.cameras << c;
        }
        // Set once, when complete, so the screen does not go through half-filled lists.
        cameras->set(s);
    }
    QLineEdit* search() const { return screen->findChild<QLineEdit*>(QStringLiteral("cameraSearch")); }
    // The rows share one object name, so the id is read from a property. Returns null when no row
    // has that id.
    QWidget* row(qint64 id) const {
        for (QWidget* w : screen->findChildren<QWidget*>(QStringLiteral("cameraEntry")))
            if (w->property("cameraId").toLongLong() == id)
                return w;
        return nullptr;
    }
    // What the sidebar's list shows, in order: "[site]" for a site's header,
    // the id for a camera.
    QStringList shownList() const {
        // Walks the layout because its order is the order on screen, which findChildren() does not
        // promise.
        QWidget* list = screen->findChild<QScrollArea*>(QStringLiteral("cameraList"))->widget();
        QStringList out;
        for (int i = 0; i < list->layout()->count(); ++i) {
            QWidget* w = list->layout()->itemAt(i)->widget();
            // A spacer in the layout has no widget. Visibility is asked relative to the list, not
            // the screen, so rows hidden by the search are left out while a closed sidebar does
            // not hide everything from this check.
            if (!w || !w->isVisibleTo(list))
                continue;
            // The cast relies on the name "cameraSite" being given to ElidedLabel widgets.
            // fullText() returns the site's whole name even where the label has to cut it to fit.
            if (w->objectName() == QStringLiteral("cameraSite"))
                out << u'[' + static_cast<ElidedLabel*>(w)->fullText() + u']';
            else
                out << w->property("cameraId").toString();
        }
        return out;
    }

    // A label that does not exist would be a null pointer here, so `name` must be one the screen
    // has made.
    QString text(const char* name) const { return screen->findChild<QLabel*>(QLatin1String(name))->text(); }
    QToolButton* button(const char* name) const {
        return screen->findChild<QToolButton*>(QLatin1String(name));
    }
    // False both for a page that was never made and for one that is hidden.
    bool shows(const char* page) const {
        QWidget* w = screen->findChild<QWidget*>(QLatin1String(page));
        return w && w->isVisible();
    }
    // One entry per cell by index, 16 for a 4×4 grid. A cell without a tile gives 0, whether it is
    // empty or says that its camera is denied. The grid must exist, so this is not for a paused
    // screen or an empty camera list.
    QList<qint64> gridIds() const {
        QList<qint64> ids;
        for (int i = 0; i < screen->gridSize() * screen->gridSize(); ++i) {
            CameraTile* tile = screen->grid()->tileAt(i);
            ids << (tile ? tile->camera().id : 0);
        }
        return ids;
    }
    // Lines up with gridIds(), with null for a cell without a tile. Tests compare the pointers
    // from before and after a change: the same pointer means that the tile was kept and not
    // rebuilt.
    QList<CameraTile*> tiles() const {
        QList<CameraTile*> out;
        for (int i = 0; i < screen->gridSize() * screen->gridSize(); ++i)
            out << screen->grid()->tileAt(i);
        return out;
    }
    // A camera dragged from the sidebar let go over cell `index`.
    void drop(int index, qint64 cameraId) {
        // Aims by LiveLayout::cellRect, so the target follows the grid's current size and division
        // instead of fixed coordinates.
        LiveGrid* grid = screen->grid();
        const QPoint at = LiveLayout::cellRect(grid->size(), grid->grid(), index).center();
        // The events below hold only a bare pointer to this data, so it has to outlive both of
        // them.
        std::unique_ptr<QMimeData> mime(cameraDragMimeData(cameraId));
        // Qt sends a drop only to a widget that accepted the drag entering it, so the same order
        // is kept here and the acceptance is checked.
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &drop);
    }
    // Cancelled starts stay in the bridge's list, so this is a total since the fixture was made,
    // not the number since the last call. A set flag adds 1.
    int cancelledStarts() const {
        int cancelled = 0;
        for (const auto& start : bridge.starts)
            cancelled += start.cancel->load();
        return cancelled;
    }
    // Keeps the order of arrival, so tests can compare a whole sequence, such as minimised then
    // restored.
    QStringList lifecycle() const {
        QStringList out;
        for (const LogReport& e : events)
            if (e.category == QStringLiteral("lifecycle"))
                out << e.action;
        return out;
    }
};

// Where each control of the solo view fails to lie wholly inside the
// window, clear of the others and, with `overThePicture`, over the shown
// picture of `picture` pixels.
QStringList misplacedSoloControls(SoloView* solo, QSize picture, bool overThePicture = true) {
    // Returns one text per problem, so an empty list means that the layout holds and a failing
    // test prints all that is wrong at once. Rectangles are compared in window coordinates because
    // the controls need not share a parent.
    QWidget* window = solo->window();
    auto inWindow = [window](const QWidget* w) {
        return QRectF(QPointF(w->mapTo(window, QPoint(0, 0))), QSizeF(w->size()));
    };
    const QRectF view = inWindow(solo);
    // Cuts the view to the window. A layout too large for its window would put part of the view
    // outside, and a control there lies in the view yet cannot be seen.
    const QRectF visible = view & QRectF(window->rect());
    // Works out where the picture lies between its bars. A 160×120 picture in a 1920×1080 view
    // scales to 1440×1080, and centring it leaves 240 pixels on the left and on the right.
    const QSizeF fitted = QSizeF(picture).scaled(view.size(), Qt::KeepAspectRatio);
    const QRectF shown(view.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    QList<QWidget*> controls;
    for (const char* name : {"soloBack", "ptzToggle", "soloPrevious", "soloNext", "soloSnapshot"})
        controls << solo->findChild<QWidget*>(QLatin1String(name));
    // The panel counts as one more control while it is open, so it must keep clear of the buttons
    // too.
    if (solo->ptz())
        controls << solo->ptz();
    QStringList problems;
    // Gives the name and the window rectangle, enough to place a problem from the test log alone.
    auto describe = [&](const QWidget* w) {
        const QRectF r = inWindow(w);
        return QStringLiteral("%1 at %2,%3 %4x%5")
            .arg(w->objectName())
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    // Compares a control just with those before it, so each pair is looked at once: 10 pairs for
    // the five buttons, 15 with the panel. Edges that merely touch do not count as an overlap.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QRectF r = inWindow(controls[i]);
        if (!controls[i]->isVisible())
            problems << describe(controls[i]) + QStringLiteral(" hidden");
        if (!visible.contains(r))
            problems << describe(controls[i]) + QStringLiteral(" not inside the window");
        // Skipped when the picture is too small to hold the controls; being inside the window and
        // clear of each other is still required.
        if (overThePicture && !shown.contains(r))
            problems << describe(controls[i]) + QStringLiteral(" not over the picture");
        for (qsizetype j = 0; j < i; ++j)
            if (r.intersects(inWindow(controls[j])))
                problems << describe(controls[i]) + QStringLiteral(" over ") + describe(controls[j]);
    }
    return problems;
}

} // namespace

// Qt Test runs the private slots one by one. A slot ending in _data fills the table for the slot
// it is named after, which then runs once per row. Tests keep their fixture in a local variable,
// so nothing carries over. QCOMPARE checks what must hold as soon as a call returns, QTRY_ what
// needs the event loop to turn first.
class TestLiveScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One camera more than a 4×4 grid holds. The second page shows camera 17 in its first cell and
    // fifteen empty cells, and the paging buttons go dead at either end.
    void seventeenCamerasMakeTwoPages() {
        Fixture f(17);
        f.open();
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 4×4"));
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        QVERIFY(!f.button("previousPage")->isEnabled());
        QVERIFY(f.button("nextPage")->isEnabled());
        f.button("nextPage")->click();
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
        QVERIFY(!f.button("nextPage")->isEnabled());
        // Sixteen zeros, then 17 in cell 0: the page is expected to fill from its first cell and
        // leave the rest empty.
        QList<qint64> page2(16, 0);
        page2[0] = 17;
        QCOMPARE(f.gridIds(), page2);
        QCOMPARE(f.screen->grid()->findChildren<QFrame*>(QStringLiteral("emptyCell")).size(), 15);
    }

    // The exact fit: sixteen cameras fill the page and must not bring up an empty second one.
    void sixteenCamerasMakeOnePage() {
        Fixture f(16);
        f.open();
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/1"));
        QVERIFY(!f.button("previousPage")->isEnabled());
        QVERIFY(!f.button("nextPage")->isEnabled());
    }

    void changingTheGridGoesBackToTheFirstPage() {
        Fixture f(12);
        LiveScreen& s = f.open();
        s.setGridSize(2);
        // Pages count from 0 here and from 1 on screen, so 2 is the last of the three pages that
        // 12 cameras make in a 2×2 grid.
        s.setPage(2);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("3/3"));
        // Twelve cameras make two pages of nine cells. Keeping the old page number within range
        // would show 2/2, so 1/2 proves that the page was reset.
        s.setGridSize(3);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 3×3"));
    }

    // The page asked for is remembered apart from the page that can be shown. Ten cameras leave
    // one page, shown as 1/1, and when seventeen are back the second page returns without another
    // setPage().
    void aShrinkingListKeepsTheRequestedPage() {
        Fixture f(17);
        LiveScreen& s = f.open();
        s.setPage(1);
        f.cameras->setCount(10);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/1"));
        f.cameras->setCount(17);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
    }

    // Placing a camera swaps it with the cell it came from, so none is shown twice.
    void arrangementsPlaceEachCameraOnce_data() {
        QTest::addColumn<QList<qint64>>("before"); // 0: an empty cell
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("camera");
        QTest::addColumn<QList<qint64>>("after");
        QTest::newRow("into an empty cell")
            << QList<qint64>{1, 2, 0, 0} << 3 << qint64(9) << QList<qint64>{1, 2, 0, 9};
        QTest::newRow("over another camera")
            << QList<qint64>{1, 2, 3, 4} << 0 << qint64(9) << QList<qint64>{9, 2, 3, 4};
        // Camera 1 goes from cell 0 to cell 3, and camera 4, which was there, takes cell 0.
        QTest::newRow("moved within the grid")
            << QList<qint64>{1, 2, 3, 4} << 3 << qint64(1) << QList<qint64>{4, 2, 3, 1};
        // The swap works with an empty cell too: the emptiness moves to cell 0, where the camera
        // came from.
        QTest::newRow("moved to an empty cell")
            << QList<qint64>{1, 2, 0, 0} << 2 << qint64(1) << QList<qint64>{0, 2, 1, 0};
        QTest::newRow("onto itself") << QList<qint64>{1, 2, 3, 4} << 1 << qint64(2)
                                     << QList<qint64>{1, 2, 3, 4};
        // Index 4 is the first one past a 2×2 grid. The arrangement must come back unchanged, not
        // one cell longer.
        QTest::newRow("outside the grid")
            << QList<qint64>{1, 2, 3, 4} << 4 << qint64(9) << QList<qint64>{1, 2, 3, 4};
    }
    void arrangementsPlaceEachCameraOnce() {
        QFETCH(QList<qint64>, before);
        QFETCH(int, index);
        QFETCH(qint64, camera);
        QFETCH(QList<qint64>, after);
        // The tables write 0 for an empty cell, while LiveLayout uses an optional without a value.
        auto arrangement = [](const QList<qint64>& ids) {
            LiveLayout::Arrangement out;
            for (qint64 id : ids)
                out << (id ? std::optional<qint64>(id) : std::nullopt);
            return out;
        };
        QCOMPARE(LiveLayout::withCameraAt(arrangement(before), index, camera), arrangement(after));
    }

    // A camera dragged onto a cell replaces what the cell showed; every
    // other cell keeps its stream. The grid no longer pages through the list.
    void aDroppedCameraChangesOnlyItsCell() {
        Fixture f(20);
        LiveScreen& s = f.open();
        // Waits for the whole first page to start, so what the drop adds can be counted from a
        // known number.
        QTRY_COMPARE(f.bridge.starts.size(), 16);
        const QList<CameraTile*> before = f.tiles();
        // Camera 18 is on the second page and has no cell here, so there is nothing to swap: it
        // takes cell 5 and camera 6 leaves the grid.
        f.drop(5, 18);
        QList<qint64> expected;
        for (qint64 id = 1; id <= 16; ++id)
            expected << id;
        expected[5] = 18;
        QCOMPARE(f.gridIds(), expected);
        // The tiles must be the same objects as before. The right ids alone would not show that
        // the streams went on.
        for (int i = 0; i < 16; ++i)
            if (i != 5)
                QCOMPARE(f.tiles()[i], before[i]);
        // One new start for camera 18 and one cancelled for camera 6. More of either would mean
        // that other cells were restarted.
        QTRY_COMPARE(f.bridge.starts.size(), 17);
        QCOMPARE(f.cancelledStarts(), 1);
        QCOMPARE(f.fetches.last(), 18);
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("pageControls"))->isVisible());

        // Moved to another cell: the two cells swap.
        f.drop(0, 18);
        // Cell 0 held camera 1, which now goes to cell 5, where 18 was. Camera 6 does not come
        // back.
        expected[5] = 1;
        expected[0] = 18;
        QCOMPARE(f.gridIds(), expected);

        // A grid size is pages of the list again.
        s.setGridSize(4);
        QVERIFY(!s.arrangement());
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        QCOMPARE(f.gridIds().first(), 1);
    }

    // A camera the server no longer grants leaves its cell saying so; the
    // rest of the arrangement plays on.
    void aCameraNoLongerGrantedShowsAnEmptyCellThatSaysSo() {
        Fixture f(20);
        LiveScreen& s = f.open();
        // Dropped before the first page has started, so the sixteen starts awaited next include
        // camera 18 in cell 2 and not camera 3.
        f.drop(2, 18);
        QTRY_COMPARE(f.bridge.starts.size(), 16);
        const QList<CameraTile*> before = f.tiles();
        // Twelve cameras remain, 1 to 12. Camera 3 is among them but was replaced by the drop, so
        // it does not slip back into cell 2.
        f.cameras->setCount(12);
        // Camera 18 and cameras 13 to 16 are gone; 1, 2 and 4 to 12 play on.
        QList<int> deniedCells;
        for (QFrame* cell : s.grid()->findChildren<QFrame*>(QStringLiteral("deniedCell"))) {
            if (!cell->isVisible())
                continue; // one going away
            // The cell is found from where the frame lies, because findChildren() says nothing
            // about positions. For the same reason the list is sorted before it is compared.
            deniedCells << s.grid()->cellAt(cell->geometry().center());
            QCOMPARE(cell->findChild<QLabel*>(QStringLiteral("deniedText"))->text(),
                     QStringLiteral("Không có quyền xem camera này"));
        }
        std::sort(deniedCells.begin(), deniedCells.end());
        // Cell 2 is camera 18, cells 12 to 15 are cameras 13 to 16. The same five make up the
        // cancelled starts counted below.
        QCOMPARE(deniedCells, (QList<int>{2, 12, 13, 14, 15}));
        for (int i = 0; i < 12; ++i)
            if (i != 2)
                QCOMPARE(f.tiles()[i], before[i]);
        // One cancelled start for each denied cell, and none for the eleven cameras still playing.
        QCOMPARE(f.cancelledStarts(), 5);
    }

    // A view keeps the grid size and each cell's camera under a name, on
    // disk: a screen opened later shows it again, with a cell saying so for
    // a camera the server no longer grants.
    void aSavedViewComesBack() {
        Fixture f(20);
        LiveScreen& s = f.open();
        // The size is set before the drop, since choosing a size would throw the arrangement away.
        s.setGridSize(3);
        f.drop(4, 18);
        auto* name = s.findChild<QLineEdit*>(QStringLiteral("viewName"));
        // The spaces around the name must be gone from the saved one, while the ampersand inside
        // it has to survive.
        name->setText(QStringLiteral("  Cổng & bãi xe "));
        s.findChild<QPushButton*>(QStringLiteral("saveView"))->click();
        QCOMPARE(SnackBar::currentText(&s), QStringLiteral("Đã lưu bố cục"));
        QVERIFY(name->text().isEmpty());
        const QList<qint64> saved = f.gridIds();
        QCOMPARE(saved[4], 18);
        s.setGridSize(2);
        QCOMPARE(f.gridIds(), (QList<qint64>{1, 2, 3, 4}));

        f.cameras->setCount(12);
        // Builds a new screen on the same home folder, so the view can come only from what was
        // saved. The reference `s` belongs to the destroyed screen from here on, hence `f.screen`
        // below.
        f.open();
        QCOMPARE(f.screen->savedViews().size(), 1);
        auto* chosen = f.screen->findChild<QPushButton*>(QStringLiteral("savedView"));
        // A button takes a single & as the mark of its shortcut letter, so the text doubles it.
        // shownView() further down gives the name with one &, as it was typed.
        QCOMPARE(chosen->text(), QStringLiteral("Cổng && bãi xe"));
        chosen->click();
        QCOMPARE(f.screen->gridSize(), 3);
        QCOMPARE(f.screen->shownView(), std::optional<QString>(QStringLiteral("Cổng & bãi xe")));
        // The saved arrangement still names camera 18. Its cell gives 0 in gridIds() because it
        // shows the denied frame and no tile.
        QList<qint64> shown = saved;
        shown[4] = 0; // camera 18 is no longer granted
        QCOMPARE(f.gridIds(), shown);
        QCOMPARE(f.screen->grid()->findChildren<QFrame*>(QStringLiteral("deniedCell")).size(), 1);

        // Saved again under the same name, it replaces the view; removed, it is gone for good.
        f.screen->setGridSize(2);
        // Differs from the saved name in case alone, also in accented letters. One view must
        // remain, now with the new grid size.
        f.screen->saveView(QStringLiteral("cổng & BÃI XE"));
        QCOMPARE(f.screen->savedViews().size(), 1);
        QCOMPARE(f.screen->savedViews().first().gridSize, 2);
        // A single view is left, so the first button found by this name belongs to it.
        f.screen->findChild<QToolButton*>(QStringLiteral("removeView"))->click();
        QVERIFY(f.screen->savedViews().isEmpty());
        // Opened once more to show that the removal reached the disk and not just the list in
        // memory.
        f.open();
        QVERIFY(f.screen->savedViews().isEmpty());
    }

    // A name of spaces counts as no name: the operator is asked for one, and nothing is stored.
    void savingWithoutANameAsksForOne() {
        Fixture f(4);
        LiveScreen& s = f.open();
        s.saveView(QStringLiteral("   "));
        QCOMPARE(SnackBar::currentText(&s), QStringLiteral("Hãy nhập tên bố cục"));
        QVERIFY(s.savedViews().isEmpty());
    }

    // A views file that cannot be read: the list starts empty, the operator
    // is told, and the next save works.
    void anUnreadableViewsFileStartsAnEmptyList() {
        Fixture f(4);
        // Saves a view first so that there is a file to damage, at the path and under the name the
        // screen itself chose.
        f.open().saveView(QStringLiteral("A"));
        const QDir folder(f.home.filePath(QStringLiteral("support/views")));
        const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(folder.filePath(files.first()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The JSON stops in the middle of the array, as after a write that was cut short.
        file.write("{\"version\": 1, \"views\": [");
        file.close();
        // The message has to be there as soon as the screen is open, not first at the next save.
        LiveScreen& s = f.open();
        QVERIFY(s.savedViews().isEmpty());
        QCOMPARE(SnackBar::currentText(&s),
                 QStringLiteral("Không đọc được các bố cục đã lưu, danh sách đã được làm mới"));
        s.saveView(QStringLiteral("B"));
        // A third screen reads the file again and finds B alone: the damaged file was replaced by
        // one that can be read.
        QCOMPARE(f.open().savedViews().size(), 1);
    }

    // Pairs of an exact fit and a list that runs over. For 5×5, 26 cameras leave 1 for the second
    // page; for 6×6, 40 leave 4.
    void biggerGridsPage_data() {
        QTest::addColumn<int>("grid");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("lastPageCameras");
        QTest::newRow("5x5, 25") << 5 << 25 << QStringLiteral("1/1") << 25;
        QTest::newRow("5x5, 26") << 5 << 26 << QStringLiteral("1/2") << 1;
        QTest::newRow("6x6, 36") << 6 << 36 << QStringLiteral("1/1") << 36;
        QTest::newRow("6x6, 40") << 6 << 40 << QStringLiteral("1/2") << 4;
    }
    void biggerGridsPage() {
        QFETCH(int, grid);
        QFETCH(int, cameras);
        QFETCH(QString, pages);
        QFETCH(int, lastPageCameras);
        Fixture f(cameras);
        LiveScreen& s = f.open();
        s.setGridSize(grid);
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — %1×%1").arg(grid));
        QCOMPARE(f.text("pageIndicator"), pages);
        const int cells = grid * grid;
        // The delay grows by one step per cell: the last cell of a 5×5 grid has index 24 and waits
        // 24 steps. Each row has enough cameras to fill the first page, so this tile exists.
        QCOMPARE(s.grid()->tileAt(cells - 1)->cell()->startDelayMs(), (cells - 1) * LiveGrid::startStepMs);
        // One past the last cell gives null rather than a tile of the next page.
        QVERIFY(!s.grid()->tileAt(cells));
        // With a single page the button is disabled and the first page is also the last.
        if (f.button("nextPage")->isEnabled())
            f.button("nextPage")->click();
        // The rest of the page has no tiles: 25 − 1 = 24 for the row with 26 cameras.
        QCOMPARE(f.tiles().count(nullptr), cells - lastPageCameras);
        // The view's size need not divide evenly by the grid, and rounding the cells up would push
        // the last one over the edge.
        const QRect last = LiveLayout::cellRect(s.grid()->size(), grid, cells - 1);
        QVERIFY2(s.grid()->rect().contains(last), "the last cell lies inside the grid");
    }

    // Without cameras the grid is not built at all; its place is taken by the empty page, and the
    // paging controls are hidden.
    void noCameras() {
        Fixture f(0);
        f.open();
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("pageControls"))->isVisible());
        QVERIFY(f.shows("emptyPage"));
        QVERIFY(!f.screen->grid());
    }

    void soloNeighboursWrapAround() {
        Fixture f(3);
        LiveScreen& s = f.open();
        // Starts at the last of three cameras, so "next" has to wrap round to camera 1 and
        // "previous" back to 3.
        s.openSolo(f.cameras->state().cameras[2]);
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — Solo"));
        QVERIFY(!f.screen->findChild<QWidget*>(QStringLiteral("pageControls"))->isVisible());
        f.button("soloNext")->click();
        QCOMPARE(s.soloCamera()->id, 1);
        f.button("soloPrevious")->click();
        QCOMPARE(s.soloCamera()->id, 3);
        QCOMPARE(s.solo()->cell()->camera().id, 3);
        // A camera shown alone has no others to take turns with, so it starts without delay.
        QCOMPARE(s.solo()->cell()->startDelayMs(), 0);
    }

    // The solo camera left the list: "previous" is the last camera.
    void previousOfACameraNoLongerListed() {
        Fixture f(4);
        LiveScreen& s = f.open();
        // A camera known by id alone, with an id the list does not have, so its neighbours cannot
        // be found from a position.
        VODCamera gone;
        gone.id = 99;
        s.openSolo(gone);
        f.button("soloPrevious")->click();
        QCOMPARE(s.soloCamera()->id, 4);
        // Opened again because "previous" has moved on to camera 4, which is in the list and would
        // make an ordinary "next".
        s.openSolo(gone);
        f.button("soloNext")->click();
        QCOMPARE(s.soloCamera()->id, 1);
    }

    // A neighbour would be the same camera again, so both arrows are hidden.
    void singleCameraHasNoNeighbours() {
        Fixture f(1);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        QVERIFY(!f.button("soloNext")->isVisible());
        QVERIFY(!f.button("soloPrevious")->isVisible());
    }

    void escapeGoesBackToTheSamePage() {
        Fixture f(20);
        LiveScreen& s = f.open();
        s.setPage(1);
        // Cell 2 of the second page: sixteen cameras come before that page, so this is camera 16 +
        // 3 = 19.
        CameraTile* tile = s.grid()->tileAt(2);
        QVERIFY(tile);
        QTest::mouseDClick(tile, Qt::LeftButton);
        QCOMPARE(s.soloCamera()->id, 19);
        // The solo view gets the focus a little after it opens, and Escape has to be sent to the
        // widget that really has it.
        QTRY_VERIFY(s.solo() && s.solo()->hasFocus());
        QTest::keyClick(s.solo(), Qt::Key_Escape);
        QVERIFY(!s.soloCamera());
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
    }

    // Index 15 at 2250 ms means 150 ms between neighbouring cells, so a full grid does not open
    // its streams all at once.
    void cellsStartOneAfterAnother() {
        Fixture f(16);
        LiveScreen& s = f.open();
        QCOMPARE(s.grid()->tileAt(0)->cell()->startDelayMs(), 0);
        QCOMPARE(s.grid()->tileAt(15)->cell()->startDelayMs(), 2250);
        QCOMPARE(s.grid()->tileAt(15)->cell()->camera().id, 16);
    }

    // Nothing that leaves a cell where it was may restart its stream.
    void updatesKeepRunningCells() {
        Fixture f(16);
        LiveScreen& s = f.open();
        // Each of the sixteen cells must have started, or a late first start would look like a
        // restart further down.
        QTRY_COMPARE(f.bridge.starts.size(), 16);
        const QList<CameraTile*> before = f.tiles();

        // A statistics tick redraws parts of the screen and must leave the tiles alone.
        AppStatsNotifierTestAccess::publishTick(*f.stats);
        s.setSidebarOpen(true);
        auto* sidebar = s.findChild<LiveSidebar*>();
        QTRY_COMPARE(sidebar->width(), LiveSidebar::openWidth); // the layout may not squeeze it
        s.setSidebarOpen(false);
        QTRY_COMPARE(sidebar->width(), 0);
        f.cameras->setCount(16); // a fresh load with the same cameras
        // The size already chosen and no arrangement to drop, so nothing has to change.
        s.setGridSize(4);
        QCOMPARE(f.tiles(), before);

        s.setGridSize(3); // the first nine stay where they were, the other seven go
        QCOMPARE(f.tiles().mid(0, 9), before.mid(0, 9));
        // Gives the event loop time to run what the changes may have queued before the starts are
        // counted.
        QTest::qWait(50);
        QCOMPARE(f.bridge.starts.size(), 16);
        int cancelled = 0;
        for (const auto& start : f.bridge.starts)
            cancelled += start.cancel->load();
        // Sixteen cells less the nine that stay.
        QCOMPARE(cancelled, 7);
    }

    // Whether the panel is open belongs to the screen and not to one camera: it stays open on the
    // way to the next one, and through the grid and back.
    void ptzTogglePersistsAcrossCameras() {
        Fixture f(3);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        f.button("ptzToggle")->click();
        QVERIFY(s.isPtzOpen());
        // A QPointer turns null when its object is deleted, so the comparison after "next" cannot
        // pass on the address of a panel that is gone.
        QPointer<PTZOverlay> panel = s.solo()->ptz();
        QVERIFY(panel);
        f.button("soloNext")->click();
        QCOMPARE(s.solo()->ptz(), panel.data()); // the same panel, now for camera 2
        QCOMPARE(panel->cameraId(), 2);
        f.button("soloBack")->click();
        s.openSolo(f.cameras->state().cameras[2]);
        QVERIFY(s.isPtzOpen());
        QTRY_VERIFY(s.solo()->ptz());
    }

    void minimiseAndRestore() {
        Fixture f(4);
        LiveScreen& s = f.open();
        QTRY_COMPARE(f.bridge.starts.size(), 4);
        // Gives the four starts the numbers 1 to 4. Zero is left out on purpose of the loop's i +
        // 1.
        for (int i = 0; i < 4; ++i)
            f.bridge.finishStart(i, i + 1);
        QTRY_VERIFY(s.grid()->tileAt(3)->cell()->view()->controller()->isPlaying());
        // Focus counts as coming back just when the screen is paused, so here it must report
        // nothing.
        f.window.sendFocus(); // not paused: nothing
        QVERIFY(f.lifecycle().isEmpty());

        f.window.sendMinimize();
        QCOMPARE(f.lifecycle(), QStringList{QStringLiteral("desktop_window_minimized")});
        QCOMPARE(f.bridge.stopped.size(), 4);
        QVERIFY(f.shows("pausedPage"));
        // Minimising takes the grid away altogether, which ends its cells. The title still names
        // the layout that will return.
        QVERIFY(!s.grid());
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — 4×4"));
        // The window system may report the same thing twice; the second time must neither report
        // nor stop anything again.
        f.window.sendMinimize(); // already paused: nothing more
        QCOMPARE(f.lifecycle().size(), 1);

        f.window.sendRestore();
        QCOMPARE(f.lifecycle(), (QStringList{QStringLiteral("desktop_window_minimized"),
                                             QStringLiteral("desktop_window_restored")}));
        QVERIFY(s.grid());
        // The four starts from before stay in the list, so a fresh start of each cell makes eight.
        QTRY_COMPARE(f.bridge.starts.size(), 8); // every cell started again
        QVERIFY(f.window.steps.contains(QStringLiteral("fullscreen:on")));
    }

    // Cells waiting to retry: neither a minimised window nor a sign-out
    // lets them start again by themselves.
    void nothingReconnectsWhileMinimisedOrAfterSignOut() {
        Fixture f(4);
        LiveScreen& s = f.open();
        // True once each tile's view waits for its next try. Empty cells are passed over, but a
        // cell whose view is not made yet counts as not waiting.
        const auto allWaiting = [&] {
            for (CameraTile* tile : f.tiles())
                if (tile && (!tile->cell()->view() ||
                             tile->cell()->view()->reconnect().phase() != ReconnectSchedule::Phase::Waiting))
                    return false;
            return true;
        };
        QTRY_COMPARE(f.bridge.starts.size(), 4);
        // Answered with −6, a start leaves its cell in the Waiting phase, which is the state this
        // test needs.
        for (int i = 0; i < 4; ++i)
            f.bridge.finishStart(i, -6);
        QTRY_VERIFY(allWaiting());

        f.window.sendMinimize();
        // No armed timer is the direct proof. Moving the fake time far ahead and then counting
        // starts checks the same from the outside.
        QCOMPARE(f.timers.armed(), 0);
        f.timers.advance(120'000);
        QTest::qWait(50);
        QCOMPARE(f.bridge.starts.size(), 4);

        f.window.sendRestore(); // starts afresh, as ever
        QTRY_COMPARE(f.bridge.starts.size(), 8);
        for (int i = 4; i < 8; ++i)
            f.bridge.finishStart(i, -6);
        // `s.grid()` comes first because allWaiting goes through f.tiles(), which uses the grid
        // without asking whether there is one.
        QTRY_VERIFY(s.grid() && allWaiting());

        f.auth->signOut();
        // The fake list does not follow the session, so it has to be emptied by hand after
        // signOut().
        f.cameras->setCount(0); // what the camera list does for a signed-out session
        QCOMPARE(f.timers.armed(), 0);
        f.timers.advance(120'000);
        QTest::qWait(50);
        // Still the four first starts and the four after the restore.
        QCOMPARE(f.bridge.starts.size(), 8);
    }

    // The solo view is gone while minimised, but the screen remembers its camera: the title stays,
    // and the view comes back for camera 2. Focus alone ends the pause here, without a restore
    // event.
    void soloTitleStaysWhileMinimised() {
        Fixture f(2);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[1]);
        f.window.sendMinimize();
        QCOMPARE(f.text("liveTitle"), QStringLiteral("Live Camera — Solo"));
        QVERIFY(!s.solo());
        f.window.sendFocus();
        QCOMPARE(s.solo()->camera().id, 2);
    }

    void createdWhileMinimisedStartsPaused() {
        Fixture f(4);
        // Set before open(), and no minimise event is sent: the screen has to ask the window for
        // its state when it is made.
        f.window.minimized = true;
        LiveScreen& s = f.open();
        QVERIFY(f.container->appPausedProvider()->value());
        QVERIFY(!s.grid());
        // Time for a start that should not come; the list of starts is read only afterwards.
        QTest::qWait(50);
        QVERIFY(f.bridge.starts.isEmpty());
        QCOMPARE(f.lifecycle(), QStringList{QStringLiteral("desktop_window_minimized")});
    }

    void gridKeys() {
        Fixture f(20);
        LiveScreen& s = f.open();
        f.activate();
        QCOMPARE(f.button("previousPage")->toolTip(), QStringLiteral("Trang trước (PgUp)"));
        QCOMPARE(f.button("nextPage")->toolTip(), QStringLiteral("Trang sau (PgDown)"));
        QTest::keyClick(&s, Qt::Key_PageDown);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
        QTest::keyClick(&s, Qt::Key_PageDown); // the last page: stays
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("2/2"));
        QTest::keyClick(&s, Qt::Key_PageUp);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/2"));
        // Goes through the sizes with a shortcut and ends on 2 again, so that the last step is a
        // real change and the rest of the test has a 2×2 grid. Key_0 + 3 is Key_3.
        for (int grid : {2, 3, 4, 5, 6, 2}) {
            QTest::keyClick(&s, Qt::Key(Qt::Key_0 + grid), Qt::ControlModifier);
            QCOMPARE(s.gridSize(), grid);
            const auto* chip = s.findChild<QPushButton*>(QStringLiteral("grid%1").arg(grid));
            QVERIFY(chip->isChecked());
            QVERIFY(chip->toolTip().contains(QStringLiteral("Ctrl+%1").arg(grid)));
        }
        // Twenty cameras in fours make five pages.
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/5"));

        CameraTile* tile = s.grid()->tileAt(3);
        // The click goes to the cell inside the tile, yet the tile must get the focus, since it is
        // the tile that takes Return.
        QTest::mouseClick(tile->cell(), Qt::LeftButton); // a click on the picture focuses its tile
        QVERIFY(tile->hasFocus());
        QTest::keyClick(tile, Qt::Key_Return);
        QCOMPARE(s.soloCamera()->id, 4);
        // The page under the solo view must not move unseen; the indicator after Escape shows that
        // it is still the first.
        QTest::keyClick(&s, Qt::Key_PageDown); // no pages in solo
        QTest::keyClick(s.solo(), Qt::Key_Escape);
        QCOMPARE(f.text("pageIndicator"), QStringLiteral("1/5"));
    }

    // Held keys steer the camera exactly like held buttons: the same calls.
    void ptzKeysSendWhatTheButtonsSend_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hint");
        QTest::newRow("left") << int(Qt::Key_Left) << QStringLiteral("ptzLeft") << QStringLiteral("←");
        QTest::newRow("right") << int(Qt::Key_Right) << QStringLiteral("ptzRight") << QStringLiteral("→");
        QTest::newRow("up") << int(Qt::Key_Up) << QStringLiteral("ptzUp") << QStringLiteral("↑");
        QTest::newRow("down") << int(Qt::Key_Down) << QStringLiteral("ptzDown") << QStringLiteral("↓");
        QTest::newRow("plus") << int(Qt::Key_Plus) << QStringLiteral("ptzZoomIn") << QStringLiteral("+");
        // On many keyboards + is Shift with =, so the plain = key zooms in as well. Both share one
        // button and one hint.
        QTest::newRow("equals") << int(Qt::Key_Equal) << QStringLiteral("ptzZoomIn") << QStringLiteral("+");
        QTest::newRow("minus") << int(Qt::Key_Minus) << QStringLiteral("ptzZoomOut") << QStringLiteral("−");
    }

    void ptzKeysSendWhatTheButtonsSend() {
        QFETCH(int, key);
        QFETCH(QString, button);
        QFETCH(QString, hint);
        Fixture f(2);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        SoloView* solo = s.solo();
        // The key must do nothing while the panel is closed, so this comes before ptzLoggedIn()
        // opens it.
        QTest::keyClick(solo, Qt::Key(key)); // no panel: the keys do nothing
        QVERIFY(f.bridge.ptzCalls.isEmpty());
        PTZOverlay* panel = f.ptzLoggedIn();
        auto* held = panel->findChild<QToolButton*>(button);
        QVERIFY(held->toolTip().contains(hint));
        // The button sets the standard: one call to start and one to stop, which the key has to
        // match in each field.
        QTest::mousePress(held, Qt::LeftButton);
        QTest::mouseRelease(held, Qt::LeftButton);
        const QStringList byButton = f.takePtzCalls();
        QCOMPARE(byButton.size(), 2);

        QTest::keyPress(solo, Qt::Key(key));
        // The last argument marks the event as an automatic repeat, which keyPress() does not
        // offer.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(solo, &repeat); // a held key repeats: still one start
        // Only the start so far: neither the repeat nor the held key may add a call. The stop is
        // due when the key is released.
        QCOMPARE(f.takePtzCalls(), byButton.mid(0, 1));
        QTest::keyRelease(solo, Qt::Key(key));
        QCOMPARE(f.takePtzCalls(), byButton.mid(1, 1));
    }

    void presetKeys() {
        Fixture f(1);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        PTZOverlay* panel = f.ptzLoggedIn();
        for (QPushButton* preset : panel->findChildren<QPushButton*>(QStringLiteral("preset"))) {
            const int n = preset->property("preset").toInt();
            QCOMPARE(preset->toolTip(), QStringLiteral("Preset %1 (%1)").arg(n));
            preset->click();
            // The button's calls are taken out first, so those that follow come from the key
            // alone. Key_0 + n is the digit on the button's tooltip.
            const QStringList byButton = f.takePtzCalls();
            QTest::keyClick(s.solo(), Qt::Key(Qt::Key_0 + n));
            QCOMPARE(f.takePtzCalls(), byButton);
        }
        // One past the last preset: a digit without a button must send nothing.
        QTest::keyClick(s.solo(), Qt::Key_7); // six presets only
        QVERIFY(f.bridge.ptzCalls.isEmpty());
    }

    // Held by a key or by the mouse: the window going stops the camera once.
    void focusLossWhileHeldStopsOnce_data() {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("key") << true;
        QTest::newRow("button") << false;
    }

    void focusLossWhileHeldStopsOnce() {
        QFETCH(bool, byKey);
        Fixture f(1);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        // Logging in comes before activate(), so the panel is in place when the test waits for the
        // solo view to have the focus.
        QToolButton* left = f.ptzLoggedIn()->findChild<QToolButton*>(QStringLiteral("ptzLeft"));
        f.activate();
        QTRY_VERIFY(s.solo()->hasFocus());
        auto press = [&] {
            if (byKey)
                QTest::keyPress(s.solo(), Qt::Key_Left);
            else
                QTest::mousePress(left, Qt::LeftButton);
        };
        auto release = [&] {
            if (byKey)
                QTest::keyRelease(s.solo(), Qt::Key_Left);
            else
                QTest::mouseRelease(left, Qt::LeftButton);
        };
        press();
        const QStringList start = f.takePtzCalls();
        QCOMPARE(start.size(), 1);
        // The stop has to repeat the start's handle, channel, command and speed, with "go" turned
        // into "stop" and nothing else changed.
        const QStringList stop{QString(start[0]).replace(QStringLiteral("/go/"), QStringLiteral("/stop/"))};
        // Takes the focus away as switching to another program would, while the key or button is
        // still down.
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!s.isActiveWindow());
        QCOMPARE(f.takePtzCalls(), stop);
        release(); // when it comes after all: nothing more
        QVERIFY(f.bridge.ptzCalls.isEmpty());

        // Held again and the window left again, this time the release never
        // comes: the next hold still moves and stops as usual.
        f.activate();
        press();
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!s.isActiveWindow());
        // The press and the loss of focus together give one start and one stop.
        QCOMPARE(f.takePtzCalls(), start + stop);
        f.activate();
        // The release was never seen. If the hold were still remembered, this press would pass for
        // a repeat and the camera would not move.
        press();
        release();
        QCOMPARE(f.takePtzCalls(), start + stop);
    }

    void soloDigitalZoom() {
        Fixture f(2);
        LiveScreen& s = f.open();
        DahuaCameraView* view = f.soloWithPicture();
        // The delivered picture is 64 pixels wide; a wider image shows that it was scaled up to
        // the view.
        QVERIFY(view->controller()->image().width() > 64); // built at the size shown
        // Builds the event by hand to choose the point under the cursor. A delta of 120 is one
        // notch of an ordinary wheel.
        auto wheel = [view](QPointF at, int delta) {
            QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &event);
        };
        PictureZoom* zoom = view->zoom();
        const QPointF at(view->width() * 0.3, view->height() * 0.6);
        // Three notches multiply the scale by stepFactor three times. The point lies off the
        // centre, so the zoom is not tried just where both sides are equal.
        wheel(at, 3 * 120);
        QVERIFY(zoom->isZoomed());
        QVERIFY(qFuzzyCompare(zoom->geometry().scale(),
                              PictureZoom::stepFactor * PictureZoom::stepFactor * PictureZoom::stepFactor));
        QVERIFY(zoom->badge()->isVisible());
        QCOMPARE(zoom->badge()->text(), QStringLiteral("1:1"));
        // Zoomed in, pictures come at the stream's own size, to be cut from.
        f.bridge.deliver(41, 64, 36, 0xff204080);
        // The same 64×36 picture is now kept unscaled, since the zoomed part is cut from it when
        // painting. The grab after this checks that painting still fills the middle of the view.
        QTRY_COMPARE(view->controller()->image().size(), QSize(64, 36));
        QCOMPARE(view->grab().toImage().pixel(view->width() / 2, view->height() / 2), 0xff204080u);

        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        // Drags much further right than the picture can follow. Its left edge must stop at 0 and
        // not leave a gap.
        QTest::mouseMove(view, QPoint(3000, 100));
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(3000, 100));
        const QRectF base(QPointF(0, 0), QSizeF(view->size()));
        QCOMPARE(zoom->geometry().pictureRect(base).left(), 0.0); // stopped at the picture's edge

        QTest::keyClick(s.solo(), Qt::Key_0);
        QVERIFY(!zoom->isZoomed());
        QVERIFY(!zoom->badge()->isVisible());
        wheel(at, 120);
        // Clicking the badge is the second way back to the full picture, after the 0 key.
        zoom->badge()->click();
        QVERIFY(!zoom->isZoomed());

        wheel(at, 2 * 120);
        QVERIFY(zoom->isZoomed());
        // Zoomed in on purpose before moving on, so that a zoom carried over to the next camera
        // would show.
        f.button("soloNext")->click();
        QTRY_VERIFY(s.solo()->cell()->view());
        QVERIFY(!s.solo()->cell()->view()->zoom()->isZoomed()); // another camera starts at 1×
    }

    // A letterboxed picture leaves black bars beside or above it; the
    // controls' dark backgrounds vanish there, so they lie over the picture.
    void soloControlsLieOverThePicture_data() {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("picture");
        // Seven windows and three picture shapes make 21 rows. The very wide and the upright
        // window bring the largest bars, at the sides and above and below.
        const QSize windows[] = {{1920, 1080}, {1600, 900},  {1280, 1024}, {1024, 768},
                                 {800, 600},   {3840, 1080}, {1080, 1920}};
        // Just the proportions count, so the pictures are small: 192×108 is 16:9, 160×120 is 4:3,
        // 160×128 is 5:4.
        const std::pair<const char*, QSize> pictures[] = {
            {"16:9", {192, 108}}, {"4:3", {160, 120}}, {"5:4", {160, 128}}};
        for (const QSize& window : windows)
            for (const auto& [shape, picture] : pictures)
                QTest::addRow("%dx%d %s", window.width(), window.height(), shape) << window << picture;
    }
    void soloControlsLieOverThePicture() {
        QFETCH(QSize, window);
        QFETCH(QSize, picture);
        Fixture f(2);
        LiveScreen& s = f.open();
        s.resize(window);
        QTRY_COMPARE(s.size(), window);
        f.soloWithPicture(0xff204080, picture);
        QStringList problems = misplacedSoloControls(s.solo(), picture);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        // The layout with the panel open is checked without logging in, as it is the panel's place
        // that counts here.
        s.togglePtz();
        QVERIFY(s.solo()->ptz());
        problems = misplacedSoloControls(s.solo(), picture);
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("PTZ open: ") + problems.join(QStringLiteral("; "))));
    }

    // With the sidebar open on a small screen the picture is too small for
    // the open PTZ panel and the arrows: they use the bars beside it too.
    void soloControlsFitBesideASmallPicture() {
        Fixture f(2);
        LiveScreen& s = f.open();
        s.resize(800, 600);
        s.setSidebarOpen(true);
        // The sidebar opens gradually. Measuring before it has its full width would test a picture
        // larger than the one it leaves.
        QTRY_COMPARE(s.findChild<LiveSidebar*>()->width(), LiveSidebar::openWidth);
        const QSize picture(192, 108);
        f.soloWithPicture(0xff204080, picture);
        s.togglePtz();
        QVERIFY(s.solo()->ptz());
        // Passes false: the controls may lie on the bars, but still inside the window and clear of
        // each other.
        const QStringList problems = misplacedSoloControls(s.solo(), picture, false);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }

    void liveSnapshot() {
        Fixture f(1);
        LiveScreen& s = f.open();
        s.openSolo(f.cameras->state().cameras[0]);
        QCOMPARE(f.button("soloSnapshot")->toolTip(), QStringLiteral("Chụp ảnh (Ctrl+S)"));
        // With no picture yet, the operator gets a message and the folder stays empty, so no blank
        // file is written.
        f.button("soloSnapshot")->click(); // nothing on screen yet
        QCOMPARE(SnackBar::currentText(s.solo()), QStringLiteral("Không có khung hình để chụp ảnh"));
        QVERIFY(QDir(f.folders.downloads()).isEmpty());

        f.soloWithPicture(0xff204080);
        // Files already holding every name the snapshot could take this
        // second or the next: the snapshot must go beside them.
        const QDir downloads(f.folders.downloads());
        const QDateTime now = NaiveTime::now();
        QStringList taken;
        // Five names, from two seconds before to two after. The name holds the time, and the clock
        // may move on between this loop and the key press; one name alone could miss the clash.
        for (int second = -2; second <= 2; ++second) {
            const QString name = SnapshotSave::filename(QStringLiteral("Camera 1"), 1, now.addSecs(second));
            QFile file(downloads.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
            taken << name;
        }
        QTest::keyClick(s.solo(), Qt::Key_S, Qt::ControlModifier);
        // Taking the five prepared names out of the folder's list leaves what the snapshot added.
        // Their content is read back as well, since an overwritten file would keep its name.
        QStringList added = downloads.entryList(QDir::Files);
        for (const QString& name : taken) {
            added.removeOne(name);
            QFile file(downloads.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("old"));
        }
        QCOMPARE(added.size(), 1);
        // The plain name was taken, so the first free one has "-1" before the extension.
        QVERIFY(added[0].endsWith(QStringLiteral("-1.png")));
        const QImage png(downloads.filePath(added[0]), "PNG");
        QVERIFY(!png.isNull());
        // The middle pixel has the delivered colour, so the file holds the picture and not an
        // empty image of the right size.
        QCOMPARE(png.pixel(png.width() / 2, png.height() / 2), 0xff204080u);
        QCOMPARE(SnackBar::currentText(s.solo()),
                 QStringLiteral("Đã lưu ảnh chụp: Downloads") + QDir::separator() + added[0]);
        const LogReport& saved = f.events.last();
        QCOMPARE(saved.action, QStringLiteral("snapshot_saved"));
        QCOMPARE(saved.category, QStringLiteral("live"));
        QCOMPARE(saved.metadata.value(QStringLiteral("path")).toString(),
                 QDir::toNativeSeparators(downloads.filePath(added[0])));
    }

    // The snapshot keeps the camera's own pixels, whatever size the view
    // shows them at.
    void liveSnapshotAtTheStreamsSize() {
        Fixture f(1);
        // A solo view on its own, without a LiveScreen. It is declared after the fixture and so
        // destroyed before the bridge and folders its context points to.
        SoloView solo(f.context());
        solo.resize(640, 360);
        solo.setCamera(f.cameras->state().cameras[0], false);
        solo.show();
        QTRY_VERIFY(solo.cell()->view() && !f.bridge.starts.isEmpty());
        DahuaCameraView* view = solo.cell()->view();
        f.bridge.finishStart(0, 41);
        QImage picture(1920, 1080, QImage::Format_RGB32);
        // Makes neighbouring pixels differ, so scaling or shifting would show. Red and green
        // repeat after 256 pixels, and blue tells those blocks apart: pixel (300, 600) gets 44, 88
        // and (1 + 2) × 16 = 48. Blue reaches (7 + 4) × 16 = 176 at most and does not overflow.
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256 + y / 256) * 16));
        f.bridge.deliver(41, picture);
        QTRY_VERIFY(view->controller() && !view->controller()->image().isNull());
        // The view's own image is already reduced to 640×360. A snapshot taken from it could not
        // give back the full picture.
        QCOMPARE(view->controller()->image().size(), QSize(640, 360)); // shown scaled

        QTest::keyClick(&solo, Qt::Key_S, Qt::ControlModifier);
        const QStringList saved = QDir(f.folders.downloads()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        const QImage png(QDir(f.folders.downloads()).filePath(saved[0]), "PNG");
        QCOMPARE(png.size(), QSize(1920, 1080));
        // PNG loses nothing, so the comparison is exact. The conversion is needed because the file
        // may load in another pixel format.
        QCOMPARE(png.convertToFormat(QImage::Format_RGB32), picture);
    }

    void tileCaptions() {
        Fixture f(1);
        LiveScreen& s = f.open();
        CameraTile* tile = s.grid()->tileAt(0);
        auto* channel = tile->findChild<QLabel*>(QStringLiteral("tileChannel"));
        // The caption has no width until the tile is laid out, and the position check below would
        // mean nothing before that.
        QTRY_VERIFY(channel->width() > 0);
        QCOMPARE(channel->text(), QStringLiteral("CH1"));
        QVERIFY(channel->isVisible());
        QVERIFY(tile->rect().contains(channel->mapTo(tile, channel->rect().center())));
        QCOMPARE(tile->findChild<QLabel*>(QStringLiteral("tileStore"))->text(), QStringLiteral("Site"));
    }

    // Captions over the pictures paint from a cache, and look exactly like
    // the plain labels they stand for: a translucent rounded background
    // once, not twice, and the text, size and style they have now.
    void cachedCaptionsLookLikePlainLabels() {
        QWidget plainHost, cachedHost;
        QLabel plain(&plainHost);
        CachedLabel cached(&cachedHost);
        // Both hosts get the same size and a strong colour behind the label, so a translucent
        // background painted twice comes out visibly darker.
        for (QWidget* host : {&plainHost, &cachedHost}) {
            host->resize(160, 60);
            host->setAutoFillBackground(true);
            host->setPalette(QPalette(QColor(40, 160, 90)));
        }
        const QString style = QStringLiteral("color: white; font-size: 10px; background: rgba(0, 0, 0, 0.6); "
                                             "border-radius: 6px; padding: 2px 6px;");
        // Once as the label paints itself, once from the picture it kept,
        // whose translucent edges may round one step apart.
        const auto closeTo = [](const QImage& a, const QImage& b) {
            if (a.size() != b.size())
                return false;
            const QImage x = a.convertToFormat(QImage::Format_RGB32),
                         y = b.convertToFormat(QImage::Format_RGB32);
            for (int row = 0; row < x.height(); ++row)
                for (int col = 0; col < x.width(); ++col) {
                    const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
                    if (qAbs(qRed(p) - qRed(q)) > 1 || qAbs(qGreen(p) - qGreen(q)) > 1 ||
                        qAbs(qBlue(p) - qBlue(q)) > 1)
                        return false;
                }
            return true;
        };
        // Grabs the cached label twice with the event loop turned in between, so both its own
        // painting and the kept picture are compared with the plain label.
        const auto same = [&] {
            const QImage expected = plainHost.grab().toImage();
            const bool direct = closeTo(cachedHost.grab().toImage(), expected);
            QCoreApplication::processEvents();
            return direct && closeTo(cachedHost.grab().toImage(), expected);
        };
        // The cast gives both list entries the type QLabel*, without which the braces would not
        // compile. Both labels go through the same changes in the same order.
        for (QLabel* label : {&plain, static_cast<QLabel*>(&cached)}) {
            label->setStyleSheet(style);
            label->setText(QStringLiteral("Cửa hàng Quận 1"));
            label->adjustSize();
            label->move(6, 6);
        }
        QVERIFY(same());
        // Changes the text without adjusting the size, so a picture kept by size alone would still
        // show the old words.
        for (QLabel* label : {&plain, static_cast<QLabel*>(&cached)})
            label->setText(QStringLiteral("Kho Thủ Đức"));
        QVERIFY(same());
        // Now the size changes and the text stays, the other way for a kept picture to go stale.
        for (QLabel* label : {&plain, static_cast<QLabel*>(&cached)})
            label->resize(label->width() + 30, label->height() + 4);
        QVERIFY(same());
        for (QLabel* label : {&plain, static_cast<QLabel*>(&cached)})
            label->setStyleSheet(QString(style).replace(QStringLiteral("white"), QStringLiteral("yellow")));
        QVERIFY(same());
    }

    void searchFiltersTheListBySite_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // Sites come in the order of their first camera, and cameras without a site are gathered
        // last under a header of their own.
        QTest::newRow("nothing typed")
            << QString()
            << QStringList{"[Văn phòng]", "1", "3", "[Kho Đông Anh]", "2", "4", "[Chưa có điểm]", "5", "6"};
        // Matches cameras 2, 3 and 6 without regard to accents or case. Headers stay just for
        // sites that still have a camera to show.
        QTest::newRow("a name without accents")
            << QStringLiteral("cong chinh")
            << QStringList{"[Văn phòng]", "3", "[Kho Đông Anh]", "2", "[Chưa có điểm]", "6"};
        // A match on the site's name brings in its cameras, though neither of them has those words
        // in its own name.
        QTest::newRow("a site in capitals")
            << QStringLiteral("VĂN PHÒNG") << QStringList{"[Văn phòng]", "1", "3"};
        QTest::newRow("a channel") << QStringLiteral("ch 4") << QStringList{"[Kho Đông Anh]", "4"};
        QTest::newRow("no match") << QStringLiteral("thang may") << QStringList();
    }
    void searchFiltersTheListBySite() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        Fixture f;
        f.setSitedCameras();
        LiveScreen& s = f.open();
        s.setSidebarOpen(true);
        // With an empty query this sends no keys, which leaves the list as it first appears.
        type(f.search(), query);
        QCOMPARE(f.shownList(), shown);
        QWidget* noMatch = s.findChild<QLabel*>(QStringLiteral("cameraNoMatch"));
        // The message is there exactly when the list is empty; an empty list without it would look
        // like a failure to load.
        QCOMPARE(noMatch->isVisibleTo(&s), shown.isEmpty());
        QCOMPARE(f.search()->placeholderText(), QStringLiteral("Tìm camera"));
    }

    // A fresh list, or one that changed, is shown through the same search.
    void theSearchOutlivesAListRefresh() {
        Fixture f;
        f.setSitedCameras();
        LiveScreen& s = f.open();
        type(f.search(), QStringLiteral("cong chinh"));
        CamerasState grown = f.cameras->state();
        // A state with nothing in it, as between two loads. The query typed before must not be
        // lost with the rows.
        f.cameras->set(CamerasState{});
        // The new name makes camera 1 match as well, so it has to join 3 under its site: the
        // search is applied anew and not just the old result kept.
        grown.cameras[0].name = QStringLiteral("Cổng chính trước");
        f.cameras->set(grown);
        QCOMPARE(f.search()->text(), QStringLiteral("cong chinh"));
        QCOMPARE(f.shownList(),
                 (QStringList{"[Văn phòng]", "1", "3", "[Kho Đông Anh]", "2", "[Chưa có điểm]", "6"}));
        // Filtering again must not open a camera by itself.
        QVERIFY(!s.soloCamera());
    }

    // Enter opens the first camera the list shows, which is not the first
    // match of the server's order; Esc clears the search; Enter without a
    // match opens nothing.
    void enterOpensTheFirstShownMatchAndEscClears() {
        Fixture f;
        f.setSitedCameras();
        LiveScreen& s = f.open();
        s.setSidebarOpen(true);
        type(f.search(), QStringLiteral("cong chinh"));
        QTest::keyClick(f.search(), Qt::Key_Return);
        QVERIFY(s.soloCamera());
        // Camera 2 is the first match by id, but Văn phòng is listed first and shows 3 at its top.
        QCOMPARE(s.soloCamera()->id, 3);
        QTest::keyClick(f.search(), Qt::Key_Escape);
        QCOMPARE(f.search()->text(), QString());
        // Three headers and six cameras: the full list again.
        QCOMPARE(f.shownList().size(), 9);
        s.closeSolo();
        type(f.search(), QStringLiteral("thang may"));
        // The keypad's Enter, where the first part of the test used Return.
        QTest::keyClick(f.search(), Qt::Key_Enter);
        QVERIFY(!s.soloCamera());
    }

    // Ctrl+F opens the sidebar with the search ready to be typed over, from
    // a camera and with nothing focused, as right after the screen came.
    void ctrlFFocusesTheSearch_data() {
        QTest::addColumn<bool>("fromACamera");
        QTest::newRow("from a camera") << true;
        QTest::newRow("nothing focused") << false;
    }
    void ctrlFFocusesTheSearch() {
        QFETCH(bool, fromACamera);
        Fixture f(4);
        LiveScreen& s = f.open();
        f.activate();
        // Text already in the field, so the check on selectedText() can tell a selected query from
        // a field that merely has the focus.
        f.search()->setText(QStringLiteral("Camera"));
        QWidget* from = s.grid()->tileAt(1);
        if (fromACamera)
            from->setFocus();
        else if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        // Makes sure where the focus is before the shortcut is sent; otherwise both rows could end
        // up testing the same case.
        QTRY_COMPARE(QApplication::focusWidget(), fromACamera ? from : nullptr);
        QTest::keyClick(fromACamera ? from : &s, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(f.search()->hasFocus());
        QCOMPARE(f.search()->selectedText(), QStringLiteral("Camera"));
        QTRY_COMPARE(s.findChild<LiveSidebar*>()->width(), LiveSidebar::openWidth);
    }

    // A click selects a camera in place (its row is not made again); a
    // double-click opens it alone.
    void clickSelectsAndDoubleClickOpens() {
        Fixture f;
        f.setSitedCameras();
        LiveScreen& s = f.open();
        s.setSidebarOpen(true);
        QWidget* row = f.row(4);
        QTest::mouseClick(row, Qt::LeftButton);
        // The same widget as before the click. A row made anew on selection would be gone before
        // the second click of a double-click.
        QCOMPARE(f.row(4), row);
        QVERIFY(row->property("selected").toBool());
        QVERIFY(!f.row(2)->property("selected").toBool());
        QVERIFY(!s.soloCamera());
        // Opens a row other than the selected one, so the double-click must go by its own row and
        // not by the selection.
        QTest::mouseDClick(f.row(2), Qt::LeftButton);
        QVERIFY(s.soloCamera());
        QCOMPARE(s.soloCamera()->id, 2);
    }

    // Moving the pressed mouse off a row drags that camera, and the release
    // that ends the drag selects nothing; a smaller move is still a click.
    void aRowDragsItsCamera() {
        Fixture f;
        f.setSitedCameras();
        LiveScreen& s = f.open();
        s.setSidebarOpen(true);
        QList<std::optional<qint64>> dragged;
        // Catches the drag instead of letting it run, as a real one would wait for the mouse. The
        // catcher gets the drag to itself, so it reads the data first and then deletes it.
        LiveCameraListTestAccess::catchDrags(*s.findChild<LiveCameraList*>(), [&](QDrag* drag) {
            dragged << cameraIdFromMime(drag->mimeData());
            QVERIFY(drag->mimeData()->hasFormat(QStringLiteral("application/x-kalvor-camera")));
            delete drag;
        });
        QWidget* row = f.row(3);
        // Sends events by hand because a move must say that the button is still held, while the
        // button that caused it is none.
        const auto send = [row](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
            QMouseEvent event(type, at, row->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(row, &event);
        };
        const QPoint start(10, row->height() / 2);
        const int distance = QApplication::startDragDistance();
        send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // One pixel short of the distance at which Qt counts a movement as a drag, so nothing may
        // start yet.
        send(QEvent::MouseMove, start + QPoint(distance - 1, 0), Qt::NoButton, Qt::LeftButton);
        QVERIFY(dragged.isEmpty());
        send(QEvent::MouseMove, start + QPoint(distance + 2, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(dragged, (QList<std::optional<qint64>>{3}));
        // The press and this release on the same row would otherwise make a click and select the
        // camera.
        send(QEvent::MouseButtonRelease, start + QPoint(distance + 2, 0), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!f.row(3)->property("selected").toBool());
    }

    // What a drop reads: only the type's decimal id names a camera.
    void dragDataNamesACamera_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("id"); // 0: none
        const QString camera = QStringLiteral("application/x-kalvor-camera");
        QTest::newRow("an id") << camera << QByteArray("42") << qint64(42);
        // This is 2 to the power 53, plus 1, the first whole number a double cannot hold. An id
        // read by way of a double would come out changed.
        QTest::newRow("a large id") << camera << QByteArray("9007199254740993") << qint64(9007199254740993);
        QTest::newRow("another type") << QStringLiteral("text/plain") << QByteArray("42") << qint64(0);
        QTest::newRow("empty") << camera << QByteArray() << qint64(0);
        QTest::newRow("a sign") << camera << QByteArray("-42") << qint64(0);
        // A lenient number parser would skip the space and the line break and accept this one.
        QTest::newRow("spaces") << camera << QByteArray(" 42\n") << qint64(0);
        QTest::newRow("not a number") << camera << QByteArray("4x2") << qint64(0);
        // Twenty digits, more than a qint64 can hold; it must give no camera, not a number cut to
        // fit.
        QTest::newRow("too large") << camera << QByteArray("99999999999999999999") << qint64(0);
    }
    void dragDataNamesACamera() {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, id);
        QMimeData data;
        data.setData(type, bytes);
        QCOMPARE(cameraIdFromMime(&data), id ? std::optional<qint64>(id) : std::nullopt);
        // The other direction: what a drag writes is read back as the same id, and the data offers
        // no format besides its own.
        std::unique_ptr<QMimeData> made(cameraDragMimeData(77));
        QCOMPARE(made->formats(), QStringList{cameraDragMimeType()});
        QCOMPARE(cameraIdFromMime(made.get()), 77);
    }

    // Names and texts from the server show as the text they are, in the grid,
    // the sidebar, the solo view and their tooltips: a camera, its site, the
    // user, and the reason the list could not be had.
    void markupFromTheServerShowsAsText() {
        Fixture f;
        VODCamera camera;
        camera.id = 1;
        camera.channel = 1;
        // The camera, site and user each get a different tag, so a failure tells which text was
        // taken for markup.
        camera.name = QStringLiteral("<b>Cổng</b> chính");
        camera.storeName = QStringLiteral("<i>Kho</i>");
        CamerasState cameras;
        cameras.kind = CamerasState::Kind::Data;
        cameras.cameras << camera;
        f.cameras->set(cameras);
        AuthState signedIn = f.auth->state();
        // There is a user to rename because the fixture signed in.
        signedIn.user->fullName = QStringLiteral("<u>Người trực</u>");
        f.auth->set(signedIn);
        LiveScreen& s = f.open();
        s.setSidebarOpen(true);
        // The texts must be on screen before the search for markup; with nothing shown, that
        // search would pass without testing anything.
        QTRY_VERIFY(someLabelShows(camera.storeName));
        QVERIFY(someLabelShows(signedIn.user->fullName));
        s.openSolo(camera);
        QTRY_VERIFY(s.solo() && s.solo()->isVisible());
        for (const QString& tag : {QStringLiteral("<b>"), QStringLiteral("<i>"), QStringLiteral("<u>")})
            QCOMPARE(markupReadFrom(tag), QStringList());

        // The error text takes another way to the screen, behind a prefix of the app's own, so it
        // is checked apart from the names.
        CamerasState failed;
        failed.kind = CamerasState::Kind::Error;
        failed.error = QStringLiteral("<h1>Lỗi máy chủ</h1>");
        f.cameras->set(failed);
        s.closeSolo();
        QTRY_VERIFY(someLabelShows(QStringLiteral("Lỗi tải camera: ") + failed.error));
        QCOMPARE(markupReadFrom(QStringLiteral("<h1>")), QStringList());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file has to be included
// after the class, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLiveScreen)
#include "tst_live_screen.moc"
