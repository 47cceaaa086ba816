#pragma once

#include <QLabel>

#include <initializer_list>

// "Mất hình N s" over a picture that has not changed for a while; hidden at 0.
class StaleBadge final : public QLabel {
    Q_OBJECT
public:
    explicit StaleBadge(QWidget* parent);
    void setSeconds(int seconds);
};

namespace PictureBadges {
// Lines up the visible badges side by side, centred across `host`, `top`
// pixels from its top edge, above everything else in it.
void place(QWidget* host, int top, std::initializer_list<QWidget*> badges);
} // namespace PictureBadges
