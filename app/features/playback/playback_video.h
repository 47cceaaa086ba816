#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class DahuaPlaybackController;
class PictureZoom;
class ProgressSpinner;
class StaleBadge;

// The playback picture, letterboxed, or what stands in its place: the hint
// before anything is chosen, connecting, the error, "no picture yet", and
// the finished veil. The picture can be zoomed digitally, and one that
// stopped changing while playing says for how long.
class PlaybackVideo final : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackVideo(QWidget* parent = nullptr);

    // Null for "nothing chosen yet". From then on the video follows the
    // controller: it repaints on each picture and says again what the state
    // is on each change of it.
    void showController(const DahuaPlaybackController* controller);
    // What stands in the picture's place while there is no controller: a
    // start on its way, or why the last one failed; the hint otherwise.
    void showWithoutController(bool starting, const std::optional<QString>& failure);
    // What the area says, for tests and the accessibility name.
    const QString& caption() const { return _caption; }
    PictureZoom* zoom() const { return _zoom; }
    StaleBadge* staleBadge() const { return _staleBadge; }
    // The size pictures are wanted at; empty when zoomed in: the stream's own.
    QSize pictureBox() const;

Q_SIGNALS:
    // `pictureBox` changed: a resize, or zooming in or back to 1×.
    void pictureBoxChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showState();
    bool showsPicture() const;
    QRectF pictureRect() const;
    void placeBadges();

    // Guarded: a controller made where a deleted one was is another one.
    QPointer<const DahuaPlaybackController> _controller;
    QMetaObject::Connection _pictureFollowed;
    QMetaObject::Connection _stateFollowed;
    QString _caption;
    bool _starting = false;
    std::optional<QString> _failure;
    int _symbol = 0;
    ProgressSpinner* _spinner;
    StaleBadge* _staleBadge;
    PictureZoom* _zoom;
};
