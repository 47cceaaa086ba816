/*
 * Builds a small modal question whose answer is the QDialog result: the allow button accepts, the
 * skip button rejects, and Escape rejects too, so a caller only has to compare the value with
 * QDialog::Accepted.
 */
#include "location_consent_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LocationConsentDialog::LocationConsentDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("LocationConsentDialog"));
    setModal(true);
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this dialog, so the border stays off the labels and buttons inside; it
    // matches only because the object name is set above.
    setStyleSheet(
        QStringLiteral("QDialog#LocationConsentDialog { border: 1px solid #1E3054; border-radius: 16px; }"));
    setFixedWidth(400);

    auto* title = new QLabel(QStringLiteral("Xác nhận vị trí đăng nhập"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    auto* text =
        new QLabel(QStringLiteral("Cho phép ứng dụng lấy GPS để ghi nhận vị trí đăng nhập desktop."), this);
    text->setWordWrap(true);
    text->setProperty("kind", QStringLiteral("secondary"));

    auto* skip = new QPushButton(QStringLiteral("Bỏ qua"), this);
    skip->setObjectName(QStringLiteral("skipButton"));
    skip->setProperty("kind", QStringLiteral("text"));
    auto* allow = new QPushButton(QStringLiteral("Cho phép"), this);
    allow->setObjectName(QStringLiteral("allowButton"));
    allow->setProperty("kind", QStringLiteral("text"));
    // Enter answers yes unless the skip button has the focus, since a focused button in a dialog
    // takes Enter itself.
    allow->setDefault(true);
    connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(allow, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(skip);
    buttons->addWidget(allow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addLayout(buttons);
}
