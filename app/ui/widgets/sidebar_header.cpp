/*
 * Builds a fixed-height header whose labels and button lie over a gradient painted by the widget
 * itself. The close button only emits closeRequested; hiding or sliding the sidebar is left to
 * whoever connects to it. The user line stays empty until a name is set.
 */
#include "sidebar_header.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/app_logo_badge.h"
#include "ui/widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

SidebarHeader::SidebarHeader(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(108);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 8, 12);
    auto* top = new QHBoxLayout;
    top->addWidget(new AppLogoBadge(this));
    // Takes the spare width, which keeps the logo at the left and the close button at the right.
    top->addStretch(1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("sidebarClose"));
    close->setIcon(LineIcons::icon(LineIcons::Symbol::Close, Qt::white, 16));
    close->setStyleSheet(QStringLiteral("QToolButton { background: transparent; }"));
    connect(close, &QToolButton::clicked, this, &SidebarHeader::closeRequested);
    top->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(top);
    auto* title = new QLabel(QStringLiteral("VOD OSKAV"), this);
    title->setStyleSheet(
        QStringLiteral("color: white; font-size: 16px; font-weight: 700; background: transparent;"));
    _userName = new QLabel(this);
    _userName->setObjectName(QStringLiteral("sidebarUser"));
    _userName->setTextFormat(Qt::PlainText); // the server's name for the user
    _userName->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, 0.85); font-size: 12px; background: transparent;"));
    layout->addWidget(title);
    layout->addWidget(_userName);
}

void SidebarHeader::setUserName(const QString& fullName) {
    _userName->setText(fullName);
}

// Children are painted after their parent, so the labels and button come out on top. The gradient
// runs corner to corner of the current rect and so follows a change of width.
void SidebarHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, AppTheme::gradientStart);
    gradient.setColorAt(1, AppTheme::secondary);
    painter.fillRect(rect(), gradient);
}
