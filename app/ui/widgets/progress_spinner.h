/*
 * Declares a fixed-size widget that animates only between its show and hide events, so a hidden
 * spinner costs no timer ticks; colour and stroke can change at any time.
 */
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate circular progress indicator.
class ProgressSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 36, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    void setStrokeWidth(qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer _timer;
    int _angle = 0;
    QColor _color;
    qreal _stroke = 3.5;
};
