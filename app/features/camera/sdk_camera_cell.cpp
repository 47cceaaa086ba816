/*
 * Fetches a camera's connection record and turns the answer into one of three states: a spinner,
 * an error text or a live view. Each change of state passes through refresh(), which derives the
 * visible widgets from _loading, _error and _connection. A fetch clears the last two first, so a
 * running view is removed while the new answer is awaited. A generation counter makes the newest
 * fetch the one that counts.
 */
#include "sdk_camera_cell.h"

#include "dahua_camera_view.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

SdkCameraCell::SdkCameraCell(VODCamera camera, int startDelayMs, bool isSolo, CameraContext context,
                             QWidget* parent)
    : QWidget(parent)
    , _camera(std::move(camera))
    , _startDelayMs(startDelayMs)
    , _isSolo(isSolo)
    , _context(std::move(context))
    , _spinner(new ProgressSpinner(24, this))
    , _errorPanel(new QWidget(this))
    , _errorText(new QLabel(_errorPanel)) {
    setObjectName(QStringLiteral("SdkCameraCell"));
    _spinner->setStrokeWidth(2.5);

    auto* icon = new QLabel(_errorPanel);
    icon->setPixmap(
        LineIcons::icon(LineIcons::Symbol::CameraOff, AppTheme::textSecondary, 28).pixmap(28, 28));
    icon->setAlignment(Qt::AlignCenter);
    _errorText->setObjectName(QStringLiteral("cellError"));
    _errorText->setTextFormat(Qt::PlainText);
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setWordWrap(true);
    _errorText->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px;").arg(AppTheme::textSecondary.name()));
    auto* errorLayout = new QVBoxLayout(_errorPanel);
    errorLayout->addStretch(1);
    errorLayout->addWidget(icon);
    errorLayout->addWidget(_errorText);
    errorLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_spinner, 0, Qt::AlignCenter);
    layout->addWidget(_errorPanel);
    // Needs the layout above. _loading starts out true, so the spinner shows during the start
    // delay too.
    refresh();

    // The cell is the timer's context object, so a cell destroyed during the delay never fetches.
    if (startDelayMs < 1)
        _fetchConnection();
    else
        QTimer::singleShot(startDelayMs, this, [this] { _fetchConnection(); });
}

DahuaCameraView* SdkCameraCell::view() const {
    return _view;
}

// The view reports its picture in its own coordinates; adding its position gives cell coordinates.
QRect SdkCameraCell::pictureArea() const {
    return _view ? _view->pictureArea().translated(_view->pos()) : rect();
}

// Camera 7 on host "rec1" in a grid gives "dahua-7-rec1-false".
QString SdkCameraCell::viewKey(const SdkConnection& connection, bool isSolo) {
    return QStringLiteral("dahua-%1-%2-%3")
        .arg(connection.cameraId)
        .arg(connection.host, isSolo ? QStringLiteral("true") : QStringLiteral("false"));
}

void SdkCameraCell::setCamera(VODCamera camera) {
    const bool other = camera.id != _camera.id;
    _camera = std::move(camera);
    if (other)
        _fetchConnection();
}

QCoro::Task<> SdkCameraCell::_fetchConnection() {
    // Each fetch takes the next number. If fetch 2 starts while 1 is waiting, answer 1 finds the
    // counter at 2 and is dropped.
    const quint64 generation = ++_fetchGeneration;
    _loading = true;
    _error.reset();
    _connection.reset();
    refresh();

    QPointer<SdkCameraCell> self(this);
    std::optional<SdkConnection> record;
    try {
        if (_context.fetchConnection)
            record = co_await _context.fetchConnection(_camera.id);
    } catch (const std::exception& e) {
        // The cell may be gone after the wait, so self is tested before _fetchGeneration, a
        // member, is read.
        if (!self || generation != _fetchGeneration)
            co_return;
        _loading = false;
        _error = QStringLiteral("Lỗi kết nối: ") + QString::fromLocal8Bit(e.what());
        refresh();
        co_return;
    }
    if (!self || generation != _fetchGeneration)
        co_return;
    _loading = false;
    // A missing fetch function, an empty answer and an unusable record all end in the same error.
    if (record && record->isUsable())
        _connection = std::move(record);
    else
        _error = QStringLiteral("Không lấy được cấu hình SDK");
    refresh();
}

void SdkCameraCell::refresh() {
    _spinner->setVisible(_loading);
    _errorPanel->setVisible(!_loading && _error.has_value());
    _errorText->setText(_error.value_or(QString()));

    const bool showView = !_loading && !_error && _connection;
    const QString key = showView ? viewKey(*_connection, _isSolo) : QString();
    // Without a view to show, the key is empty and differs from the stored one, so the old view
    // goes. Deleting it nulls the QPointer, which lets the next block build a replacement in the
    // same call.
    if (_view && key != _viewKey) {
        delete _view;
        _viewKey.clear();
        // Sent after the deletion, so that a listener asking for pictureArea() gets the whole
        // cell.
        Q_EMIT pictureAreaChanged();
    }
    if (showView && !_view) {
        _view = new DahuaCameraView(*_connection, _isSolo, _context, this);
        _viewKey = key;
        layout()->addWidget(_view);
        connect(_view, &DahuaCameraView::pictureAreaChanged, this, &SdkCameraCell::pictureAreaChanged);
    }
}
