#pragma once

#include "core/models/vod_camera.h"
#include "core/storage/saved_views.h"
#include "features/camera/camera_context.h"
#include "live_layout.h"
#include "platform/window_manager.h"
#include "screen_context.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppPausedProvider;
class AuthNotifier;
class CamerasProvider;
class LiveGrid;
class LiveSidebar;
class QLabel;
class SidebarSlide;
class QStackedLayout;
class QToolButton;
class SoloView;

// The signed-in user's main screen: the cameras as live video in a paged
// grid or one at a time, the sidebar, and the top bar with the status strip.
// All live video stops while the window is minimised.
class LiveScreen final : public QWidget, public WindowListener {
    Q_OBJECT
public:
    struct Options {
        // A further live window has a paused flag of its own, and none of the
        // main window's ways to playback, updates or more windows.
        AppPausedProvider* paused = nullptr;
        bool furtherWindow = false;
    };

    LiveScreen(ScreenContext context, CameraContext cameras, QWidget* parent = nullptr);
    LiveScreen(ScreenContext context, CameraContext cameras, Options options, QWidget* parent = nullptr);
    ~LiveScreen() override;

    void onWindowFocus() override;
    void onWindowMinimize() override;
    void onWindowRestore() override;

    int gridSize() const { return _gridSize; }
    int currentPage() const { return _currentPage; }
    const std::optional<VODCamera>& soloCamera() const { return _soloCamera; }
    // The cells as the user arranged them (a dropped camera, a saved view);
    // none while the grid shows pages of the list.
    const std::optional<LiveLayout::Arrangement>& arrangement() const { return _arrangement; }
    bool isPtzOpen() const { return _ptzOpen; }
    LiveGrid* grid() const;
    SoloView* solo() const;

    void setGridSize(int grid);
    void setPage(int page);
    // The operator's saved views of this server: the grid as it is kept
    // under a name, shown again, or given up.
    const QList<SavedView>& savedViews() const { return _views; }
    const std::optional<QString>& shownView() const { return _shownView; }
    void saveView(const QString& name);
    void showView(const QString& name);
    void removeView(const QString& name);
    // Shows `cameraId` in cell `index` of what the grid shows now.
    void dropCamera(int index, qint64 cameraId);
    void openSolo(const VODCamera& camera);
    void closeSolo();
    void stepSolo(bool next);
    void togglePtz();
    void setSidebarOpen(bool open);

Q_SIGNALS:
    void playbackRequested();
    // The sidebar entry "Cập nhật ứng dụng": the update gate answers it.
    void updateRequested();
    void newWindowRequested();

private:
    void _setWindowPaused(bool paused);
    QCoro::Task<> _logout();
    QWidget* buildTopBar();
    QWidget* centred(QWidget* child, const QString& text, const QString& name);
    void refresh();
    void refreshTopBar(int cameraCount);
    void refreshContent();
    void loadViews();
    bool storeViews(const QList<SavedView>& views);
    void tell(const QString& text, bool isError);
    // What the grid shows: the arrangement, or the clamped page of the list.
    LiveLayout::Arrangement shownArrangement() const;
    void dropViews();
    template <typename View> void dropView(QPointer<View>& view);

    ScreenContext _context;
    CameraContext _cameraContext;
    AuthNotifier& _auth;
    CamerasProvider& _cameras;
    AppPausedProvider& _paused;

    Options _options;
    int _gridSize = 4;
    int _currentPage = 0;
    std::optional<LiveLayout::Arrangement> _arrangement;
    QList<SavedView> _views;
    std::optional<QString> _shownView;  // the saved view the arrangement came from
    std::optional<qint64> _viewsUserId; // whose views `_views` are
    QString _viewsServer;
    std::optional<qint64> _selectedCameraId;
    std::optional<VODCamera> _soloCamera;
    bool _ptzOpen = false;

    LiveSidebar* _sidebar;
    SidebarSlide* _sidebarSlide;
    QLabel* _title;
    QWidget* _pageControls;
    QToolButton* _previousPage;
    QLabel* _pageIndicator;
    QToolButton* _nextPage;
    QStackedLayout* _content;
    QWidget* _loadingPage;
    QWidget* _errorPage;
    QLabel* _errorText;
    QWidget* _emptyPage;
    QWidget* _pausedPage;
    QPointer<LiveGrid> _grid;
    QPointer<SoloView> _solo;
};
