#include "update_prompt.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/gradient_button.h"
#include "ui/widgets/line_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

UpdatePrompt::UpdatePrompt(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("updatePrompt"));
    // Clicks, wheels and drags end here; nothing underneath sees them.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    _card = new QFrame(this);
    _card->setObjectName(QStringLiteral("updateCard"));
    _card->setProperty("kind", QStringLiteral("card"));
    outer->addWidget(_card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(12);
    auto* icon = new QLabel(_card);
    icon->setPixmap(LineIcons::icon(LineIcons::Symbol::Download, AppTheme::update, 44).pixmap(44, 44));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    _title = new QLabel(_card);
    _title->setObjectName(QStringLiteral("updateTitle"));
    _title->setAlignment(Qt::AlignCenter);
    _title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(_title);
    _message = new QLabel(_card);
    _message->setObjectName(QStringLiteral("updateMessage"));
    _message->setTextFormat(Qt::PlainText);
    _message->setProperty("kind", QStringLiteral("secondary"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    column->addWidget(_message);
    _versions = new QLabel(_card);
    _versions->setObjectName(QStringLiteral("updateVersions"));
    _versions->setAlignment(Qt::AlignCenter);
    _versions->setTextFormat(Qt::PlainText);
    column->addWidget(_versions);
    _error = new QLabel(_card);
    _error->setObjectName(QStringLiteral("updateError"));
    _error->setTextFormat(Qt::PlainText);
    _error->setProperty("kind", QStringLiteral("error"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    column->addWidget(_error);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _later = new QPushButton(QStringLiteral("Để sau"), _card);
    _later->setObjectName(QStringLiteral("updateLater"));
    _later->setProperty("kind", QStringLiteral("outlined"));
    _later->setMinimumHeight(46);
    _install = new GradientButton(QString(), _card);
    _install->setObjectName(QStringLiteral("updateInstall"));
    _install->setLabelPointSize(12);
    _install->setMinimumHeight(46);
    _install->setIcon(LineIcons::icon(LineIcons::Symbol::Download, Qt::white, 18));
    _install->setIconSize(QSize(18, 18));
    buttons->addWidget(_later, 1);
    buttons->addWidget(_install, 1);
    column->addSpacing(4);
    column->addLayout(buttons);

    connect(_later, &QPushButton::clicked, this, &UpdatePrompt::dismissRequested);
    connect(_install, &QPushButton::clicked, this, &UpdatePrompt::installRequested);
}

void UpdatePrompt::present(const View& view) {
    _view = view;
    const bool noMessage = view.info.message.isEmpty();
    if (view.required) {
        _title->setText(QStringLiteral("Cần cập nhật ứng dụng"));
        _message->setText(noMessage
                              ? QStringLiteral("Có phiên bản mới, vui lòng cập nhật ứng dụng để tiếp tục.")
                              : view.info.message);
        _install->setText(QStringLiteral("Cập nhật ngay"));
    } else {
        _title->setText(QStringLiteral("Có bản cập nhật mới"));
        _message->setText(noMessage
                              ? QStringLiteral("Có phiên bản mới, bạn có thể cập nhật để dùng bản mới nhất.")
                              : view.info.message);
        _install->setText(QStringLiteral("Cập nhật"));
    }
    _versions->setText(QStringLiteral("Phiên bản hiện tại: ") + view.info.currentVersion + QLatin1Char('\n') +
                       QStringLiteral("Phiên bản mới: ") + view.info.latestVersion);
    _error->setText(view.error);
    _error->setVisible(!view.error.isEmpty());
    // Putting off stays possible while the download runs: it stops it.
    _later->setVisible(!view.required);
    _install->setEnabled(!view.opening);
    _install->setBusy(view.opening, QStringLiteral("Đang tải..."));
    show();
    raise();
    setFocus();
    update();
}

// Leaves 16 pixels on each side in a narrow window: a width of 360 gives a card of 328, while 500
// would allow 468 and is capped at 420.
void UpdatePrompt::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As wide as allowed, narrower only when the window is.
    _card->setFixedWidth(qMin(cardMaxWidth, width() - 32));
}

// Paints only the backdrop; child widgets are drawn after their parent, so the card stays
// undimmed.
void UpdatePrompt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor dim(Qt::black);
    dim.setAlphaF(_view.required ? requiredDim : optionalDim);
    painter.fillRect(rect(), dim);
}
