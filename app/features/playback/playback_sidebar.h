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

    static constexpr int openWidth = 260;

    // "d/M/yyyy", as the date field shows it.
    static QString dateText(QDate date);

Q_SIGNALS:
    void closeRequested();
    void liveRequested();
    void cameraChosen(qint64 id);
    void dateRequested();
    void startTimeRequested();
    void endTimeRequested();
    void playRequested();
    void stopRequested();
    void updateRequested();

private:
    // "HH:mm", as the time fields show it.
    static QString _timeField(QTime time);

    SidebarHeader* _header;
    ElidedLabel* _server;
    QComboBox* _camera;
    QProgressBar* _cameraLoading;
    QLabel* _cameraError;
    QPushButton* _date;
    QPushButton* _startTime;
    QPushButton* _endTime;
    QWidget* _pickers;
    QPushButton* _play;
    ProgressSpinner* _playSpinner;
    QPushButton* _stop;
    QList<qint64> _cameraIds;
};
