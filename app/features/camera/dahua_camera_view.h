#pragma once

#include "camera_context.h"
#include "core/models/sdk_connection.h"
#include "core/video/reconnect_schedule.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class DahuaLiveController;
class PictureZoom;
class ProgressSpinner;
class QLabel;
class StaleBadge;

// Shows one camera's live video: runs a DahuaLiveController and draws its
// pictures, letterboxed alone on screen, stretched in a grid. Alone on
// screen the picture can be zoomed digitally. A picture that stopped
// changing says for how long. A stream that failed to start or ended by
// itself is started again by a new controller after a growing wait, over
// the last picture, with the SDK connection fetched anew when the recorder
// refused the login. Every view alive is in one process-wide list, so that
// minimising the window can stop all live video (and every pending retry)
// and restoring it can start it again.
class DahuaCameraView final : public QWidget {
    Q_OBJECT
public:
    DahuaCameraView(SdkConnection connection, bool isSolo, CameraContext context, QWidget* parent = nullptr);
    ~DahuaCameraView() override;

    // Same camera, address and mode: nothing happens; otherwise the stream
    // is stopped and started again for the new parameters.
    void setParams(SdkConnection connection, bool isSolo);

    // Stops the views inside `root` and takes them off the list at once, for
    // a widget that is going but is deleted later.
    static void retireAllUnder(QWidget* root);

    static void pauseAllActiveStreams();
    static void resumeAllActiveStreams();
    // The same for the views inside `root` only (every view with none): one
    // window of several.
    static void pauseAllUnder(QWidget* root);
    static void resumeAllUnder(QWidget* root);
    static const QList<DahuaCameraView*>& activeViews() { return _activeStates; }

    bool isStarted() const { return _started; }
    // The running controller; none while a retry waits for the server.
    DahuaLiveController* controller() const { return _controller; }
    const ReconnectSchedule& reconnect() const { return _reconnect; }
    const SdkConnection& connection() const { return _connection; }
    // Null in a grid.
    PictureZoom* zoom() const { return _zoom; }
    StaleBadge* staleBadge() const { return _staleBadge; }
    // Where the picture shows, in whole pixels of it: letterboxed alone on
    // screen. The whole view while there is no picture.
    QRect pictureArea() const;

Q_SIGNALS:
    void pictureAreaChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _startStream();
    void _stopStream();
    void createController();
    QCoro::Task<> awaitStart(QPointer<DahuaLiveController> controller);
    void onControllerStateChanged();
    // The stream failed to start or ended: wait, then try again.
    void streamFailed(const QString& reason, bool loginFailed);
    QCoro::Task<> retry();
    const QImage& shownPicture() const;
    void refresh();
    void updateTarget();
    QRectF pictureRect() const;
    void notePictureArea();
    void placeBadges();
    void report(const char* action, const char* message, QJsonObject metadata, const char* level = "info");
    QJsonObject modeMetadata() const;

    SdkConnection _connection;
    bool _isSolo;
    CameraContext _context;
    QPointer<DahuaLiveController> _controller;
    bool _started = false;
    bool _reportedStart = false;
    ReconnectSchedule _reconnect;
    // The last picture of a stream that ended, shown until the next stream has one.
    QImage _heldPicture;
    bool _refetchBeforeRetry = false;
    quint64 _streamGeneration = 0; // moved on by each stop: a retry in flight then gives up

    QLabel* _icon;
    ProgressSpinner* _spinner;
    QLabel* _text;
    QLabel* _retryText;
    StaleBadge* _staleBadge;
    PictureZoom* _zoom = nullptr;
    QRect _pictureArea; // as last told by `pictureAreaChanged`

    static QList<DahuaCameraView*> _activeStates;
};
