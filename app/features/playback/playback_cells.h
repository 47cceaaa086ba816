#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class ElidedLabel;
class PlaybackGroup;
class PlaybackSession;
class PlaybackVideo;
class QFrame;
class QGridLayout;
class QLabel;
class QToolButton;

// The cameras a PlaybackGroup plays, in a 2x2 grid: each cell has the
// camera's name, its own export progress, a close button and its picture
// with whatever stands in its place (connecting, its own error, the end).
// A click gives a cell the focus (snapshots are of it); a double-click lets
// it fill the grid while the others play on hidden, and another one brings
// the 2x2 back. Each cell's pictures are asked for at the size it shows.
class PlaybackCells final : public QWidget {
    Q_OBJECT
public:
    explicit PlaybackCells(PlaybackGroup& group, QWidget* parent = nullptr);
    ~PlaybackCells() override;

    int count() const { return int(_views.size()); }
    QWidget* cellAt(int index) const;
    PlaybackVideo* videoAt(int index) const;
    // The cell that fills the grid; -1 while all show.
    int filledCell() const;
    // The focused cell's picture back at 1x; the 0 key.
    void resetFocusedZoom();

Q_SIGNALS:
    // The cell's close button: the screen decides what stays.
    void closeRequested(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct View {
        QPointer<PlaybackSession> session;
        QFrame* frame = nullptr;
        QWidget* header = nullptr;
        ElidedLabel* name = nullptr;
        QLabel* progress = nullptr;
        QToolButton* close = nullptr;
        PlaybackVideo* video = nullptr;
    };

    void _syncCells();
    View _makeView(PlaybackSession* session);
    void _follow(const View& view);
    void _refreshView(const View& view);
    void _place();
    void _showFocus();
    int _indexOfWidget(const QObject* watched) const;
    void _toggleFill(int index);

    PlaybackGroup& _group;
    QGridLayout* _grid;
    std::vector<View> _views; // in the group's order
    std::vector<QLabel*> _emptySlots;
    QPointer<PlaybackSession> _filled;
};
