#pragma once

#include "core/models/vod_camera.h"
#include "core/providers/cameras_provider.h"

#include <QFrame>
#include <QList>

#include <optional>

class ElidedLabel;
class LiveCameraList;
class SidebarHeader;
class QPushButton;
class SavedViewsPanel;

// The live screen's collapsible sidebar: navigation, the grid choice, the
// camera list, the server and version, the update check and sign-out.
class LiveSidebar final : public QFrame {
    Q_OBJECT
public:
    explicit LiveSidebar(QWidget* parent = nullptr);

    void setUser(const QString& fullName, const QString& serverUrl);
    void setGridSize(int grid);
    // A further live window leads nowhere else: no playback, update check or
    // more windows.
    void setFurtherWindow(bool further);
    void setCameras(const CamerasState& state, std::optional<qint64> selectedId);
    // The camera search takes the keyboard, its text selected.
    void focusSearch();

    SavedViewsPanel* viewsPanel() const { return _viewsPanel; }

    static constexpr int openWidth = 220;

Q_SIGNALS:
    void closeRequested();
    void playbackRequested();
    void newWindowRequested();
    void gridSizeChosen(int grid);
    void cameraSelected(qint64 id);
    // A double-click on a camera, or Enter in the search: that camera alone.
    void cameraOpened(qint64 id);
    void updateRequested();
    void logoutRequested();

private:
    QPushButton* entry(const QString& text, const QString& name, bool selected = false);

    SidebarHeader* _header;
    ElidedLabel* _server;
    SavedViewsPanel* _viewsPanel;
    QList<QPushButton*> _gridButtons;
    LiveCameraList* _cameraList;
};
