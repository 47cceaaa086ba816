#pragma once

#include <QWidget>

// The playback timeline: a thin track, the progress up to `ratio` and a
// round knob there. A tap (on release) anywhere asks for a seek to that
// fraction of the range; dragging does nothing.
class TimelineBar final : public QWidget {
    Q_OBJECT
public:
    explicit TimelineBar(QWidget* parent = nullptr);

    void setProgress(double ratio, bool finished);
    double ratio() const { return _ratio; }

    static constexpr int barHeight = 26;

Q_SIGNALS:
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double _ratio = 0;
    bool _finished = false;
    bool _pressed = false;
};
