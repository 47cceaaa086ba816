/*
 * Builds a row of widgets that keeps no playback state of its own. Presses go straight to the
 * current transport, and refresh() reads the transport's position and saves and writes them into
 * the widgets. Nothing here listens to the transport, so the owner of the bar has to call
 * refresh() whenever something changed. The transport is held by plain pointer and must live as
 * long as the bar uses it.
 */
#include "playback_controls.h"

#include "playback_speeds.h"
#include "playback_transport.h"
#include "timeline_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/plain_tooltip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

// Sets up the widgets without asking the transport anything. The pause, snapshot and export icons
// and the times stay empty until the first refresh().
PlaybackControls::PlaybackControls(PlaybackTransport& transport, QWidget* parent)
    : QWidget(parent)
    , _transport(&transport) {
    setObjectName(QStringLiteral("playbackControls"));
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // The speed buttons are styled through their dynamic properties: kind is set once below,
    // chosen is changed by refresh(), which has to restyle the button itself.
    setStyleSheet(QStringLiteral("QWidget#playbackControls { background: %1; border-top: 1px solid %2; }"
                                 "QPushButton[kind=\"speed\"] { background: transparent; color: %3; "
                                 "border: 1px solid %2; border-radius: 8px; padding: 4px 8px; "
                                 "font-size: 12px; font-weight: 600; }"
                                 "QPushButton[kind=\"speed\"][chosen=\"true\"] { background: %4; "
                                 "color: white; border-color: %4; }")
                      .arg(AppTheme::surface.name(), AppTheme::border.name(), AppTheme::textSecondary.name(),
                           AppTheme::primary.name()));
    setFixedHeight(56);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    _pause = new QToolButton(this);
    _pause->setObjectName(QStringLiteral("pauseButton"));
    _pause->setIconSize(QSize(22, 22));
    _pause->setToolTip(QStringLiteral("Tạm dừng / tiếp tục (Space)"));
    // Reads _transport at the time of the press, as the other handlers do, so setTransport needs
    // no new connections.
    connect(_pause, &QToolButton::clicked, this, [this] { _transport->togglePause(); });
    layout->addWidget(_pause);
    _position = new QLabel(this);
    _position->setObjectName(QStringLiteral("positionLabel"));
    _position->setStyleSheet(QStringLiteral("font-family: monospace; font-weight: 600;"));
    layout->addWidget(_position);
    _timeline = new TimelineBar(this);
    _timeline->setToolTip(QStringLiteral("Nhấp để tua; ← / → lùi / tiến 10 giây"));
    connect(_timeline, &TimelineBar::seekRequested, this,
            [this](double fraction) { _transport->seekToFraction(fraction); });
    layout->addWidget(_timeline, 1);
    _end = new QLabel(this);
    _end->setObjectName(QStringLiteral("endLabel"));
    _end->setStyleSheet(
        QStringLiteral("font-family: monospace; color: %1;").arg(AppTheme::textSecondary.name()));
    layout->addWidget(_end);
    // The buttons are added in the order of playbackSpeeds; refresh() pairs button i with entry i
    // to find the chosen one.
    for (const auto& [percent, label] : playbackSpeeds) {
        auto* button = new QPushButton(QString::fromLatin1(label), this);
        button->setObjectName(QStringLiteral("speed%1").arg(percent));
        button->setProperty("kind", QStringLiteral("speed"));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(
            QStringLiteral("Tốc độ %1 ([ chậm hơn, ] nhanh hơn)").arg(QString::fromLatin1(label)));
        // A plain copy for the lambda, since C++17 does not let a lambda capture a structured
        // binding.
        const int value = percent;
        connect(button, &QPushButton::clicked, this, [this, value] { _transport->setSpeed(value); });
        layout->addWidget(button);
        _speedButtons << button;
    }
    _exportProgress = new QLabel(this);
    _exportProgress->setObjectName(QStringLiteral("exportProgress"));
    _exportProgress->setTextFormat(Qt::PlainText);
    _exportProgress->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600; font-size: 12px;").arg(AppTheme::secondary.name()));
    layout->addWidget(_exportProgress);
    _savedChip = new QFrame(this);
    _savedChip->setObjectName(QStringLiteral("savedChip"));
    _savedChip->setStyleSheet(QStringLiteral("QFrame#savedChip { background: %1; border: 1px solid %2; "
                                             "border-radius: 8px; }")
                                  .arg(AppTheme::card.name(), AppTheme::border.name()));
    // Caps the chip so that a long location is shortened by its label rather than taking the
    // timeline's room.
    _savedChip->setMaximumWidth(280);
    auto* chipLayout = new QHBoxLayout(_savedChip);
    chipLayout->setContentsMargins(8, 3, 8, 3);
    chipLayout->setSpacing(6);
    auto* folder = new QLabel(_savedChip);
    folder->setPixmap(LineIcons::icon(LineIcons::Symbol::Folder, AppTheme::textSecondary, 14).pixmap(14, 14));
    chipLayout->addWidget(folder);
    _savedLabel = new ElidedLabel(_savedChip);
    _savedLabel->setObjectName(QStringLiteral("savedLocation"));
    _savedLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; background: transparent; border: none;")
            .arg(AppTheme::textSecondary.name()));
    chipLayout->addWidget(_savedLabel, 1);
    layout->addWidget(_savedChip);
    _snapshotButton = new QToolButton(this);
    _snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    _snapshotButton->setIconSize(QSize(20, 20));
    connect(_snapshotButton, &QToolButton::clicked, this, [this] { _transport->takeSnapshot(); });
    layout->addWidget(_snapshotButton);
    _exportButton = new QToolButton(this);
    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setIconSize(QSize(20, 20));
    connect(_exportButton, &QToolButton::clicked, this, [this] { _transport->startExport(); });
    layout->addWidget(_exportButton);
}

// Refreshes at once, so the bar does not go on showing the previous transport's position and
// files.
void PlaybackControls::setTransport(PlaybackTransport& transport) {
    _transport = &transport;
    refresh();
}

// Goes through the button, so the key and the mouse take the same path. The enabled state is the
// one the last refresh() left, which is off once playback has finished.
void PlaybackControls::clickPause() {
    if (_transport->hasStream() && _pause->isEnabled())
        _pause->click();
}

// Drops the date and cuts the milliseconds off: 08:15:30.900 shows as 08:15:30.
QString PlaybackControls::_fmtTime(const QDateTime& time) {
    return time.time().toString(QStringLiteral("HH:mm:ss"));
}

void PlaybackControls::refresh() {
    const bool shown = _transport->hasStream();
    setVisible(shown);
    // A hidden bar keeps its old contents; they are all written again by the next refresh() that
    // finds a stream.
    if (!shown)
        return;
    // Taken once, so the times, the fraction and the flags below describe the same moment.
    const PlaybackTransport::Position at = _transport->transportPosition();
    _pause->setEnabled(!at.finished);
    // The icon shows what a press would do, not the present state: Play while paused, Pause while
    // playing.
    _pause->setIcon(LineIcons::icon(at.paused ? LineIcons::Symbol::Play : LineIcons::Symbol::Pause,
                                    at.finished ? AppTheme::textMuted : AppTheme::textPrimary, 22));
    _position->setText(_fmtTime(at.current));
    _end->setText(_fmtTime(at.end));
    _timeline->setProgress(at.fraction, at.finished);
    const PlaybackTransport::Saves saves = _transport->saves();
    _exportProgress->setVisible(saves.exporting);
    _exportProgress->setText(saves.exportProgress);
    // The chip and the export progress take turns: a running export hides the last saved location,
    // which comes back when the export ends.
    _savedChip->setVisible(!saves.exporting && saves.savedLocation);
    // Written even when there is no location, so an old one is not left behind in the label.
    _savedLabel->setFullText(saves.savedLocation.value_or(QString()));
    _savedChip->setToolTip(plainToolTip(saves.savedLocation.value_or(QString())));
    // Off while a snapshot is being taken, so a second cannot be asked for from this button; the
    // hourglass shows why.
    _snapshotButton->setEnabled(!saves.snapshotting);
    _snapshotButton->setIcon(
        LineIcons::icon(saves.snapshotting ? LineIcons::Symbol::Hourglass : LineIcons::Symbol::Camera,
                        AppTheme::textPrimary, 20));
    _snapshotButton->setToolTip(saves.lastSnapshot
                                    ? plainToolTip(QStringLiteral("Ảnh đã lưu: ") + *saves.lastSnapshot)
                                    : QStringLiteral("Chụp ảnh"));
    _exportButton->setEnabled(!saves.exporting);
    _exportButton->setIcon(
        LineIcons::icon(saves.exporting ? LineIcons::Symbol::Hourglass : LineIcons::Symbol::Download,
                        AppTheme::textPrimary, 20));
    // A saved video takes precedence over a status text, and the plain action name is used only
    // when there is neither.
    if (saves.lastVideo)
        _exportButton->setToolTip(plainToolTip(QStringLiteral("Video đã lưu: ") + *saves.lastVideo));
    else if (!saves.exportStatus.isEmpty())
        _exportButton->setToolTip(plainToolTip(saves.exportStatus));
    else
        _exportButton->setToolTip(QStringLiteral("Tải video"));
    for (qsizetype i = 0; i < _speedButtons.size(); ++i) {
        const bool chosen = playbackSpeeds[size_t(i)].first == at.speed;
        // A property never set reads as false, so the first refresh restyles only the chosen
        // button. After a change of speed two buttons differ, the old one and the new one, and the
        // rest are left alone.
        if (_speedButtons[i]->property("chosen").toBool() != chosen) {
            _speedButtons[i]->setProperty("chosen", chosen);
            // Qt does not apply property selectors again when a property changes; without this
            // pair the button would keep its old look.
            _speedButtons[i]->style()->unpolish(_speedButtons[i]);
            _speedButtons[i]->style()->polish(_speedButtons[i]);
        }
    }
}
