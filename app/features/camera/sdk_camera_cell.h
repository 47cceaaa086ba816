#pragma once

#include "camera_context.h"
#include "core/models/sdk_connection.h"
#include "core/models/vod_camera.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class DahuaCameraView;
class ProgressSpinner;
class QLabel;

// One camera of the live screen: asks the server for the camera's recorder
// record, after a delay so that a page's cells do not all start at once,
// then shows its live view.
class SdkCameraCell final : public QWidget {
    Q_OBJECT
public:
    SdkCameraCell(VODCamera camera, int startDelayMs, bool isSolo, CameraContext context,
                  QWidget* parent = nullptr);

    // A camera with another id fetches its record at once.
    void setCamera(VODCamera camera);

    const VODCamera& camera() const { return _camera; }
    int startDelayMs() const { return _startDelayMs; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    DahuaCameraView* view() const;
    // Where the view's picture shows in the cell; the whole cell without one.
    QRect pictureArea() const;

    // Identifies the live view: another camera, recorder or mode is another
    // view with a stream of its own.
    static QString viewKey(const SdkConnection& connection, bool isSolo);

Q_SIGNALS:
    void pictureAreaChanged();

private:
    QCoro::Task<> _fetchConnection();
    void refresh();

    VODCamera _camera;
    int _startDelayMs;
    bool _isSolo;
    CameraContext _context;
    std::optional<SdkConnection> _connection;
    bool _loading = true;
    std::optional<QString> _error;
    quint64 _fetchGeneration = 0; // a newer fetch makes older answers stale

    ProgressSpinner* _spinner;
    QWidget* _errorPanel;
    QLabel* _errorText;
    QPointer<DahuaCameraView> _view;
    QString _viewKey;
};
