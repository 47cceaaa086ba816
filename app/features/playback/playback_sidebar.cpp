/*
 * Builds the playback screen's side column and turns what the user does in it into signals. Data
 * comes in through the setters, which write texts and store flags; choices leave as signals, so a
 * click on a date or time field does not change its text until a setter is called. The camera list
 * is the shared piece: setCameras fills _cameraEntries and the combo box in the same order, and
 * the filter, the search's Enter key and the add menu all read that list. What locks the camera
 * controls comes from several setters, so each of them ends up in _lockCameraPickers after
 * changing its part.
 */
#include "playback_sidebar.h"

#include "core/models/camera_search.h"
#include "kalvor_version.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/progress_spinner.h"
#include "ui/widgets/search_field.h"
#include "ui/widgets/sidebar_header.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(AppTheme::textSecondary.name()));
    return label;
}

// Made without a text: the button stays blank until setDate or setTimes writes the value it shows.
QPushButton* field(const QString& name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 10px; padding: 8px 12px; font-size: 14px; "
                                         "font-weight: 500; text-align: left; }"
                                         "QPushButton:hover { border-color: %4; }")
                              .arg(AppTheme::surface.name(), AppTheme::textPrimary.name(),
                                   AppTheme::border.name(), AppTheme::primary.name()));
    return button;
}

// The look is fixed at creation: a selected entry gets a tinted background, the primary colour and
// weight 700, any other a transparent background and weight 500. Nothing restyles an entry later.
QPushButton* entry(const QString& text, const QString& name, bool selected, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; "
                       "padding: 9px 12px; font-size: 14px; font-weight: %3; text-align: left; }"
                       "QPushButton:hover { background: %4; }")
            .arg(selected ? QStringLiteral("rgba(33, 150, 243, 0.16)") : QStringLiteral("transparent"),
                 selected ? AppTheme::primary.name() : AppTheme::textPrimary.name(),
                 selected ? QStringLiteral("700") : QStringLiteral("500"), AppTheme::card.name()));
    return button;
}

} // namespace

// Disabling the container disables what is inside it, and one opacity effect fades the group as a
// whole. Whether an effect is installed tells if the group is already faded, so repeated calls
// with the same value neither stack effects nor replace them.
void PlaybackSidebar::lockPickers(QWidget* pickers, bool locked) {
    pickers->setEnabled(!locked);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(pickers->graphicsEffect());
    if (locked && !fade) {
        fade = new QGraphicsOpacityEffect(pickers);
        fade->setOpacity(0.5);
        pickers->setGraphicsEffect(fade);
    } else if (!locked && fade) {
        // Qt deletes the installed effect here, which is why the next lock creates a new one
        // instead of reusing a stored pointer.
        pickers->setGraphicsEffect(nullptr);
    }
}

// Day and month are not padded: day 5 of month 3 starts the text with "5/3/", not "05/03/".
QString PlaybackSidebar::dateText(QDate date) {
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString PlaybackSidebar::_timeField(QTime time) {
    return time.toString(QStringLiteral("HH:mm"));
}

PlaybackSidebar::PlaybackSidebar(QWidget* parent)
    : QFrame(parent) {
    // The style sheet below selects by this name, so its background and border stay off child
    // frames such as the divider.
    setObjectName(QStringLiteral("PlaybackSidebar"));
    setStyleSheet(QStringLiteral("QFrame#PlaybackSidebar { background: %1; border-right: 1px solid %2; }")
                      .arg(AppTheme::surface.name(), AppTheme::border.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(6);

    _header = new SidebarHeader(this);
    connect(_header, &SidebarHeader::closeRequested, this, &PlaybackSidebar::closeRequested);
    layout->addWidget(_header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 4, 10, 0);
    body->setSpacing(6);
    QPushButton* live = entry(QStringLiteral("Live Camera"), QStringLiteral("entryLive"), false, this);
    connect(live, &QPushButton::clicked, this, &PlaybackSidebar::liveRequested);
    body->addWidget(live);
    // Stands for the screen already shown: marked as selected, with no click handler.
    body->addWidget(entry(QStringLiteral("Xem lại"), QStringLiteral("entryPlayback"), true, this));
    body->addSpacing(6);

    // The camera controls have a container of their own because they are locked by another rule
    // than the day and time fields: a camera may be changed while one plays, the range may not.
    _cameraPickers = new QWidget(this);
    auto* cameraPickers = new QVBoxLayout(_cameraPickers);
    cameraPickers->setContentsMargins(0, 0, 0, 0);
    cameraPickers->setSpacing(6);
    cameraPickers->addWidget(fieldLabel(QStringLiteral("Chọn camera"), _cameraPickers));
    _cameraSearch = new SearchField(QStringLiteral("Tìm camera"), _cameraPickers);
    _cameraSearch->setObjectName(QStringLiteral("cameraSearch"));
    // Each edit of the search text filters the rows again; Enter takes the first match without the
    // list being opened.
    connect(_cameraSearch, &QLineEdit::textChanged, this, &PlaybackSidebar::_applyFilter);
    connect(_cameraSearch, &QLineEdit::returnPressed, this, &PlaybackSidebar::_chooseFirstMatch);
    cameraPickers->addWidget(_cameraSearch);
    _cameraNoMatch = new QLabel(QStringLiteral("Không tìm thấy camera"), _cameraPickers);
    _cameraNoMatch->setObjectName(QStringLiteral("cameraNoMatch"));
    _cameraNoMatch->setProperty("kind", QStringLiteral("muted"));
    _cameraNoMatch->hide();
    cameraPickers->addWidget(_cameraNoMatch);
    _camera = new QComboBox(_cameraPickers);
    _camera->setObjectName(QStringLiteral("cameraPicker"));
    _camera->setPlaceholderText(QStringLiteral("Chọn camera..."));
    _camera->setStyleSheet(QStringLiteral("QComboBox { padding: 8px 12px; border-radius: 10px; }"));
    // activated follows a choice by the user and not a call of setCurrentIndex, so setCameras can
    // move the selection without cameraChosen being sent back. The row number serves directly as
    // an index into _cameraEntries, which holds as long as both are filled in the same order.
    connect(_camera, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _cameraEntries.size())
            Q_EMIT cameraChosen(_cameraEntries[index].id);
    });
    cameraPickers->addWidget(_camera);
    _cameraLoading = new QProgressBar(_cameraPickers);
    // An empty range makes Qt show a moving busy bar instead of a percentage.
    _cameraLoading->setRange(0, 0);
    _cameraLoading->setFixedHeight(3);
    _cameraLoading->setTextVisible(false);
    cameraPickers->addWidget(_cameraLoading);
    _cameraError = new QLabel(_cameraPickers);
    _cameraError->setObjectName(QStringLiteral("cameraError"));
    // Characters such as "<" in an error text are shown as they are, not read as rich text.
    _cameraError->setTextFormat(Qt::PlainText);
    _cameraError->setWordWrap(true);
    _cameraError->setProperty("kind", QStringLiteral("error"));
    cameraPickers->addWidget(_cameraError);
    body->addWidget(_cameraPickers);
    // A child of the sidebar, not of _cameraPickers: a group locks the picker, yet this button has
    // to stay usable to bring another camera into the group.
    _addCamera = new QPushButton(QStringLiteral("  Thêm camera"), this);
    _addCamera->setObjectName(QStringLiteral("addCameraButton"));
    _addCamera->setIcon(LineIcons::icon(LineIcons::Symbol::Plus, AppTheme::primary, 16));
    _addCamera->setCursor(Qt::PointingHandCursor);
    _addCamera->setToolTip(QStringLiteral("Xem lại cùng lúc tối đa 4 camera"));
    _addCamera->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; "
                       "border: 1px solid %2; border-radius: 10px; padding: 7px 12px; "
                       "font-size: 13px; font-weight: 600; }"
                       "QPushButton:hover { border-color: %1; }"
                       "QPushButton:disabled { color: %3; border-color: %2; }")
            .arg(AppTheme::primary.name(), AppTheme::border.name(), AppTheme::textMuted.name()));
    connect(_addCamera, &QPushButton::clicked, this, &PlaybackSidebar::_openAddMenu);
    body->addWidget(_addCamera);
    body->addSpacing(4);
    // Holds the day and the range, which setBusy locks together through its `locked` argument.
    _pickers = new QWidget(this);
    auto* pickers = new QVBoxLayout(_pickers);
    pickers->setContentsMargins(0, 0, 0, 0);
    pickers->setSpacing(6);
    pickers->addWidget(fieldLabel(QStringLiteral("Ngày"), _pickers));
    _date = field(QStringLiteral("dateField"), _pickers);
    connect(_date, &QPushButton::clicked, this, &PlaybackSidebar::dateRequested);
    pickers->addWidget(_date);
    pickers->addSpacing(4);
    pickers->addWidget(fieldLabel(QStringLiteral("Khoảng thời gian"), _pickers));
    auto* times = new QHBoxLayout;
    times->setSpacing(6);
    _startTime = field(QStringLiteral("startTimeField"), _pickers);
    _endTime = field(QStringLiteral("endTimeField"), _pickers);
    connect(_startTime, &QPushButton::clicked, this, &PlaybackSidebar::startTimeRequested);
    connect(_endTime, &QPushButton::clicked, this, &PlaybackSidebar::endTimeRequested);
    times->addWidget(_startTime);
    times->addWidget(_endTime);
    pickers->addLayout(times);
    body->addWidget(_pickers);
    body->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    _play = new QPushButton(this);
    _play->setObjectName(QStringLiteral("playButton"));
    _play->setCursor(Qt::PointingHandCursor);
    _play->setStyleSheet(
        QStringLiteral("QPushButton { padding: 9px 14px; font-size: 14px; border-radius: 10px; }"));
    // Lies on the button's face and belongs to no layout, so setBusy has to centre it by hand.
    _playSpinner = new ProgressSpinner(18, _play);
    _playSpinner->setColor(Qt::white);
    _playSpinner->setStrokeWidth(2);
    connect(_play, &QPushButton::clicked, this, &PlaybackSidebar::playRequested);
    _stop = new QPushButton(QStringLiteral("  Dừng"), this);
    _stop->setObjectName(QStringLiteral("stopButton"));
    _stop->setIcon(LineIcons::icon(LineIcons::Symbol::Stop, Qt::white, 16));
    _stop->setCursor(Qt::PointingHandCursor);
    _stop->setStyleSheet(QStringLiteral("QPushButton { background: %1; padding: 9px 14px; font-size: 14px; "
                                        "border-radius: 10px; }")
                             .arg(AppTheme::error.name()));
    connect(_stop, &QPushButton::clicked, this, &PlaybackSidebar::stopRequested);
    // Equal stretch gives each button half the row; while _stop is hidden, the layout leaves the
    // whole row to _play.
    buttons->addWidget(_play, 1);
    buttons->addWidget(_stop, 1);
    body->addLayout(buttons);
    layout->addLayout(body);
    layout->addStretch(1);

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(10, 0, 10, 0);
    foot->setSpacing(4);
    auto* line = new QFrame(this);
    line->setProperty("kind", QStringLiteral("divider"));
    foot->addWidget(line);
    _server = new ElidedLabel(this);
    _server->setObjectName(QStringLiteral("sidebarServer"));
    _server->setProperty("kind", QStringLiteral("muted"));
    foot->addWidget(_server);
    // KALVOR_VERSION has to be a string literal, since it is joined to the text before it at
    // compile time.
    auto* version = new QLabel(QStringLiteral("Phiên bản: v" KALVOR_VERSION), this);
    version->setProperty("kind", QStringLiteral("muted"));
    foot->addWidget(version);
    QPushButton* update =
        entry(QStringLiteral("Cập nhật ứng dụng"), QStringLiteral("entryUpdate"), false, this);
    update->setIcon(LineIcons::icon(LineIcons::Symbol::Download, AppTheme::textSecondary, 18));
    connect(update, &QPushButton::clicked, this, &PlaybackSidebar::updateRequested);
    foot->addWidget(update);
    layout->addLayout(foot);
    // Brings the controls into their idle state. It comes last because it touches both picker
    // containers, the add button, _play, its spinner and _stop, which must exist by then. With no
    // cameras listed yet, the add button starts out disabled.
    setBusy(false, false, false);
}

// The shown ids are only stored, as _openAddMenu reads them when it builds its list. The other two
// values take effect at once through _lockCameraPickers.
void PlaybackSidebar::setGrouped(bool grouped, const QList<qint64>& shown, bool canAdd) {
    _grouped = grouped;
    _shownCameras = shown;
    _canAdd = canAdd;
    _lockCameraPickers();
}

// Combines flags that arrive by different setters, so it must run again whenever one of them or
// the camera list changes. For example, with a group playing, no start running, _canAdd true and
// three cameras listed, the picker is faded and locked while the add button works. A running start
// locks both.
void PlaybackSidebar::_lockCameraPickers() {
    lockPickers(_cameraPickers, _starting || _grouped);
    _addCamera->setEnabled(!_starting && _canAdd && !_cameraEntries.isEmpty());
}

// Builds the menu anew on each click from the cameras that are not on screen at that moment, so
// nothing has to be kept up to date in between.
void PlaybackSidebar::_openAddMenu() {
    auto* menu = new QMenu(_addCamera);
    menu->setObjectName(QStringLiteral("addCameraMenu"));
    // popup returns at once while the menu is still open, so the menu lives on the heap and
    // deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Long camera lists scroll inside the screen.
    menu->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    menu->setMinimumWidth(_addCamera->width());
    for (const VODCamera& camera : std::as_const(_cameraEntries)) {
        if (_shownCameras.contains(camera.id))
            continue;
        // A menu reads "&" as the mark of a shortcut key.
        QString text = camera.name;
        // text is a copy, because replace changes the string in place and the name in
        // _cameraEntries must stay as it is. A camera named "A&B" becomes "A&&B" and is shown as
        // "A&B".
        QAction* action = menu->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The id is captured by value: setCameras may replace the list, and with it the loop's
        // reference, while the menu is open.
        const qint64 id = camera.id;
        connect(action, &QAction::triggered, this, [this, id] { Q_EMIT cameraAdded(id); });
    }
    // With each listed camera already on screen the menu would be empty, so a disabled line says
    // that none is left.
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("Không còn camera khác"))->setEnabled(false);
    // The point is the button's lower left corner in screen coordinates, so the menu opens just
    // below it.
    menu->popup(_addCamera->mapToGlobal(QPoint(0, _addCamera->height())));
}

void PlaybackSidebar::setUser(const QString& fullName, const QString& serverUrl) {
    _header->setUserName(fullName);
    _server->setFullText(QStringLiteral("Server: ") + serverUrl);
}

// Shows the bar, the error or the picker with its search according to the state's kind. The order
// matters: visibility is set first because _applyFilter asks whether the picker is visible, the
// rows are rebuilt before they are filtered, and the selection is set at the end, on the final
// rows.
void PlaybackSidebar::setCameras(const CamerasState& state, std::optional<qint64> selectedId) {
    _cameraLoading->setVisible(state.kind == CamerasState::Kind::Loading);
    _cameraError->setVisible(state.kind == CamerasState::Kind::Error);
    _cameraError->setText(QStringLiteral("Lỗi: ") + state.error);
    _camera->setVisible(state.kind == CamerasState::Kind::Data);
    _cameraSearch->setVisible(state.kind == CamerasState::Kind::Data);
    // Rebuilding drops the rows and the selection, so it is done only when the cameras differ from
    // those already listed.
    if (state.cameras != _cameraEntries) {
        _cameraEntries = state.cameras;
        _camera->clear();
        for (const VODCamera& camera : state.cameras)
            _camera->addItem(camera.name);
        // The add button depends on the list being non-empty, which may just have changed.
        _lockCameraPickers();
    }
    // Needed on each call: rebuilt rows start out unhidden, and the no-match label depends on the
    // picker's visibility.
    _applyFilter();
    // An empty selectedId equals no id, so the search runs to the end. With the ids 7, 9 and 12, a
    // selected 9 gives index 1, while an empty id or 5 gives -1, which shows the placeholder text.
    const auto chosen = std::find_if(_cameraEntries.cbegin(), _cameraEntries.cend(),
                                     [&](const VODCamera& camera) { return camera.id == selectedId; });
    _camera->setCurrentIndex(chosen == _cameraEntries.cend() ? -1 : int(chosen - _cameraEntries.cbegin()));
}

// Leaves rows in place and hides them instead of removing them, so that row i still stands for
// _cameraEntries[i] and the current index keeps its meaning.
void PlaybackSidebar::_applyFilter() {
    const QString query = _cameraSearch->text();
    auto* view = qobject_cast<QListView*>(_camera->view());
    auto* items = qobject_cast<QStandardItemModel*>(_camera->model());
    bool any = false;
    for (int i = 0; i < int(_cameraEntries.size()); ++i) {
        const bool match = cameraMatches(_cameraEntries[i], query);
        any = any || match;
        // Hidden from the list, and disabled so that the arrow keys and the
        // wheel on the closed picker pass over it too.
        if (view)
            view->setRowHidden(i, !match);
        if (items)
            items->item(i)->setEnabled(match);
    }
    // The label needs three things: no match, a picker that is shown, and a query with something
    // left after folding, so a query that folds to nothing does not raise it. isVisibleTo asks
    // about visibility within the sidebar, so the answer also holds before the sidebar itself is
    // on screen.
    _cameraNoMatch->setVisible(!any && _camera->isVisibleTo(this) && !foldForSearch(query).isEmpty());
}

// Uses the same test and order as _applyFilter, so the camera taken is the topmost row still
// listed. Without a match nothing is sent. The picker's index is not touched here; it follows with
// setCameras.
void PlaybackSidebar::_chooseFirstMatch() {
    const QString query = _cameraSearch->text();
    for (const VODCamera& camera : std::as_const(_cameraEntries))
        if (cameraMatches(camera, query)) {
            Q_EMIT cameraChosen(camera.id);
            // Besides stopping at one camera, this leaves the loop before it could go on over a
            // list that a receiver of the signal replaced.
            return;
        }
}

void PlaybackSidebar::focusSearch() {
    _cameraSearch->focusAndSelect();
}

void PlaybackSidebar::setDate(QDate date) {
    _date->setText(dateText(date));
}

void PlaybackSidebar::setTimes(QTime start, QTime end) {
    _startTime->setText(_timeField(start));
    _endTime->setText(_timeField(end));
}

void PlaybackSidebar::setBusy(bool locked, bool starting, bool hasController) {
    // Half opacity and no taps while a controller exists or a start runs;
    // the camera may change while one plays (it starts where the other was),
    // not while a start runs.
    lockPickers(_pickers, locked);
    // Kept as a member because setGrouped and setCameras evaluate the lock again later, without
    // knowing about the start.
    _starting = starting;
    _lockCameraPickers();
    // Text and icon make room for the spinner, which takes their place in the middle of the
    // button.
    _play->setText(starting ? QString() : QStringLiteral("  Phát"));
    _play->setIcon(starting ? QIcon() : LineIcons::icon(LineIcons::Symbol::Play, Qt::white, 16));
    // Lets clicks pass the button by during a start while it keeps its enabled look; disabling it
    // would change its colours.
    _play->setAttribute(Qt::WA_TransparentForMouseEvents, starting);
    _playSpinner->setVisible(starting);
    // Worked out from the button's size at the time of the call: a button 118 wide with a spinner
    // 18 wide puts it at x = 50.
    _playSpinner->move((_play->width() - _playSpinner->width()) / 2,
                       (_play->height() - _playSpinner->height()) / 2);
    _stop->setVisible(hasController);
}
