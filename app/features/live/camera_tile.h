#pragma once

#include "core/models/vod_camera.h"
#include "features/camera/camera_context.h"

#include <QFrame>
#include <QImage>

class CachedLabel;
class ElidedLabel;
class SdkCameraCell;

// One camera of the grid: its live cell in a black box with a thin border,
// the name and channel along the bottom and the site at the top-left. The
// captions let every click through to the cell. A click or Tab gives it the
// focus; a double-click or Enter opens it alone on screen.
class CameraTile final : public QFrame {
    Q_OBJECT
public:
    CameraTile(VODCamera camera, int startDelayMs, CameraContext context, QWidget* parent = nullptr);

    // Same camera: the captions follow the record, the stream runs on.
    void setCamera(const VODCamera& camera);
    const VODCamera& camera() const { return _camera; }
    SdkCameraCell* cell() const { return _cell; }

Q_SIGNALS:
    void openRequested(const VODCamera& camera);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    VODCamera _camera;
    SdkCameraCell* _cell;
    QWidget* _bottom;
    ElidedLabel* _name;
    CachedLabel* _channel;
    CachedLabel* _store;
};

// The gradient from transparent to black behind captions at the bottom.
class BottomShade final : public QWidget {
public:
    BottomShade(double opacity, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _opacity;
    QImage _shade; // the gradient at the current size
};
