#pragma once

#include "ui/widgets/line_icons.h"

#include <QWidget>

class AppStatsNotifier;
class QHBoxLayout;
class QLabel;
class QToolButton;
class WindowButtons;
class WindowRoutines;

// The bar across the top of a signed-in screen: the menu button, the
// screen's icon and title, room for the screen's own controls, the status
// strip (fed by `stats`) and the window buttons.
class ScreenTopBar final : public QWidget {
    Q_OBJECT
public:
    ScreenTopBar(const QString& name, LineIcons::Symbol icon, const QString& titleName,
                 AppStatsNotifier& stats, WindowRoutines& window, QWidget* parent);

    // An icon button in the bar's style.
    static QToolButton* button(LineIcons::Symbol symbol, const QString& tooltip, const QString& name,
                               QWidget* parent);

    QToolButton* menuButton() const { return _menu; }
    QLabel* title() const { return _title; }
    WindowButtons* windowButtons() const { return _windowButtons; }
    // Placed after the title.
    void addControls(QWidget* controls);

private:
    QHBoxLayout* _layout;
    QToolButton* _menu;
    QLabel* _title;
    WindowButtons* _windowButtons;
};
