/*
 * Paints the playback picture, or a caption with an icon or spinner where there is none. A
 * controller is followed through two connections: a new picture only repaints, while a change of
 * state runs showState, which settles _caption and _symbol for paintEvent to draw. pictureRect is
 * the common measure for drawing, zoom and badges, and is empty whenever showsPicture says no.
 */
#include "playback_video.h"

#include "core/video/dahua_playback_controller.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_badges.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/progress_spinner.h"

#include <QPainter>
#include <QToolButton>

// The zoom gets pictureRect as a function, not a value, because the rectangle changes with each
// resize and picture size.
PlaybackVideo::PlaybackVideo(QWidget* parent)
    : QWidget(parent)
    , _spinner(new ProgressSpinner(36, this))
    , _staleBadge(new StaleBadge(this))
    , _zoom(new PictureZoom(this, [this] { return pictureRect(); })) {
    setObjectName(QStringLiteral("playbackVideo"));
    // Tells Qt not to clear the background first, so paintEvent has to cover the whole area, which
    // its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(_zoom, &PictureZoom::changed, this, [this] {
        placeBadges();
        update();
    });
    connect(_zoom, &PictureZoom::zoomedChanged, this, &PlaybackVideo::pictureBoxChanged);
    // _controller is null already, so this connects nothing and just puts up the opening hint.
    showController(nullptr);
}

void PlaybackVideo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Placed above the middle, since paintEvent starts the caption at half the height.
    _spinner->move((width() - _spinner->width()) / 2, height() / 2 - 44);
    placeBadges();
    Q_EMIT pictureBoxChanged();
}

// Given in device pixels: an area of 640 by 360 at a ratio of 2 asks for 1280 by 720.
QSize PlaybackVideo::pictureBox() const {
    return _zoom->isZoomed() ? QSize() : size() * devicePixelRatioF();
}

// A controller that has been deleted counts as none, as the guarded pointer is then null. A
// finished one still shows its last image.
bool PlaybackVideo::showsPicture() const {
    return _controller && !_controller->isLoading() && !_controller->error() &&
           !_controller->image().isNull();
}

QRectF PlaybackVideo::pictureRect() const {
    if (!showsPicture())
        return {};
    // An image of 1920 by 1080 in an area of 800 by 600 scales to 800 by 450 and is centred with
    // its top at 75, so placeBadges puts the badges at 87.
    const QSizeF size = QSizeF(_controller->image().size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void PlaybackVideo::placeBadges() {
    // Over the picture, not over the bars beside or above it.
    PictureBadges::place(this, int(pictureRect().top()) + 12, {_zoom->badge(), _staleBadge});
}

void PlaybackVideo::showController(const DahuaPlaybackController* controller) {
    if (controller != _controller) {
        disconnect(_pictureFollowed);
        disconnect(_stateFollowed);
        if (controller) {
            _pictureFollowed = connect(controller, &DahuaPlaybackController::pictureChanged, this,
                                       qOverload<>(&QWidget::update));
            _stateFollowed =
                connect(controller, &DahuaPlaybackController::stateChanged, this, &PlaybackVideo::showState);
        }
        _controller = controller;
    }
    // Runs for an unchanged controller too: showWithoutController may have changed the failure or
    // the start while the controller stayed null.
    showState();
}

void PlaybackVideo::showWithoutController(bool starting, const std::optional<QString>& failure) {
    _starting = starting;
    _failure = failure;
    showController(nullptr);
}

// The order of the cases decides: without a controller a failure goes before a start, and with
// one, loading and error go before the image. _symbol is a LineIcons symbol when positive, -1 for
// the spinner, and 0 for a caption alone.
void PlaybackVideo::showState() {
    const DahuaPlaybackController* controller = _controller;
    using LineIcons::Symbol;
    if (!controller && _failure) {
        _caption = *_failure;
        _symbol = int(Symbol::Error);
    } else if (!controller && _starting) {
        _caption = QStringLiteral("Đang kết nối NVR...");
        _symbol = -1;
    } else if (!controller) {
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
    // showsPicture being true implies a controller, so it may be followed here.
    const int stale = showsPicture() ? controller->staleSeconds() : 0;
    // A badge on screen must also hear of 0 seconds, or it would keep its old figure; a hidden one
    // with nothing to report is left alone.
    if (!_staleBadge->isHidden() || stale > 0) {
        _staleBadge->setSeconds(stale);
        placeBadges();
    }
    setAccessibleName(_caption);
    update();
}

void PlaybackVideo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const bool picture = showsPicture();
    if (picture) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (_zoom->isZoomed())
            _zoom->draw(p, _controller->image(), pictureRect());
        else
            p.drawImage(pictureRect(), _controller->image());
        // A running picture gets no caption. Since pictureChanged repaints without showState,
        // _caption may still hold the loading text at this point.
        if (!_controller->isFinished())
            return;
        p.fillRect(rect(), QColor(0, 0, 0, 150));
    }
    p.setPen(picture ? AppTheme::textPrimary : AppTheme::textSecondary);
    QFont font = p.font();
    font.setPixelSize(picture ? 18 : 14);
    font.setBold(picture);
    p.setFont(font);
    // A caption without icon is centred in the whole area; with an icon or spinner it moves to a
    // strip that begins at half the height.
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
