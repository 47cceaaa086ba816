/*
 * Lays out the live screen's sidebar as one column: header, navigation entries with the grid chips
 * and the saved views, the camera list, then a foot with server, version, update and sign-out.
 * Clicks leave as signals and change nothing here beyond the clicked button itself. The owner
 * answers them and brings the new state back through the setters, so chips, list and captions
 * follow the owner's state. Saved views bypass these signals: the owner talks to their panel
 * directly through viewsPanel().
 */
#include "live_sidebar.h"

#include "live_layout.h"
#include "saved_views_panel.h"

#include "kalvor_version.h"
#include "live_camera_list.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/sidebar_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600; padding: 0 4px;")
                             .arg(AppTheme::textMuted.name()));
    return label;
}

// The "kind" property is what style sheet rules select on, as with the chips, entries and muted
// labels below. It is set before the widget is first shown, so no repolish is needed.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("kind", QStringLiteral("divider"));
    return line;
}

} // namespace

LiveSidebar::LiveSidebar(QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("LiveSidebar"));
    // The frame rule names the object, not just QFrame: labels and dividers are frames too and
    // would otherwise get the background and the right border. The entry rules reach descendants,
    // so the buttons SavedViewsPanel marks as kind "entry" are styled from here as well.
    setStyleSheet(
        QStringLiteral("QFrame#LiveSidebar { background: %1; border-right: 1px solid %2; }"
                       "QPushButton[kind=\"entry\"] { background: transparent; color: %3; border: none; "
                       "border-radius: 10px; padding: 9px 12px; font-size: 14px; font-weight: 500; "
                       "text-align: left; }"
                       "QPushButton[kind=\"entry\"]:hover { background: %4; }"
                       "QPushButton[kind=\"entry\"][selected=\"true\"] { background: rgba(33, 150, 243, "
                       "0.16); color: %5; font-weight: 700; }")
            .arg(AppTheme::surface.name(), AppTheme::border.name(), AppTheme::textPrimary.name(),
                 AppTheme::card.name(), AppTheme::primary.name()));
    // No side margins here, so the header and the camera list run from edge to edge; the body and
    // the foot bring their own 8 pixels.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(6);

    _header = new SidebarHeader(this);
    connect(_header, &SidebarHeader::closeRequested, this, &LiveSidebar::closeRequested);
    layout->addWidget(_header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 4, 8, 0);
    body->setSpacing(4);
    // Stands for the screen already open, so it is drawn as selected and connected to nothing.
    body->addWidget(entry(QStringLiteral("Live Camera"), QStringLiteral("entryLive"), true));
    QPushButton* playback = entry(QStringLiteral("Xem lại"), QStringLiteral("entryPlayback"));
    connect(playback, &QPushButton::clicked, this, &LiveSidebar::playbackRequested);
    body->addWidget(playback);
    QPushButton* newWindow = entry(QStringLiteral("Mở cửa sổ mới"), QStringLiteral("entryNewWindow"));
    connect(newWindow, &QPushButton::clicked, this, &LiveSidebar::newWindowRequested);
    body->addWidget(newWindow);
    body->addSpacing(4);
    body->addWidget(divider(this));
    body->addSpacing(4);
    body->addWidget(caption(QStringLiteral("Bố cục hiển thị"), this));
    auto* grids = new QHBoxLayout;
    grids->setSpacing(4);
    for (int grid : LiveLayout::gridSizes) {
        // arg() replaces both places of %1, so 4 gives "4x4". setGridSize() finds the chip again
        // by this very text; the two formats must stay the same.
        auto* button = new QPushButton(QStringLiteral("%1x%1").arg(grid), this);
        button->setObjectName(QStringLiteral("grid%1").arg(grid));
        button->setProperty("kind", QStringLiteral("chip"));
        // Five chips share the sidebar's width: the chips' usual side padding
        // would cut their labels.
        button->setStyleSheet(QStringLiteral("padding-left: 0; padding-right: 0;"));
        // A click toggles a checkable button by itself, even the chosen chip, which then goes
        // unchecked. A setGridSize() call after the click puts the chips back in line with the
        // real grid.
        button->setCheckable(true);
        button->setToolTip(QStringLiteral("Lưới %1x%1 (Ctrl+%1)").arg(grid));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, grid] { Q_EMIT gridSizeChosen(grid); });
        grids->addWidget(button, 1);
        _gridButtons << button;
    }
    body->addLayout(grids);
    body->addSpacing(6);
    body->addWidget(caption(QStringLiteral("Bố cục đã lưu"), this));
    _viewsPanel = new SavedViewsPanel(this);
    body->addWidget(_viewsPanel);
    body->addSpacing(6);
    body->addWidget(caption(QStringLiteral("Danh sách camera"), this));
    layout->addLayout(body);

    _cameraList = new LiveCameraList(this);
    connect(_cameraList, &LiveCameraList::cameraSelected, this, &LiveSidebar::cameraSelected);
    connect(_cameraList, &LiveCameraList::cameraOpened, this, &LiveSidebar::cameraOpened);
    // The one item with a stretch: the list takes the height left over and pushes the foot to the
    // bottom.
    layout->addWidget(_cameraList, 1);

    auto* foot = new QVBoxLayout;
    foot->setContentsMargins(8, 0, 8, 0);
    foot->setSpacing(4);
    foot->addWidget(divider(this));
    _server = new ElidedLabel(this);
    _server->setObjectName(QStringLiteral("sidebarServer"));
    _server->setProperty("kind", QStringLiteral("muted"));
    foot->addWidget(_server);
    // The version macro must expand to a string literal, because it is joined to the text before
    // it at compile time.
    auto* version = new QLabel(QStringLiteral("Phiên bản: v" KALVOR_VERSION), this);
    version->setProperty("kind", QStringLiteral("muted"));
    foot->addWidget(version);
    QPushButton* update = entry(QStringLiteral("Cập nhật ứng dụng"), QStringLiteral("entryUpdate"));
    update->setIcon(LineIcons::icon(LineIcons::Symbol::Download, AppTheme::textSecondary, 18));
    connect(update, &QPushButton::clicked, this, &LiveSidebar::updateRequested);
    foot->addWidget(update);
    QPushButton* logout = entry(QStringLiteral("Đăng xuất"), QStringLiteral("entryLogout"));
    // This colour wins over the one in the sidebar's entry rule; padding, font and hover still
    // come from there.
    logout->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    connect(logout, &QPushButton::clicked, this, &LiveSidebar::logoutRequested);
    foot->addWidget(logout);
    layout->addLayout(foot);
}

// Both properties are set before the button is first polished, which is when the selectors are
// matched. Changing "selected" later would need an unpolish and polish, as SoloView does for its
// toggle.
QPushButton* LiveSidebar::entry(const QString& text, const QString& name, bool selected) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setProperty("kind", QStringLiteral("entry"));
    button->setProperty("selected", selected);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void LiveSidebar::setUser(const QString& fullName, const QString& serverUrl) {
    _header->setUserName(fullName);
    _server->setFullText(QStringLiteral("Server: ") + serverUrl);
}

// Looks the entries up by the object names given in the constructor. The result is used at once,
// so a renamed entry must be renamed here too.
void LiveSidebar::setFurtherWindow(bool further) {
    for (const char* name : {"entryPlayback", "entryNewWindow", "entryUpdate"})
        findChild<QPushButton*>(QLatin1String(name))->setVisible(!further);
}

// Goes over the whole row, so the former choice is cleared in the same pass. A size without a chip
// leaves none checked.
void LiveSidebar::setGridSize(int grid) {
    for (QPushButton* button : _gridButtons) {
        const bool chosen = button->text() == QStringLiteral("%1x%1").arg(grid);
        button->setChecked(chosen);
        QFont font = button->font();
        font.setBold(chosen);
        button->setFont(font);
    }
}

void LiveSidebar::setCameras(const CamerasState& state, std::optional<qint64> selectedId) {
    _cameraList->setCameras(state, selectedId);
}

void LiveSidebar::focusSearch() {
    _cameraList->focusSearch();
}
