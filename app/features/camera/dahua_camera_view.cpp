/*
 * Shows the live stream of one recorder camera and brings it back after failures. _startStream
 * creates a controller whose signals drive the view; a failed start or an ended stream goes to
 * streamFailed, which asks _reconnect for a retry, and retry() puts a new controller in place
 * while _heldPicture keeps the last picture on screen. _stopStream ends all of this, including a
 * retry that is still waiting for a fresh record. The static methods pause and resume the views
 * listed in _activeStates. refresh() derives texts, icons and badges from the controller and the
 * retry phase, so state changes end with a call of it.
 */
#include "dahua_camera_view.h"

#include "core/video/dahua_live_controller.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/picture_badges.h"
#include "ui/widgets/picture_zoom.h"
#include "ui/widgets/progress_spinner.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// The views that pausing and resuming act on. A paused view stays listed so that it can be
// resumed; a retired or destroyed one is taken out.
QList<DahuaCameraView*> DahuaCameraView::_activeStates;

namespace {

QLabel* smallGreyLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;")
                             .arg(AppTheme::textSecondary.name()));
    return label;
}

// One clock for the view, its controllers and its retries, whose times
// are compared with each other.
CameraContext withOneClock(CameraContext context) {
    // An empty clock is replaced here, before the context is stored, so that _reconnect and each
    // controller receive the same one.
    context.clock = orElapsedClock(std::move(context.clock));
    return context;
}

} // namespace

// _reconnect is built from _context, and members are initialised in the order of their
// declaration, so _context has to be declared before it.
DahuaCameraView::DahuaCameraView(SdkConnection connection, bool isSolo, CameraContext context,
                                 QWidget* parent)
    : QWidget(parent)
    , _connection(std::move(connection))
    , _isSolo(isSolo)
    , _context(withOneClock(std::move(context)))
    , _reconnect(_context.clock, _context.wakeTimers, _context.retryJitter)
    , _icon(new QLabel(this))
    , _spinner(new ProgressSpinner(24, this))
    , _text(smallGreyLabel(this))
    , _retryText(new QLabel(this))
    , _staleBadge(new StaleBadge(this)) {
    setObjectName(QStringLiteral("DahuaCameraView"));
    // Tells Qt not to clear the background, so paintEvent has to cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _spinner->setStrokeWidth(2.5);
    _icon->setPixmap(
        LineIcons::icon(LineIcons::Symbol::CameraOff, AppTheme::textSecondary, 28).pixmap(28, 28));
    _icon->setAlignment(Qt::AlignCenter);
    _icon->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addStretch(1);
    layout->addWidget(_icon, 0, Qt::AlignHCenter);
    layout->addWidget(_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(_text);
    // Over the last picture as well as over the placeholder.
    _retryText->setObjectName(QStringLiteral("retryText"));
    _retryText->setAlignment(Qt::AlignCenter);
    _retryText->setWordWrap(true);
    _retryText->setStyleSheet(
        QStringLiteral("color: white; background: rgba(0, 0, 0, 0.6); border-radius: 6px; "
                       "padding: 3px 10px; font-size: 12px;"));
    _retryText->hide();
    layout->addWidget(_retryText, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Only a view built as solo gets a zoom; other methods therefore test _zoom before using it.
    if (_isSolo) {
        _zoom = new PictureZoom(this, [this] { return pictureRect(); });
        connect(_zoom, &PictureZoom::changed, this, [this] {
            placeBadges();
            update();
        });
        // Zooming in or out changes which picture size the controller should deliver, not just how
        // it is painted.
        connect(_zoom, &PictureZoom::zoomedChanged, this, &DahuaCameraView::updateTarget);
    }

    connect(&_reconnect, &ReconnectSchedule::changed, this, &DahuaCameraView::refresh);
    // retry() is a coroutine that runs on after its returned task is dropped, so nothing here
    // waits for it.
    connect(&_reconnect, &ReconnectSchedule::retryDue, this, [this] { retry(); });

    _activeStates.append(this);
    _startStream();
    refresh();
}

DahuaCameraView::~DahuaCameraView() {
    _activeStates.removeAll(this);
    _stopStream();
}

void DahuaCameraView::setParams(SdkConnection connection, bool isSolo) {
    // Only another camera, host or mode restarts the stream. Other changes, such as a new
    // password, are just stored, and createController uses them at the next start or retry.
    const bool same = connection.cameraId == _connection.cameraId && connection.host == _connection.host &&
                      isSolo == _isSolo;
    _connection = std::move(connection);
    _isSolo = isSolo;
    if (same)
        return;
    _stopStream();
    _startStream();
    refresh();
}

QJsonObject DahuaCameraView::modeMetadata() const {
    return QJsonObject{{QStringLiteral("mode"), _isSolo ? QStringLiteral("solo") : QStringLiteral("grid")}};
}

void DahuaCameraView::report(const char* action, const char* message, QJsonObject metadata,
                             const char* level) {
    if (!_context.report)
        return;
    LogReport r;
    r.action = QString::fromLatin1(action);
    r.level = QString::fromLatin1(level);
    r.category = QStringLiteral("live");
    r.message = QString::fromLatin1(message);
    r.cameraId = _connection.cameraId;
    r.metadata = std::move(metadata);
    _context.report(std::move(r));
}

// _started means that the view is meant to be streaming. It stays true through an outage, even
// while retry() has no controller, and only _stopStream clears it.
void DahuaCameraView::_startStream() {
    if (_started)
        return;
    createController();
    _started = true;
}

// Overwrites _controller without disposing of the old one, so callers must have cleared it first,
// as _stopStream and retry() do.
void DahuaCameraView::createController() {
    DahuaLiveController::Params params;
    params.login =
        RecorderLogin{_connection.host, _connection.tcpPort, _connection.username, _connection.password};
    params.channel = _connection.channelIndex;
    params.streamType = _isSolo ? 0 : 3;
    params.isSolo = _isSolo;
    _controller = new DahuaLiveController(params, _context.bridge, _context.onBytes, _context.clock,
                                          *_context.builder, this);
    // A picture only needs painting; the texts and badges follow the state.
    // A picture of another shape moves the bars beside it.
    connect(_controller, &DahuaLiveController::pictureChanged, this, [this] {
        update();
        notePictureArea();
    });
    connect(_controller, &DahuaLiveController::stateChanged, this,
            &DahuaCameraView::onControllerStateChanged);
    // The target size is set before the start, so that the first picture can already be built for
    // it.
    updateTarget();
    awaitStart(_controller);
}

QCoro::Task<> DahuaCameraView::awaitStart(QPointer<DahuaLiveController> controller) {
    QPointer<DahuaCameraView> self(this);
    // Read before waiting, because the schedule may have moved on by the time start() returns.
    const bool firstAttempt = !_reconnect.isActive();
    co_await controller->start();
    // A start cut short by a stop (a pause, a new camera, the view going) is
    // not a failure of the stream.
    if (!self || !controller || controller != _controller || controller->isDisposed())
        co_return;
    // Success needs nothing more here; onControllerStateChanged takes over when the first frame
    // arrives.
    if (!controller->error())
        co_return;
    // A retry that fails is told by the next retry's event.
    if (firstAttempt) {
        QJsonObject metadata = modeMetadata();
        metadata.insert(QStringLiteral("stream_type"), controller->params().streamType);
        metadata.insert(QStringLiteral("nvr_id"), _connection.nvrId);
        report("sdk_live_fail", "Desktop live failed to start", metadata);
    }
    streamFailed(QStringLiteral("start_failed"), controller->loginFailed());
}

// The full stop, used for pausing, retiring, changing the camera and destruction. It can be called
// on a view that is already stopped: no stop event is then sent, and the rest just resets again.
void DahuaCameraView::_stopStream() {
    if (_started)
        report("sdk_live_stop", "Desktop live stopped", modeMetadata());
    if (_controller) {
        _controller->dispose();
        // Deleted later because a stop may be reached from one of the controller's own signals.
        _controller->deleteLater();
        _controller = nullptr;
    }
    _started = false;
    _reportedStart = false;
    // Nothing comes back by itself behind a minimised window or a closed session.
    ++_streamGeneration;
    _reconnect.cancel();
    _heldPicture = QImage();
    _refetchBeforeRetry = false;
}

void DahuaCameraView::onControllerStateChanged() {
    if (!_controller)
        return;
    // Said once, by the stream's last change.
    if (const auto ended = _controller->endReason()) {
        streamFailed(DahuaLiveController::endReasonName(*ended), false);
        return;
    }
    if (_controller->firstFrameReceived()) {
        // _reportedStart is reset only by _stopStream, so a stream that returns after an outage
        // sends a recovered event but no second start event.
        if (!_reportedStart) {
            _reportedStart = true;
            QJsonObject metadata = modeMetadata();
            metadata.insert(QStringLiteral("stream_type"), _controller->params().streamType);
            metadata.insert(QStringLiteral("nvr_id"), _connection.nvrId);
            report("sdk_live_start", "Desktop live confirmed (first frame received)", metadata);
        }
        if (const auto recovery = _reconnect.recovered()) {
            // The new controller has a frame of its own by now, so the picture kept from before
            // the outage is no longer needed.
            _heldPicture = QImage();
            QJsonObject metadata = modeMetadata();
            metadata.insert(QStringLiteral("outage_ms"), recovery->outageMs);
            metadata.insert(QStringLiteral("attempts"), recovery->attempts);
            report("sdk_live_recovered", "Desktop live recovered", metadata);
        }
    }
    refresh();
}

// Needs a current _controller, whose last picture time it hands to the schedule; both callers
// check that first. The failed controller is left in place until retry(), so its error text and
// last picture can still be shown during the wait.
void DahuaCameraView::streamFailed(const QString& reason, bool loginFailed) {
    // The recorder's password may have changed since the record was fetched.
    _refetchBeforeRetry = loginFailed;
    const ReconnectSchedule::Retry next = _reconnect.failed(_controller->lastPictureAt());
    // The schedule decides which retries are worth an event; those passed over are counted and
    // sent along as unreported_retries.
    if (next.report) {
        QJsonObject metadata = modeMetadata();
        metadata.insert(QStringLiteral("attempt"), next.attempt);
        // The whole-number division cuts to tenths of a second: 2349 ms becomes 23, then 2.3.
        metadata.insert(QStringLiteral("wait"), double(next.waitMs / 100) / 10); // seconds
        metadata.insert(QStringLiteral("reason"), reason);
        if (next.unreported > 0)
            metadata.insert(QStringLiteral("unreported_retries"), next.unreported);
        report("sdk_live_retry", "Desktop live retry scheduled", metadata, "warning");
    }
    refresh();
}

// Replaces the controller without _stopStream, which would cancel the schedule, drop the held
// picture and report a stop in the middle of an outage.
QCoro::Task<> DahuaCameraView::retry() {
    const quint64 generation = _streamGeneration;
    if (_controller) {
        // Shown until the new stream has a picture of its own.
        if (!_controller->image().isNull())
            _heldPicture = _controller->image();
        _controller->dispose();
        _controller->deleteLater();
        _controller = nullptr;
    }
    refresh();
    // The exchange clears the flag, so one login failure leads to one request for the record;
    // another request needs another login failure.
    if (std::exchange(_refetchBeforeRetry, false) && _context.fetchConnection) {
        QPointer<DahuaCameraView> self(this);
        std::optional<SdkConnection> record;
        try {
            record = co_await _context.fetchConnection(_connection.cameraId);
        } catch (const std::exception&) {
            // Tried with the record in hand; the next failure asks again.
        }
        // After the wait the view may be gone, or stopped and perhaps started again with a
        // controller of its own, which createController would overwrite.
        if (!self || generation != _streamGeneration)
            co_return;
        // No record or an unusable one keeps the old connection, and the retry goes ahead with it.
        if (record && record->isUsable())
            _connection = std::move(*record);
    }
    createController();
    refresh();
}

void DahuaCameraView::retireAllUnder(QWidget* root) {
    if (!root)
        return;
    // findChildren returns descendants only, so a root that is itself a camera view is not
    // retired.
    for (DahuaCameraView* view : root->findChildren<DahuaCameraView*>()) {
        _activeStates.removeAll(view);
        view->_stopStream();
    }
}

void DahuaCameraView::pauseAllActiveStreams() {
    pauseAllUnder(nullptr);
}

void DahuaCameraView::resumeAllActiveStreams() {
    resumeAllUnder(nullptr);
}

// A null root means every listed view; otherwise only the views below root, not root itself.
void DahuaCameraView::pauseAllUnder(QWidget* root) {
    // Works on a copy, since stopping a view calls out to the report function and the list may
    // change meanwhile. The contains() test compares only the pointer, so a view deleted during
    // the loop is never dereferenced.
    const QList<DahuaCameraView*> views = _activeStates;
    for (DahuaCameraView* view : views) {
        if (!_activeStates.contains(view) || (root && !root->isAncestorOf(view)))
            continue;
        const bool wasStarted = view->_started;
        view->_stopStream();
        if (wasStarted)
            view->refresh();
    }
}

void DahuaCameraView::resumeAllUnder(QWidget* root) {
    const QList<DahuaCameraView*> views = _activeStates;
    for (DahuaCameraView* view : views) {
        if (!_activeStates.contains(view) || view->_started || (root && !root->isAncestorOf(view)))
            continue;
        view->_startStream();
        view->refresh();
    }
}

void DahuaCameraView::refresh() {
    const DahuaLiveController* c = _controller;
    const bool hasImage = !shownPicture().isNull();
    const ReconnectSchedule::Phase phase = _reconnect.phase();
    const bool retrying = phase != ReconnectSchedule::Phase::Idle;
    const bool waiting = phase == ReconnectSchedule::Phase::Waiting;
    // True also without a controller, as in the moment when retry() has dropped the old one and
    // not yet made the next.
    const bool connecting = !c || (!c->error() && !c->isPlaying() && !c->endReason());
    const bool failed = c && c->error().has_value();
    // Through an outage the count goes on from the last picture shown;
    // outside one, a picture shown is the controller's own.
    int stale = 0;
    if (hasImage)
        stale = retrying ? _reconnect.staleSeconds() : c->staleSeconds();
    // A badge already showing must be updated even at 0, or it would keep its old number.
    // isHidden() looks at the badge's own state and not at whether its parents are visible.
    if (!_staleBadge->isHidden() || stale > 0) {
        _staleBadge->setSeconds(stale);
        placeBadges();
    }
    // Placeholder widgets appear only without a picture. In an outage the icon stands for waiting
    // and the spinner for a running attempt; outside one, the icon means failed and the spinner
    // connecting.
    _spinner->setVisible(!hasImage && (retrying ? !waiting : connecting && !failed));
    _icon->setVisible(!hasImage && (retrying ? waiting : failed));
    // While a retry runs, _retryText alone describes it. During the wait the error text is added,
    // provided the failed controller has one.
    _text->setVisible(!hasImage && (!retrying || (waiting && failed)));
    if (failed)
        _text->setText(*c->error());
    else if (connecting)
        _text->setText(QStringLiteral("Đang kết nối..."));
    else
        _text->setText(QStringLiteral("Đang tải video..."));
    _retryText->setVisible(retrying);
    if (waiting)
        _retryText->setText(QStringLiteral("Mất kết nối — thử lại sau %1 s").arg(_reconnect.secondsLeft()));
    else if (retrying)
        _retryText->setText(QStringLiteral("Đang kết nối lại..."));
    update();
    notePictureArea();
}

// The new controller's picture takes over as soon as it has one; until then the held one is shown.
// The reference points into the controller or _heldPicture, so it must not be kept across a change
// of either.
const QImage& DahuaCameraView::shownPicture() const {
    if (_controller && !_controller->image().isNull())
        return _controller->image();
    return _heldPicture;
}

void DahuaCameraView::updateTarget() {
    if (!_controller)
        return;
    // Zoomed in, the picture is cut from the stream's own pixels, not from
    // a copy already scaled down to the screen.
    if (_zoom && _zoom->isZoomed())
        _controller->setTarget(QSize(), true);
    else
        _controller->setTarget(size() * devicePixelRatioF(), _isSolo);
}

// In a grid the picture fills the cell. In solo mode it keeps its shape and is centred: 1920 by
// 1080 in a view of 800 by 600 becomes 800 by 450, starting 75 from the top.
QRectF DahuaCameraView::pictureRect() const {
    const QImage& picture = shownPicture();
    if (picture.isNull())
        return {};
    if (!_isSolo)
        return QRectF(rect());
    const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

// The whole pixels the picture fully covers, or the whole view when there is none. A picture
// reaching from 10.4 to 89.6 gives a left edge of 11 and a width of 78.
QRect DahuaCameraView::pictureArea() const {
    const QRectF picture = pictureRect();
    if (picture.isEmpty())
        return rect();
    // Rounded inwards: what is placed inside must not reach into a bar.
    const QPoint topLeft(int(std::ceil(picture.left())), int(std::ceil(picture.top())));
    const QPoint end(int(std::floor(picture.right())), int(std::floor(picture.bottom())));
    return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())) & rect();
}

void DahuaCameraView::notePictureArea() {
    const QRect area = pictureArea();
    // Called for each new picture, so the signal is sent only when the area really differs.
    if (area == _pictureArea)
        return;
    _pictureArea = area;
    Q_EMIT pictureAreaChanged();
}

void DahuaCameraView::placeBadges() {
    // Over the picture, not over the bars beside or above it.
    const int top = int(pictureRect().top()) + (_isSolo ? 24 : 8);
    if (_zoom)
        PictureBadges::place(this, top, {_zoom->badge(), _staleBadge});
    else
        PictureBadges::place(this, top, {_staleBadge});
}

// A new size changes the picture wanted from the controller, the place of the badges and the area
// reported to listeners, so all three are renewed.
void DahuaCameraView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTarget();
    placeBadges();
    notePictureArea();
}

void DahuaCameraView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QImage& image = shownPicture();
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (_zoom && _zoom->isZoomed()) {
        // The full area is cleared first, so whatever the zoomed picture leaves uncovered is black
        // and not left over from the last paint.
        painter.fillRect(rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        _zoom->draw(painter, image, pictureRect());
        return;
    }
    // Black only where the picture leaves bars: in a grid it covers the cell.
    // The picture's rectangle rounded inwards: pixels it only partly covers
    // are filled first.
    const QRegion bars = QRegion(rect()) - QRegion(pictureArea());
    for (const QRect& bar : bars)
        painter.fillRect(bar, Qt::black);
    // Pictures arrive already at the size they are shown at; scaling here is
    // only for the moment between a resize and the next picture.
    painter.drawImage(pictureRect(), image);
}
