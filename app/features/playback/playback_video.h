#pragma once

#include <QWidget>

class DahuaPlaybackController;
class ProgressSpinner;

// The playback picture, letterboxed, or what stands in its place: the hint
// before anything is chosen, connecting, the error, "no picture yet", and
// the finished veil.
class PlaybackVideo final : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackVideo(QWidget* parent = nullptr);

    // Null for "nothing chosen yet".
    void showController(const DahuaPlaybackController* controller);
    // What the area says, for tests and the accessibility name.
    const QString& caption() const { return _caption; }

Q_SIGNALS:
    // The area changed size; pictures should be built for the new one.
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    const DahuaPlaybackController* _controller = nullptr;
    QString _caption;
    int _symbol = 0;
    ProgressSpinner* _spinner;
};
