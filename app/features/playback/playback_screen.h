#pragma once

#include "core/util/user_message.h"
#include "features/camera/camera_context.h"
#include "screen_context.h"

#include <QWidget>

class AuthNotifier;
class CamerasProvider;
class PlaybackCells;
class PlaybackControls;
class PlaybackGroup;
class PlaybackSession;
class PlaybackTransport;
class PlaybackSidebar;
class PlaybackVideo;
class QLabel;
class QStackedWidget;
class SidebarSlide;

// Plays back one camera's recording over a chosen day and time range: the
// sidebar with the pickers, the picture, and the controls under it, all
// showing one PlaybackSession, which does the playing.
// "Thêm camera" turns it into several cameras played together: a
// PlaybackGroup in a 2x2 grid of cells, the first of them the camera that
// was shown, going on from where it was. The controls then drive the group.
// Closing cells down to one makes it a single camera's playback again, from
// the group's time.
// Keys: Space pauses and resumes, Left / Right seek 10 s, [ and ] change the
// speed, 0 undoes the digital zoom, Ctrl+F opens the sidebar at the camera
// search.
class PlaybackScreen final : public QWidget {
    Q_OBJECT
public:
    PlaybackScreen(ScreenContext context, CameraContext cameras, QWidget* parent = nullptr);
    ~PlaybackScreen() override;

    PlaybackSession& session() const { return *_session; }
    // Several cameras played together; null while one camera is.
    PlaybackGroup* group() const { return _group; }
    PlaybackCells* cells() const { return _cells; }

Q_SIGNALS:
    void liveRequested();
    // The sidebar's "Cập nhật ứng dụng", answered by the update feature.
    void updateRequested();

private:
    QWidget* buildTopBar();
    void addShortcuts();
    void refresh();
    void openDatePicker();
    void openTimePicker(bool start);
    void _showSnack(const UserMessage& message);
    // What the controls and the keys drive: the group while there is one.
    PlaybackTransport& _transport() const;
    void _addCamera(qint64 id);
    void _startGroup();
    void _closeCell(int index);
    void _endGroup();
    void _setDate(QDate date);
    void _setTime(bool start, QTime time);
    void _play();
    void _stop();
    void _dispose();

    ScreenContext _context;
    CameraContext _cameraContext;
    AuthNotifier& _auth;
    CamerasProvider& _cameras;
    PlaybackSession* _session;
    PlaybackGroup* _group = nullptr;

    PlaybackSidebar* _sidebar;
    SidebarSlide* _sidebarSlide;
    QLabel* _title;
    QStackedWidget* _pictures;
    PlaybackVideo* _video;
    PlaybackCells* _cells = nullptr;
    PlaybackControls* _controls;
};
