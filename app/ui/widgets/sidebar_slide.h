#pragma once

#include <QObject>

class QVariantAnimation;
class QWidget;

// Opens and closes a screen's sidebar by animating its fixed width, so the
// layout can neither squeeze it to its contents nor stretch it.
class SidebarSlide final : public QObject {
    Q_OBJECT
public:
    SidebarSlide(QWidget* sidebar, int openWidth, bool open);

    bool isOpen() const { return _open; }
    void setOpen(bool open);
    void toggle() { setOpen(!_open); }

private:
    QWidget* _sidebar;
    int _openWidth;
    bool _open;
    QVariantAnimation* _animation;
};
