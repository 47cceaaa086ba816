#pragma once

#include "core/models/vod_camera.h"
#include "core/providers/cameras_provider.h"

#include <QDate>
#include <QFrame>
#include <QTime>

#include <optional>

class ElidedLabel;
class QComboBox;
class QLabel;
class SidebarHeader;
class QProgressBar;
class QPushButton;
class ProgressSpinner;
class SearchField;

// The playback screen's sidebar: navigation, the camera, day and time-range
// pickers, "Phát" and "Dừng", the server, version and update entry.
class PlaybackSidebar final : public QFrame {
    Q_OBJECT
public:
    explicit PlaybackSidebar(QWidget* parent = nullptr);

    void setUser(const QString& fullName, const QString& serverUrl);
    void setCameras(const CamerasState& state, std::optional<qint64> selectedId);
    void setDate(QDate date);
    void setTimes(QTime start, QTime end);
    // Pickers locked while a controller exists or a start runs.
    void setBusy(bool locked, bool starting, bool hasController);
    // Several cameras played together: the picker shows the focused one and
    // is locked (cells change by "Thêm camera" and their close buttons).
    // `shown` are the cameras on screen; "Thêm camera" offers the others
    // while `canAdd`.
    void setGrouped(bool grouped, const QList<qint64>& shown, bool canAdd);
    // The camera search takes the keyboard, its text selected.
    void focusSearch();

    static constexpr int openWidth = 260;

    // "d/M/yyyy", as the date field shows it.
    static QString dateText(QDate date);

Q_SIGNALS:
    void closeRequested();
    void liveRequested();
    void cameraChosen(qint64 id);
    // A camera picked from "Thêm camera"'s list.
    void cameraAdded(qint64 id);
    void dateRequested();
    void startTimeRequested();
    void endTimeRequested();
    void playRequested();
    void stopRequested();
    void updateRequested();

private:
    static void lockPickers(QWidget* pickers, bool locked);
    // "HH:mm", as the time fields show it.
    static QString _timeField(QTime time);
    // Hides the entries the search leaves out; the chosen camera stays chosen.
    void _applyFilter();
    void _chooseFirstMatch();
    void _lockCameraPickers();
    void _openAddMenu();

    SidebarHeader* _header;
    ElidedLabel* _server;
    SearchField* _cameraSearch;
    QLabel* _cameraNoMatch;
    QComboBox* _camera;
    QProgressBar* _cameraLoading;
    QLabel* _cameraError;
    QPushButton* _date;
    QPushButton* _startTime;
    QPushButton* _endTime;
    QWidget* _cameraPickers; // the camera, which may change while one plays
    QWidget* _pickers;       // the day and range
    QPushButton* _addCamera;
    QPushButton* _play;
    ProgressSpinner* _playSpinner;
    QPushButton* _stop;
    QList<VODCamera> _cameraEntries; // what the picker lists, in its order
    QList<qint64> _shownCameras;
    bool _grouped = false;
    bool _starting = false;
    bool _canAdd = true;
};
