#pragma once

#include <QWidget>

class ElidedLabel;
class PlaybackTransport;
class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class TimelineBar;

// The bar under the playback picture: pause, the position, the timeline, the
// end, the speeds, the export's progress or the last saved file, snapshot and
// export. Present only while there is something played; shows what the
// transport says (one camera's playback, or several played together) and
// hands the operator's presses to it.
class PlaybackControls final : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackControls(PlaybackTransport& transport, QWidget* parent = nullptr);

    // What the bar shows and drives from now on.
    void setTransport(PlaybackTransport& transport);
    void refresh();
    // Space: the pause button, when it can be pressed.
    void clickPause();

private:
    // "HH:mm:ss", as the position and the end show.
    static QString _fmtTime(const QDateTime& time);

    PlaybackTransport* _transport;
    QToolButton* _pause;
    QLabel* _position;
    TimelineBar* _timeline;
    QLabel* _end;
    QList<QPushButton*> _speedButtons;
    QLabel* _exportProgress;
    QFrame* _savedChip;
    ElidedLabel* _savedLabel;
    QToolButton* _snapshotButton;
    QToolButton* _exportButton;
};
