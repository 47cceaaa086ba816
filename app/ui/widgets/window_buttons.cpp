/*
 * Lays out two tool buttons that pass their clicks on to the window routines, with an optional
 * hook run before closing. The routines are held by reference and must outlive this widget.
 */
#include "window_buttons.h"

#include "platform/window_routines.h"

#include <QHBoxLayout>
#include <QToolButton>

WindowButtons::WindowButtons(WindowRoutines& window, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* minimize = new QToolButton(this);
    minimize->setObjectName(QStringLiteral("minimizeButton"));
    minimize->setText(QStringLiteral("—"));
    minimize->setToolTip(QStringLiteral("Thu nhỏ"));
    minimize->setCursor(Qt::PointingHandCursor);
    connect(minimize, &QToolButton::clicked, this, [&window] { window.minimize(); });

    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Đóng"));
    close->setCursor(Qt::PointingHandCursor);
    // _beforeClose is read at the click, so it may be set after construction. The test matters
    // because calling an empty std::function throws.
    connect(close, &QToolButton::clicked, this, [this, &window] {
        if (_beforeClose)
            _beforeClose();
        window.close();
    });

    layout->addWidget(minimize);
    layout->addWidget(close);
}
