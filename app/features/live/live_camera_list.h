#pragma once

#include "core/models/vod_camera.h"
#include "core/providers/cameras_provider.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SearchField;

// The live sidebar's camera list: a search field over the cameras grouped
// by site. Typing filters the rows and hides the sites left without one; a
// click selects a camera, a double-click or Enter in the field opens one, and
// a row can be dragged (camera_drag.h) to where cameras are shown.
class LiveCameraList final : public QWidget {
    Q_OBJECT
public:
    explicit LiveCameraList(QWidget* parent = nullptr);

    // Rows are built again only when the list itself changes; the search
    // text stays and applies to the new rows.
    void setCameras(const CamerasState& state, std::optional<qint64> selectedId);
    void focusSearch();

Q_SIGNALS:
    void cameraSelected(qint64 id);
    void cameraOpened(qint64 id);

private:
    friend class LiveCameraListTestAccess;

    struct Row {
        VODCamera camera;
        QWidget* widget;
        QLabel* icon;
    };
    struct Site {
        QWidget* header;
        QList<Row> rows;
    };

    void _rebuild(const CamerasState& state);
    void _applyFilter();
    void _applySelection();
    void _openFirstMatch();
    void _startDrag(qint64 id, QWidget* row, QPoint hotSpot);
    QWidget* _siteHeader(const QString& title);
    Row _row(const VODCamera& camera);

    SearchField* _search;
    QLabel* _noMatch;
    QScrollArea* _area;
    QWidget* _list;
    QVBoxLayout* _listLayout;
    QList<Site> _sites;
    // What the rows show now, so that an unchanged list is not rebuilt.
    CamerasState::Kind _shownKind = CamerasState::Kind::Loading;
    QList<VODCamera> _shownCameras;
    std::optional<qint64> _selection;
    bool _built = false;
    // Runs a drag to its end; the suites look at the drag instead.
    std::function<void(QDrag*)> _runDrag;
};
