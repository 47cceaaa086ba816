#pragma once

#include <QPixmap>
#include <QWidget>

// The application icon on a rounded, translucent white square; heads the sidebars.
class AppLogoBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr int size = 40;
    static constexpr int radius = 12;

    explicit AppLogoBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap _icon;
};
