#pragma once

#include "core/util/user_message.h"
#include "features/camera/camera_context.h"
#include "screen_context.h"

#include <QWidget>

class AuthNotifier;
class CamerasProvider;
class PlaybackControls;
class PlaybackSession;
class PlaybackSidebar;
class PlaybackVideo;
class QLabel;
class SidebarSlide;

// Plays back one camera's recording over a chosen day and time range: the
// sidebar with the pickers, the picture, and the controls under it, all
// showing one PlaybackSession, which does the playing.
// Keys: Space pauses and resumes, Left / Right seek 10 s, [ and ] change the
// speed, 0 undoes the digital zoom, Ctrl+F opens the sidebar at the camera
// search.
class PlaybackScreen final : public QWidget {
    Q_OBJECT
public:
    PlaybackScreen(ScreenContext context, CameraContext cameras, QWidget* parent = nullptr);
    ~PlaybackScreen() override;

    PlaybackSession& session() const { return *_session; }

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

    ScreenContext _context;
    AuthNotifier& _auth;
    CamerasProvider& _cameras;
    PlaybackSession* _session;

    PlaybackSidebar* _sidebar;
    SidebarSlide* _sidebarSlide;
    QLabel* _title;
    PlaybackVideo* _video;
    PlaybackControls* _controls;
};
