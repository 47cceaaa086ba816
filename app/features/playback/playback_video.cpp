#include "playback_video.h"

#include "core/sdk/dahua_playback_controller.h"
#include "core/theme/app_theme.h"
#include "core/widgets/line_icons.h"
#include "core/widgets/progress_spinner.h"

#include <QPainter>

PlaybackVideo::PlaybackVideo(QWidget* parent)
    : QWidget(parent)
    , _spinner(new ProgressSpinner(36, this)) {
    setObjectName(QStringLiteral("playbackVideo"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    showController(nullptr);
}

void PlaybackVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _spinner->move((width() - _spinner->width()) / 2, height() / 2 - 44);
    Q_EMIT resized();
}

void PlaybackVideo::showController(const DahuaPlaybackController* controller) {
    _controller = controller;
    using LineIcons::Symbol;
    if (!controller) {
        _caption = QStringLiteral("Chọn camera và thời gian để xem lại");
        _symbol = int(Symbol::Camera);
    } else if (controller->isLoading()) {
        _caption = QStringLiteral("Đang kết nối NVR...");
        _symbol = -1;
    } else if (controller->error()) {
        _caption = *controller->error();
        _symbol = int(Symbol::Error);
    } else if (controller->isFinished() && controller->image().isNull()) {
        _caption = QStringLiteral("Đã phát xong video");
        _symbol = int(Symbol::Check);
    } else if (controller->image().isNull()) {
        _caption = QStringLiteral("Đang tải video...");
        _symbol = 0;
    } else {
        _caption = controller->isFinished() ? QStringLiteral("Đã phát xong") : QString();
        _symbol = 0;
    }
    _spinner->setVisible(_symbol == -1);
    setAccessibleName(_caption);
    update();
}

void PlaybackVideo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const bool picture =
        _controller && !_controller->isLoading() && !_controller->error() && !_controller->image().isNull();
    if (picture) {
        const QImage& image = _controller->image();
        const QSizeF size = QSizeF(image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, image);
        if (!_controller->isFinished())
            return;
        p.fillRect(rect(), QColor(0, 0, 0, 150));
    }
    p.setPen(picture ? AppTheme::textPrimary : AppTheme::textSecondary);
    QFont font = p.font();
    font.setPixelSize(picture ? 18 : 14);
    font.setBold(picture);
    p.setFont(font);
    QRect textRect = rect();
    if (_symbol > 0 || _symbol == -1) {
        const QRect iconRect(width() / 2 - 20, height() / 2 - 48, 40, 40);
        if (_symbol > 0)
            p.drawPixmap(iconRect,
                         LineIcons::icon(LineIcons::Symbol(_symbol),
                                         _symbol == int(LineIcons::Symbol::Error) ? AppTheme::error
                                                                                  : AppTheme::textMuted,
                                         40)
                             .pixmap(40, 40));
        textRect = QRect(0, height() / 2, width(), 40);
    }
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, _caption);
}
