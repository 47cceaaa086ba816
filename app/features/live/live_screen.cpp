/*
 * Shows the live cameras beside a sidebar, as a grid or as one camera alone, and switches to a
 * notice page while there is nothing to play. User actions and provider changes alter a few fields
 * (grid size, page, arrangement, solo camera, saved views) and then call refresh(), which derives
 * the sidebar, the top bar and the content from them. A set _arrangement takes the place of the
 * paged list, and _soloCamera takes precedence over both. The grid and solo views are made when
 * needed and dropped when another state takes over, whereas the notice pages last as long as the
 * screen. Minimising the window stops the streams through the same pause flag that
 * refreshContent() reads.
 */
#include "live_screen.h"

#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/providers/cameras_provider.h"
#include "features/camera/dahua_camera_view.h"
#include "live_grid.h"
#include "live_layout.h"
#include "live_sidebar.h"
#include "platform/window_routines.h"
#include "saved_views_panel.h"
#include "solo_view.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"
#include "ui/widgets/screen_top_bar.h"
#include "ui/widgets/sidebar_slide.h"
#include "ui/widgets/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace LiveLayout;

LiveScreen::LiveScreen(ScreenContext context, CameraContext cameras, QWidget* parent)
    : LiveScreen(context, std::move(cameras), Options{}, parent) {}

// Builds the widgets, then the connections, then registers for window events, and refreshes last,
// because refresh() writes to the title, page controls, sidebar and content pages created here. A
// pause provider given in the options replaces the container's, for reading as well as for
// setting.
LiveScreen::LiveScreen(ScreenContext context, CameraContext cameras, Options options, QWidget* parent)
    : QWidget(parent)
    , _context(context)
    , _cameraContext(std::move(cameras))
    , _auth(*context.container.authProvider())
    , _cameras(*context.container.camerasProvider())
    , _paused(options.paused ? *options.paused : *context.container.appPausedProvider())
    , _options(options)
    , _sidebar(new LiveSidebar(this)) {
    setObjectName(QStringLiteral("LiveScreen"));
    setProperty("kind", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_sidebar);
    _sidebarSlide = new SidebarSlide(_sidebar, LiveSidebar::openWidth, false);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());

    auto* contentHost = new QWidget(this);
    _content = new QStackedLayout(contentHost);
    auto* spinner = new ProgressSpinner(36, contentHost);
    _loadingPage = centred(spinner, QString(), QStringLiteral("loadingPage"));
    _errorPage = new QWidget(contentHost);
    _errorPage->setObjectName(QStringLiteral("errorPage"));
    auto* errorLayout = new QVBoxLayout(_errorPage);
    errorLayout->addStretch(1);
    auto* errorIcon = new QLabel(_errorPage);
    errorIcon->setPixmap(LineIcons::icon(LineIcons::Symbol::Error, AppTheme::error, 36).pixmap(36, 36));
    errorLayout->addWidget(errorIcon, 0, Qt::AlignHCenter);
    _errorText = new QLabel(_errorPage);
    _errorText->setObjectName(QStringLiteral("errorText"));
    // The text includes the provider's error message, which must appear as it is and not be read
    // as markup.
    _errorText->setTextFormat(Qt::PlainText);
    _errorText->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(_errorText);
    auto* retry = new QPushButton(QStringLiteral("Thử lại"), _errorPage);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("kind", QStringLiteral("outlined"));
    connect(retry, &QPushButton::clicked, this, [this] { _cameras.refresh(); });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    auto* emptyIcon = new QLabel;
    emptyIcon->setPixmap(
        LineIcons::icon(LineIcons::Symbol::CameraOff, AppTheme::textMuted, 40).pixmap(40, 40));
    _emptyPage = centred(emptyIcon, QStringLiteral("Chưa có camera nào"), QStringLiteral("emptyPage"));
    auto* pausedIcon = new QLabel;
    pausedIcon->setPixmap(LineIcons::icon(LineIcons::Symbol::Pause, AppTheme::textMuted, 40).pixmap(40, 40));
    _pausedPage = centred(pausedIcon, QStringLiteral("Cửa sổ đang thu nhỏ, live camera đã dừng"),
                          QStringLiteral("pausedPage"));
    // centred() returns pages without a parent; adding them to the stack gives them one. These
    // four stay in it, while the grid and solo views come and go.
    for (QWidget* page : {_loadingPage, _errorPage, _emptyPage, _pausedPage})
        _content->addWidget(page);
    column->addWidget(contentHost, 1);
    row->addLayout(column, 1);

    connect(_sidebar, &LiveSidebar::closeRequested, this, [this] { _sidebarSlide->setOpen(false); });
    connect(_sidebar, &LiveSidebar::playbackRequested, this, &LiveScreen::playbackRequested);
    connect(_sidebar, &LiveSidebar::newWindowRequested, this, &LiveScreen::newWindowRequested);
    _sidebar->setFurtherWindow(_options.furtherWindow);
    connect(_sidebar, &LiveSidebar::gridSizeChosen, this, &LiveScreen::setGridSize);
    // Ctrl+2 to Ctrl+6: the digit keys have consecutive codes, so Key_0 + 4 is Key_4. A size added
    // to gridSizes gets its key here as long as it is a single digit.
    for (int grid : gridSizes)
        connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + grid)), this),
                &QShortcut::activated, this, [this, grid] { setGridSize(grid); });
    connect(_sidebar, &LiveSidebar::cameraSelected, this, [this](qint64 id) {
        _selectedCameraId = id;
        refresh();
    });
    connect(_sidebar->viewsPanel(), &SavedViewsPanel::saveRequested, this, &LiveScreen::saveView);
    connect(_sidebar->viewsPanel(), &SavedViewsPanel::viewChosen, this, &LiveScreen::showView);
    connect(_sidebar->viewsPanel(), &SavedViewsPanel::removeRequested, this, &LiveScreen::removeView);
    connect(_sidebar, &LiveSidebar::cameraOpened, this, [this](qint64 id) {
        // The sidebar sends just an id, so the camera is looked up in the current list; an id no
        // longer there opens nothing.
        if (const VODCamera* camera = findCamera(_cameras.state().cameras, id))
            openSolo(*camera);
    });
    // The window's, like the grid keys: right after the screen comes no
    // widget of it has the focus, and the key must work then too.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this, [this] {
        // The search field is inside the sidebar, so the sidebar has to open before the field can
        // take the focus.
        setSidebarOpen(true);
        _sidebar->focusSearch();
    });
    connect(_sidebar, &LiveSidebar::updateRequested, this, &LiveScreen::updateRequested);
    connect(_sidebar, &LiveSidebar::logoutRequested, this, [this] { _logout(); });
    connect(&_auth, &AuthNotifier::changed, this, &LiveScreen::refresh);
    connect(&_cameras, &CamerasProvider::changed, this, &LiveScreen::refresh);
    connect(&_paused, &AppPausedProvider::changed, this, &LiveScreen::refresh);

    _context.window.window().addListener(this);
    // Signed in while the window was down (a restore during a minimise): no
    // cell may start before the pause is known.
    if (_context.window.window().isMinimized())
        _setWindowPaused(true);
    refresh();
}

LiveGrid* LiveScreen::grid() const {
    return _grid;
}

SoloView* LiveScreen::solo() const {
    return _solo;
}

LiveScreen::~LiveScreen() {
    // Pairs with addListener() in the constructor. Without it the window would go on calling a
    // screen that has been destroyed.
    _context.window.window().removeListener(this);
}

// Puts `child` in the middle of a new page, with an optional line of text below. The page takes
// over the child but has no parent itself, so the caller must place it in a layout.
QWidget* LiveScreen::centred(QWidget* child, const QString& text, const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    child->setParent(page);
    layout->addWidget(child, 0, Qt::AlignHCenter);
    if (!text.isEmpty()) {
        auto* label = new QLabel(text, page);
        label->setProperty("kind", QStringLiteral("secondary"));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addStretch(1);
    return page;
}

// Creates the title and page controls that refreshTopBar() later updates, so it has to run before
// the first refresh(). The menu button's handler reads _sidebarSlide when clicked, not while the
// bar is being built.
QWidget* LiveScreen::buildTopBar() {
    auto* bar =
        new ScreenTopBar(QStringLiteral("liveTopBar"), LineIcons::Symbol::Camera, QStringLiteral("liveTitle"),
                         *_context.container.appStatsProvider(), _context.window, this);
    connect(bar->menuButton(), &QToolButton::clicked, this, [this] { _sidebarSlide->toggle(); });
    _title = bar->title();

    _pageControls = new QWidget(bar);
    _pageControls->setObjectName(QStringLiteral("pageControls"));
    auto* pages = new QHBoxLayout(_pageControls);
    pages->setContentsMargins(8, 0, 8, 0);
    pages->setSpacing(2);
    _previousPage = ScreenTopBar::button(LineIcons::Symbol::ArrowLeft, QStringLiteral("Trang trước (PgUp)"),
                                         QStringLiteral("previousPage"), _pageControls);
    _pageIndicator = new QLabel(_pageControls);
    _pageIndicator->setObjectName(QStringLiteral("pageIndicator"));
    _pageIndicator->setStyleSheet(QStringLiteral("font-weight: 600; padding: 0 6px;"));
    _nextPage = ScreenTopBar::button(LineIcons::Symbol::ArrowRight, QStringLiteral("Trang sau (PgDown)"),
                                     QStringLiteral("nextPage"), _pageControls);
    connect(_previousPage, &QToolButton::clicked, this, [this] {
        // Steps from the page on screen, not from the stored one, which may lie past the end. With
        // 5 stored but 3 pages left, page index 2 is shown and this goes to 1; starting from 5
        // would give 4, which shows 2 again.
        setPage(_clampedPageFor(_currentPage, int(_cameras.state().cameras.size()), _gridSize) - 1);
    });
    connect(_nextPage, &QToolButton::clicked, this, [this] {
        setPage(_clampedPageFor(_currentPage, int(_cameras.state().cameras.size()), _gridSize) + 1);
    });
    // The keys press the buttons, so they do exactly what a click does and
    // nothing while the buttons are hidden (solo) or disabled (first, last).
    for (auto [key, button] :
         {std::pair{Qt::Key_PageUp, _previousPage}, std::pair{Qt::Key_PageDown, _nextPage}})
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, button, [this, button] {
            if (!_pageControls->isHidden() && button->isEnabled())
                button->click();
        });
    pages->addWidget(_previousPage);
    pages->addWidget(_pageIndicator);
    pages->addWidget(_nextPage);
    bar->addControls(_pageControls);
    return bar;
}

void LiveScreen::setSidebarOpen(bool open) {
    _sidebarSlide->setOpen(open);
}

// Sizes that are not offered are ignored. The cells of an arrangement fit one grid size, so a new
// size drops it and returns to the first page of the list. An open solo view stays, with the new
// grid behind it.
void LiveScreen::setGridSize(int grid) {
    if (!isGridSize(grid))
        return;
    _gridSize = grid;
    _currentPage = 0;
    _arrangement.reset();
    _shownView.reset();
    refresh();
}

// Leaves any arrangement for the paged list. The page is stored as given, and the places that use
// it clamp it to the pages there are.
void LiveScreen::setPage(int page) {
    _currentPage = page;
    _arrangement.reset();
    _shownView.reset();
    refresh();
}

// Saves the cells as they stand, be they a page of the list or an arrangement; in solo that is the
// grid behind it. An empty or blank name is refused with a message.
void LiveScreen::saveView(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        tell(QStringLiteral("Hãy nhập tên bố cục"), true);
        return;
    }
    SavedView view;
    view.name = trimmed;
    view.gridSize = _gridSize;
    view.cells = shownArrangement();
    // Stored before anything on screen changes, so a failed save leaves the cells and the typed
    // name as they were.
    if (!storeViews(SavedViews::withView(_views, view)))
        return;
    // What was a page of the list is now a fixed arrangement: later changes to the list no longer
    // move cameras between cells, and the page controls disappear.
    _arrangement = view.cells;
    _shownView = trimmed;
    _sidebar->viewsPanel()->clearName();
    tell(QStringLiteral("Đã lưu bố cục"), false);
    refresh();
}

// Size and cells have to be taken together, because the view's cells were laid out for its own
// grid size. A name that is not found changes nothing.
void LiveScreen::showView(const QString& name) {
    const auto found = std::find_if(_views.begin(), _views.end(),
                                    [&](const SavedView& v) { return SavedViews::sameName(v.name, name); });
    if (found == _views.end())
        return;
    _gridSize = found->gridSize;
    _currentPage = 0;
    _arrangement = found->cells;
    _shownView = found->name;
    // Solo has precedence in refreshContent(), so without this the chosen view would stay hidden
    // behind it.
    _soloCamera.reset();
    refresh();
}

void LiveScreen::removeView(const QString& name) {
    if (!storeViews(SavedViews::withoutView(_views, name)))
        return;
    if (_shownView && SavedViews::sameName(*_shownView, name))
        _shownView.reset(); // the cells stay as they are, under no name
    refresh();
}

// Writes the whole list for the signed-in user and server, and takes it into _views after the
// write succeeds, so memory and storage do not drift apart. An error is shown here, so callers
// just stop on false; with nobody signed in it returns false without a message.
bool LiveScreen::storeViews(const QList<SavedView>& views) {
    const AuthState& auth = _auth.state();
    if (!auth.user)
        return false;
    if (const std::optional<QString> error =
            _context.container.savedViews().save(auth.serverUrl, auth.user->id, views)) {
        tell(*error, true);
        return false;
    }
    _views = views;
    return true;
}

// Runs on each refresh but reads the store just when the user or the server has changed. Both are
// compared, since the same user id on another server has its own views.
void LiveScreen::loadViews() {
    const AuthState& auth = _auth.state();
    const std::optional<qint64> user = auth.user ? std::optional<qint64>(auth.user->id) : std::nullopt;
    if (user == _viewsUserId && auth.serverUrl == _viewsServer)
        return;
    // Remembered before loading, so a load that fails is not repeated, nor its message shown
    // again, on each refresh.
    _viewsUserId = user;
    _viewsServer = auth.serverUrl;
    _views.clear();
    _shownView.reset();
    if (!user)
        return;
    SavedViewsLoad loaded = _context.container.savedViews().load(auth.serverUrl, *user);
    _views = std::move(loaded.views);
    if (loaded.message)
        tell(*loaded.message, true);
}

void LiveScreen::tell(const QString& text, bool isError) {
    SnackBar::post(this, text, SnackBar::Options{isError, 4000, true});
}

// The first drop on a page of the list turns that page into an arrangement, which stays until a
// grid size, page or other view is chosen.
void LiveScreen::dropCamera(int index, qint64 cameraId) {
    _arrangement = withCameraAt(shownArrangement(), index, cameraId);
    refresh();
}

// The one answer to what the grid's cells hold: the arrangement if there is one, else the current
// page of the list. Drawing, saving and dropping all start from it, so they work on the same
// cells.
Arrangement LiveScreen::shownArrangement() const {
    if (_arrangement)
        return *_arrangement;
    const QList<VODCamera>& cameras = _cameras.state().cameras;
    return pageArrangement(cameras, _clampedPageFor(_currentPage, int(cameras.size()), _gridSize), _gridSize);
}

void LiveScreen::openSolo(const VODCamera& camera) {
    // Storing the camera is enough: refreshContent() makes the solo view, or hands the camera to
    // the one already open.
    _soloCamera = camera;
    refresh();
}

void LiveScreen::closeSolo() {
    _soloCamera.reset();
    refresh();
}

// Steps through the whole list, not just the cameras of the current page, and wraps at both ends.
// An empty list leaves the camera as it is.
void LiveScreen::stepSolo(bool next) {
    if (!_soloCamera)
        return;
    if (auto camera = neighbour(_cameras.state().cameras, _soloCamera->id, next))
        openSolo(*camera);
}

void LiveScreen::togglePtz() {
    // Held by the screen and not by the solo view, so the choice survives stepping to another
    // camera and leaving solo.
    _ptzOpen = !_ptzOpen;
    refresh();
}

// Brings everything shown into line with the current state and can be called at any time after
// construction. Views are loaded first, so the sidebar does not list the names of a previous user.
void LiveScreen::refresh() {
    loadViews();
    const CamerasState& cameras = _cameras.state();
    const AuthState& auth = _auth.state();
    _sidebar->setUser(auth.user ? auth.user->fullName : QString(), auth.serverUrl);
    _sidebar->setGridSize(_gridSize);
    QStringList viewNames;
    for (const SavedView& view : _views)
        viewNames << view.name;
    _sidebar->viewsPanel()->setViews(viewNames, _shownView);
    _sidebar->setCameras(cameras, _selectedCameraId);
    // While loading or after an error the count is 0, which hides the page controls.
    refreshTopBar(cameras.kind == CamerasState::Kind::Data ? int(cameras.cameras.size()) : 0);
    refreshContent();
}

void LiveScreen::refreshTopBar(int cameraCount) {
    _title->setText(QStringLiteral("Live Camera — ") +
                    (_soloCamera ? QStringLiteral("Solo") : QStringLiteral("%1×%1").arg(_gridSize)));
    // Pages belong to the list, so solo and arrangements have none. Hiding the controls also turns
    // off the PgUp and PgDown keys, which test for it.
    const bool paging = !_soloCamera && !_arrangement && cameraCount > 0;
    _pageControls->setVisible(paging);
    if (!paging)
        return;
    const int pages = _pageCountFor(cameraCount, _gridSize);
    const int page = _clampedPageFor(_currentPage, cameraCount, _gridSize);
    // Pages are counted from 0 but shown from 1: 20 cameras at grid 4 start at "1/2", with just
    // the next button enabled.
    _pageIndicator->setText(QStringLiteral("%1/%2").arg(page + 1).arg(pages));
    _previousPage->setEnabled(page > 0);
    _nextPage->setEnabled(page < pages - 1);
}

// Takes a view out of the stack and clears the pointer; does nothing if there is none.
template <typename View> void LiveScreen::dropView(QPointer<View>& view) {
    if (!view)
        return;
    // Later, not now: the change may come from an event inside the view.
    // Its streams stop now, though.
    DahuaCameraView::retireAllUnder(view);
    _content->removeWidget(view);
    view->hide();
    view->deleteLater();
    // The object lives on until the event loop deletes it, so the QPointer would not be null yet.
    // Clearing it here lets the next refresh build a new view and not reuse the one going away.
    view = nullptr;
}

void LiveScreen::dropViews() {
    dropView(_grid);
    dropView(_solo);
}

// The order of the checks is the precedence: loading, error, paused, solo, empty, grid. Each
// branch drops the views it does not show, since a view merely hidden in the stack would keep its
// streams.
void LiveScreen::refreshContent() {
    const CamerasState& state = _cameras.state();
    if (state.kind == CamerasState::Kind::Loading) {
        dropViews();
        _content->setCurrentWidget(_loadingPage);
        return;
    }
    if (state.kind == CamerasState::Kind::Error) {
        dropViews();
        _errorText->setText(QStringLiteral("Lỗi tải camera: ") + state.error);
        _content->setCurrentWidget(_errorPage);
        return;
    }
    // The views are dropped, not just covered. The solo camera, page and arrangement stay in their
    // fields, so the refresh after the pause builds the same picture again.
    if (_paused.value()) {
        dropViews();
        _content->setCurrentWidget(_pausedPage);
        return;
    }
    if (_soloCamera) {
        dropView(_grid);
        // Made once and reused while solo lasts, so stepping to another camera hands it to the
        // same view and the connections are not made twice.
        if (!_solo) {
            _solo = new SoloView(_cameraContext);
            connect(_solo, &SoloView::backRequested, this, &LiveScreen::closeSolo);
            connect(_solo, &SoloView::stepRequested, this, &LiveScreen::stepSolo);
            connect(_solo, &SoloView::ptzToggled, this, &LiveScreen::togglePtz);
            _content->addWidget(_solo);
        }
        // The second argument tells the view whether there is another camera to step to.
        _solo->setCamera(*_soloCamera, state.cameras.size() > 1);
        _solo->setPtzOpen(_ptzOpen);
        _content->setCurrentWidget(_solo);
        return;
    }
    dropView(_solo);
    // An arrangement is shown even when the list is empty: its cameras then appear as denied cells
    // and its other cells as empty ones.
    if (state.cameras.isEmpty() && !_arrangement) {
        dropView(_grid);
        _content->setCurrentWidget(_emptyPage);
        return;
    }
    // Reused across refreshes, because setCells() can keep running streams just in a grid that
    // already holds them.
    if (!_grid) {
        _grid = new LiveGrid(_cameraContext);
        connect(_grid, &LiveGrid::cameraOpened, this, &LiveScreen::openSolo);
        connect(_grid, &LiveGrid::cameraDropped, this, &LiveScreen::dropCamera);
        _content->addWidget(_grid);
    }
    _grid->setCells(arrangedCells(state.cameras, shownArrangement()), _gridSize);
    _content->setCurrentWidget(_grid);
}

// Stops or resumes this window's cells, then updates the pause flag and reports the change.
void LiveScreen::_setWindowPaused(bool paused) {
    // Only this window's cells: another window may be showing its own.
    if (paused)
        DahuaCameraView::pauseAllUnder(this);
    else
        DahuaCameraView::resumeAllUnder(this);
    // Tested after the cells are handled, because the flag may be the container's and already set
    // by another window; this window's cells must follow even then. The report is sent just when
    // the flag really changes.
    if (_paused.value() == paused)
        return;
    // The flag's change signal is connected to refresh(), which swaps the views for the paused
    // page or builds them again.
    _paused.set(paused);
    // Reporting is optional; the pause itself is complete by this point.
    if (!_cameraContext.report)
        return;
    LogReport report;
    report.category = QStringLiteral("lifecycle");
    report.action =
        paused ? QStringLiteral("desktop_window_minimized") : QStringLiteral("desktop_window_restored");
    report.message = paused ? QStringLiteral("Desktop live window minimized - stop live camera streams")
                            : QStringLiteral("Desktop live window restored - allow live camera streams");
    report.metadata = QJsonObject{{QStringLiteral("screen"), QStringLiteral("live")}};
    _cameraContext.report(std::move(report));
}

void LiveScreen::onWindowMinimize() {
    _setWindowPaused(true);
}

void LiveScreen::onWindowRestore() {
    _setWindowPaused(false);
    _context.window.restore();
}

// Lifts a pause that is still set when the window gets the focus, so the cameras return even if no
// restore call came first. Otherwise a focus change does nothing.
void LiveScreen::onWindowFocus() {
    if (_paused.value())
        _setWindowPaused(false);
}

// The caller drops the returned task, and the coroutine runs on by itself. Nothing of the screen
// is used after the co_await, which matters because signing out may take the screen away before it
// resumes.
QCoro::Task<> LiveScreen::_logout() {
    co_await _auth.logout();
}
