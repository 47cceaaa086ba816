#pragma once

#include "core/models/vod_camera.h"
#include "features/camera/camera_context.h"

#include <QPointer>
#include <QWidget>

class BottomShade;
class ElidedLabel;
class PTZOverlay;
class QLabel;
class QToolButton;
class SdkCameraCell;

// One camera filling the content area: its live cell with captions, a back
// button, the PTZ toggle and panel, and previous / next when the list has
// more than one camera. Escape goes back to the grid. While the PTZ panel is
// open the arrow keys and + / − move the camera as long as they are held
// and 1 to 6 go to presets; 0 undoes the digital zoom and Ctrl+S saves a
// snapshot of the picture.
class SoloView final : public QWidget {
    Q_OBJECT
public:
    SoloView(CameraContext context, QWidget* parent = nullptr);

    // Another camera gets a new cell; the PTZ panel, if open, follows it.
    void setCamera(const VODCamera& camera, bool canStep);
    void setPtzOpen(bool open);

    const VODCamera& camera() const { return _camera; }
    SdkCameraCell* cell() const { return _cell; }
    PTZOverlay* ptz() const;

Q_SIGNALS:
    void backRequested();
    void stepRequested(bool next);
    void ptzToggled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Saves the picture on screen as a PNG snapshot and says where it went.
    void _takeSnapshot();
    void layoutOverlays();

    CameraContext _context;
    VODCamera _camera;
    bool _hasCamera = false;
    SdkCameraCell* _cell = nullptr;
    BottomShade* _bottom;
    ElidedLabel* _name;
    ElidedLabel* _details;
    QToolButton* _back;
    QToolButton* _ptzToggle;
    QToolButton* _previous;
    QToolButton* _next;
    QToolButton* _snapshot;
    QPointer<PTZOverlay> _ptz;
};
