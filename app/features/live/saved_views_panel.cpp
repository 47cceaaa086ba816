/*
 * Builds a row for naming and saving the current grid, and below it a scrolling list with one row
 * per saved view. Clicks go out as signals carrying the view's name; the owner changes its list
 * and hands the names back through setViews(), which rebuilds the rows. The panel therefore never
 * adds or removes a row on its own.
 */
#include "saved_views_panel.h"

#include "ui/theme/app_theme.h"
#include "ui/widgets/plain_tooltip.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// What a name may take of the sidebar's width beside its cross.
constexpr int nameWidth = 130;
// About three views.
constexpr int listHeight = 120;

} // namespace

SavedViewsPanel::SavedViewsPanel(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("savedViews"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("viewName"));
    _name->setPlaceholderText(QStringLiteral("Tên bố cục"));
    _name->setMaxLength(64);
    // The sign-in fields' padding leaves room for their icons; this one has none.
    _name->setStyleSheet(QStringLiteral("padding: 5px 8px; font-size: 13px; border-radius: 8px;"));
    row->addWidget(_name, 1);
    auto* save = new QPushButton(QStringLiteral("Lưu bố cục"), this);
    save->setObjectName(QStringLiteral("saveView"));
    save->setProperty("kind", QStringLiteral("chip"));
    save->setStyleSheet(QStringLiteral("padding-left: 8px; padding-right: 8px;"));
    save->setCursor(Qt::PointingHandCursor);
    row->addWidget(save);
    layout->addLayout(row);
    // Button and Enter share this path. The text goes out as typed, empty or blank included, so
    // judging it is up to the receiver. The field keeps its text until clearName(), so a refused
    // name can be corrected.
    const auto requestSave = [this] { Q_EMIT saveRequested(_name->text()); };
    connect(save, &QPushButton::clicked, this, requestSave);
    connect(_name, &QLineEdit::returnPressed, this, requestSave);

    // A few views show at once; more scroll, so that the camera list below
    // keeps its room.
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("savedViewsList"));
    area->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the width of the viewport, which it needs as there is no horizontal
    // scroll bar.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMaximumHeight(listHeight);
    area->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // Made without a parent because setWidget() below hands it to the scroll area, which then owns
    // it.
    _list = new QWidget;
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(2);
    // This stretch keeps the rows at the top and stays the last item for good: setViews() clears
    // down to it and inserts before it.
    _listLayout->addStretch(1);
    area->setWidget(_list);
    layout->addWidget(area);
    _area = area;
}

void SavedViewsPanel::clearName() {
    _name->clear();
}

// Unchanged input returns early and leaves the rows alone. _built lets the first call through even
// when it brings no names, which equals the initial members; without it the empty list area would
// not be hidden.
void SavedViewsPanel::setViews(const QStringList& names, const std::optional<QString>& shown) {
    if (_built && names == _shownNames && shown == _shownView)
        return;
    _built = true;
    _shownNames = names;
    _shownView = shown;
    // Stops at the stretch: three views make four items, so three are taken. takeAt() gives up the
    // layout item but not its widget, so both are deleted; the row takes its two buttons with it.
    while (_listLayout->count() > 1) {
        QLayoutItem* item = _listLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const QString& name : names) {
        auto* row = new QWidget(_list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        // Typed by the user, but still shown as text only.
        auto* choose = new QPushButton(row);
        choose->setObjectName(QStringLiteral("savedView"));
        choose->setProperty("kind", QStringLiteral("entry"));
        // Push buttons cut a long text instead of eliding it; "&" would mark a shortcut.
        choose->ensurePolished();
        // The name is shortened first and its "&" doubled after, so the width is measured on what
        // is shown and no pair is cut in half: "A&B" is set as "A&&B" and reads "A&B". The metrics
        // count on the polish just before, which brings in the style sheet's font.
        choose->setText(choose->fontMetrics()
                            .elidedText(name, Qt::ElideRight, nameWidth)
                            .replace(QLatin1Char('&'), QLatin1String("&&")));
        choose->setProperty("selected", shown && *shown == name);
        choose->setToolTip(plainToolTip(name));
        choose->setCursor(Qt::PointingHandCursor);
        // Ignoring the width hint lets the button shrink to the room beside the cross.
        choose->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Captures the full name by value; the button's text may be shortened and has its "&"
        // doubled.
        connect(choose, &QPushButton::clicked, this, [this, name] { Q_EMIT viewChosen(name); });
        line->addWidget(choose, 1);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeView"));
        remove->setText(QStringLiteral("×"));
        remove->setToolTip(QStringLiteral("Xoá bố cục"));
        remove->setCursor(Qt::PointingHandCursor);
        connect(remove, &QToolButton::clicked, this, [this, name] { Q_EMIT removeRequested(name); });
        line->addWidget(remove);
        _listLayout->insertWidget(_listLayout->count() - 1, row);
    }
    _area->setVisible(!names.isEmpty());
}
