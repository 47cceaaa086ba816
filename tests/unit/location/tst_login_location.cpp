/*
 * Checks the login-location logic at two levels. The functions that prepare the permission and
 * fetch the login position run against a fake service whose answers and throwing step come from
 * table rows, and whose counters show which calls were made. QtLocationService runs over a
 * scripted positioning source handed in through a factory, except in the last test, which takes
 * whatever source the machine has. QCoro::waitFor drives each coroutine while the event loop runs,
 * which is also what lets the scripted source's zero-delay timers fire.
 */
#include "core/api/login_location.h"
#include "fake_location_service.h"
#include "platform/qt_location_service.h"

#include <QCoroTask>
#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using Permission = LocationService::Permission;
using Step = FakeLocationService::Step;

namespace {

// These four texts are compared character for character with the reason
// prepareLoginLocationPermission returns, so a change of wording there has to be made here too.
const QString serviceOff =
    QStringLiteral("Dịch vụ vị trí Windows đang tắt, desktop sẽ không có GPS đăng nhập");
// Expected for DeniedForever, whether it comes from the check or only from the request that
// follows a plain Denied.
const QString blocked =
    QStringLiteral("Quyền vị trí đang bị chặn, hãy mở Settings > Privacy & security > Location");
const QString notGranted = QStringLiteral("Bạn chưa cấp quyền vị trí, desktop sẽ không có GPS đăng nhập");
const QString checkFailed = QStringLiteral("Không kiểm tra được quyền vị trí trên Windows");

// The coordinate a ScriptedSource reports unless told otherwise, so tests that leave it alone can
// compare a result with this constant.
const QGeoCoordinate daNang(16.0544, 108.2022);

// A positioning source that answers each request as the test tells it, so the
// request path of QtLocationService runs without any backend on the machine.
class ScriptedSource final : public QGeoPositionInfoSource {
    Q_OBJECT
public:
    // PositionAtOnce emits before requestUpdate returns. Position, InvalidPosition and Error
    // answer from a later turn of the event loop. Nothing stays silent, leaving the service's own
    // time limit to end the request.
    enum class Answer { Position, PositionAtOnce, InvalidPosition, Error, Nothing };

    explicit ScriptedSource(QObject* parent)
        : QGeoPositionInfoSource(parent) {}

    Answer answer = Answer::Position;
    QGeoCoordinate coordinate = daNang;
    // Returned by error(), so a test can preset the state the service reads. The Error answer
    // overwrites it, and a later successful answer does not reset it.
    Error lastError = NoError;
    int requests = 0;
    // -1 means no request has arrived yet; 0 would be ambiguous, being requestUpdate's default
    // argument.
    int lastTimeout = -1;

    // Emits synchronously and needs no request in progress, so a test can call it directly to play
    // a late update. The current time is attached because QGeoPositionInfo counts as valid only
    // with both a valid timestamp and a valid coordinate.
    void send(const QGeoCoordinate& at) {
        Q_EMIT positionUpdated(QGeoPositionInfo(at, QDateTime::currentDateTimeUtc()));
    }

    // An invalid position, so nothing remembered can stand in for the answer to a request.
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    // The base class masks the preferred methods with this set, so all of them must be supported
    // for qtServiceState to read AllPositioningMethods back.
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return lastError; }
    void startUpdates() override {}
    void stopUpdates() override {}

    void requestUpdate(int timeout = 0) override {
        // Both records are written before answering, so they are already correct when
        // PositionAtOnce runs the receiver's slot inside this call.
        ++requests;
        lastTimeout = timeout;
        switch (answer) {
        case Answer::PositionAtOnce:
            // The signal goes out during the call, so a receiver that connects only after
            // requestUpdate returns would miss it.
            send(coordinate);
            break;
        case Answer::Position:
            // The coordinate is copied when the request is made, so changing the field afterwards
            // does not alter an answer already on its way. With this as the timer's context
            // object, a pending answer is dropped if the source is destroyed.
            QTimer::singleShot(0, this, [this, at = coordinate] { send(at); });
            break;
        case Answer::InvalidPosition:
            // A default-constructed QGeoCoordinate is invalid, so an update does arrive but
            // carries no usable place.
            QTimer::singleShot(0, this, [this] { send(QGeoCoordinate()); });
            break;
        case Answer::Error:
            QTimer::singleShot(0, this, [this] {
                // Set before the signal, so a slot that calls error() sees the same value the
                // signal carries.
                lastError = UpdateTimeoutError;
                Q_EMIT errorOccurred(lastError);
            });
            break;
        case Answer::Nothing:
            break;
        }
    }
};

// A service over a ScriptedSource set up by `setUp`; `source` follows it.
QtLocationService::SourceFactory scripted(QPointer<ScriptedSource>& source,
                                          std::function<void(ScriptedSource&)> setUp = {}) {
    // source is captured by reference: the caller's QPointer must outlive any call of the factory.
    // setUp is copied, but whatever it captured by reference must still exist when the factory
    // runs.
    return [&source, setUp](QObject* parent) {
        source = new ScriptedSource(parent);
        // Runs before the source is returned, so the service sees it already configured. An empty
        // function is skipped.
        if (setUp)
            setUp(*source);
        // The QPointer only observes. Ownership lies with the parent, and the pointer turns null
        // once the source is deleted.
        return source.data();
    };
}

} // namespace

class TestLoginLocation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The unused answers in a row are chosen as traps: where no request is expected, requestAnswer
    // mostly differs from checkAnswer, so an unwanted request would change the reason as well as
    // the count.
    void permission_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Permission>("checkAnswer");
        QTest::addColumn<Permission>("requestAnswer");
        QTest::addColumn<Step>("throwAt");
        QTest::addColumn<QString>("expected"); // empty: the position may be asked for
        QTest::addColumn<int>("requests");

        const QString none;
        QTest::newRow("service off") << false << Permission::WhileInUse << Permission::WhileInUse
                                     << Step::Nowhere << serviceOff << 0;
        // A permission check that threw would give checkFailed. Expecting serviceOff fixes the
        // order: the service state decides before the permission matters.
        QTest::newRow("service off wins over a failing check")
            << false << Permission::Denied << Permission::Denied << Step::PermissionCheck << serviceOff << 0;
        QTest::newRow("while in use")
            << true << Permission::WhileInUse << Permission::Denied << Step::Nowhere << none << 0;
        QTest::newRow("always") << true << Permission::Always << Permission::Denied << Step::Nowhere << none
                                << 0;
        // An unknown permission is treated like a granted one: no request and no reason to stop.
        QTest::newRow("undeterminable")
            << true << Permission::UnableToDetermine << Permission::Denied << Step::Nowhere << none << 0;
        // The request would answer WhileInUse, so expecting blocked with 0 requests shows that
        // DeniedForever ends the matter at the check.
        QTest::newRow("denied forever is not asked again")
            << true << Permission::DeniedForever << Permission::WhileInUse << Step::Nowhere << blocked << 0;
        QTest::newRow("denied, then granted")
            << true << Permission::Denied << Permission::WhileInUse << Step::Nowhere << none << 1;
        QTest::newRow("denied, then always")
            << true << Permission::Denied << Permission::Always << Step::Nowhere << none << 1;
        QTest::newRow("denied twice")
            << true << Permission::Denied << Permission::Denied << Step::Nowhere << notGranted << 1;
        QTest::newRow("denied, then blocked")
            << true << Permission::Denied << Permission::DeniedForever << Step::Nowhere << blocked << 1;
        QTest::newRow("service check throws") << true << Permission::WhileInUse << Permission::WhileInUse
                                              << Step::ServiceCheck << checkFailed << 0;
        QTest::newRow("permission check throws") << true << Permission::Denied << Permission::WhileInUse
                                                 << Step::PermissionCheck << checkFailed << 0;
        // The count is 1 although the request throws: the attempt itself is counted.
        QTest::newRow("permission request throws") << true << Permission::Denied << Permission::WhileInUse
                                                   << Step::PermissionRequest << checkFailed << 1;
    }

    void permission() {
        QFETCH(bool, enabled);
        QFETCH(Permission, checkAnswer);
        QFETCH(Permission, requestAnswer);
        QFETCH(Step, throwAt);
        QFETCH(QString, expected);
        QFETCH(int, requests);

        FakeLocationService location;
        location.enabled = enabled;
        location.checkAnswer = checkAnswer;
        location.requestAnswer = requestAnswer;
        location.throwAt = throwAt;

        const std::optional<QString> reason = QCoro::waitFor(prepareLoginLocationPermission(location));
        QCOMPARE(reason.value_or(QString()), expected);
        // value_or turns a missing reason into an empty text, so the comparison above cannot tell
        // the two apart. This one demands that no reason means nullopt.
        QCOMPARE(reason.has_value(), !expected.isEmpty());
        QCOMPARE(location.permissionRequests, requests);
        // Preparing the permission must not ask for a position, whatever the outcome.
        QCOMPARE(location.positionRequests, 0);
    }

    // hasFix is what the fake can deliver, the two "asked" columns are the calls that must or must
    // not happen, and expectPosition is the result. They vary separately: "no fix" asks for a
    // position and still ends with none.
    void loginPosition_data() {
        QTest::addColumn<bool>("checkPermission");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Permission>("checkAnswer");
        QTest::addColumn<Step>("throwAt");
        QTest::addColumn<bool>("hasFix");
        QTest::addColumn<bool>("positionAsked");
        QTest::addColumn<bool>("permissionAsked");
        QTest::addColumn<bool>("expectPosition");

        QTest::newRow("permitted") << true << true << Permission::WhileInUse << Step::Nowhere << true << true
                                   << true << true;
        QTest::newRow("undeterminable still tries")
            << true << true << Permission::UnableToDetermine << Step::Nowhere << true << true << true << true;
        QTest::newRow("service off") << true << false << Permission::WhileInUse << Step::Nowhere << true
                                     << false << true << false;
        QTest::newRow("refused") << true << true << Permission::Denied << Step::Nowhere << true << false
                                 << true << false;
        QTest::newRow("blocked") << true << true << Permission::DeniedForever << Step::Nowhere << true
                                 << false << true << false;
        // A check that fails counts as a refusal here: the position is not asked for and the
        // caller gets none, not an exception.
        QTest::newRow("permission check throws") << true << true << Permission::WhileInUse
                                                 << Step::PermissionCheck << true << false << true << false;
        QTest::newRow("no fix") << true << true << Permission::WhileInUse << Step::Nowhere << false << true
                                << true << false;
        QTest::newRow("position throws")
            << true << true << Permission::WhileInUse << Step::Position << true << true << true << false;
        // With checkPermission false, neither the disabled service nor the denial is looked at,
        // and the position is still delivered.
        QTest::newRow("unchecked ignores a refusal")
            << false << false << Permission::Denied << Step::Nowhere << true << true << false << true;
        QTest::newRow("unchecked, position throws")
            << false << true << Permission::WhileInUse << Step::Position << true << true << false << false;
    }

    void loginPosition() {
        QFETCH(bool, checkPermission);
        QFETCH(bool, enabled);
        QFETCH(Permission, checkAnswer);
        QFETCH(Step, throwAt);
        QFETCH(bool, hasFix);
        QFETCH(bool, positionAsked);
        QFETCH(bool, permissionAsked);
        QFETCH(bool, expectPosition);

        FakeLocationService location;
        location.enabled = enabled;
        location.checkAnswer = checkAnswer;
        // Fixed, so a row whose check says Denied stays refused after the request. Rows with other
        // check answers do not depend on it.
        location.requestAnswer = Permission::Denied;
        location.throwAt = throwAt;
        const GeoPosition fix{16.0544, 108.2022};
        location.position = hasFix ? std::optional(fix) : std::nullopt;

        const std::optional<GeoPosition> position =
            QCoro::waitFor(getLoginPosition(location, checkPermission));

        QCOMPARE(position.has_value(), expectPosition);
        if (position) {
            QCOMPARE(position->latitude, fix.latitude);
            QCOMPARE(position->longitude, fix.longitude);
        }
        QCOMPARE(location.positionRequests, positionAsked ? 1 : 0);
        // The limit is meaningful only if a position was asked for; getLoginPosition must then
        // pass exactly 5 seconds.
        if (positionAsked)
            QCOMPARE(location.lastPositionLimit, std::optional<std::chrono::milliseconds>(5s));
        // Summing the three counters makes permissionAsked == false strict: a single call of any
        // of them fails the row. When true, one call is enough.
        const int permissionCalls =
            location.serviceChecks + location.permissionChecks + location.permissionRequests;
        QCOMPARE(permissionCalls > 0, permissionAsked);
    }

    // The service derives both answers from the source's error. AccessError leaves the service
    // enabled but the permission Denied, ClosedError does the reverse, and a timeout changes
    // neither, since it concerns one request and not the backend.
    void qtServiceState_data() {
        QTest::addColumn<bool>("hasSource");
        QTest::addColumn<QGeoPositionInfoSource::Error>("sourceError");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Permission>("permission");

        QTest::newRow("no backend") << false << QGeoPositionInfoSource::NoError << false
                                    << Permission::UnableToDetermine;
        QTest::newRow("working") << true << QGeoPositionInfoSource::NoError << true << Permission::WhileInUse;
        QTest::newRow("last request timed out")
            << true << QGeoPositionInfoSource::UpdateTimeoutError << true << Permission::WhileInUse;
        QTest::newRow("access refused")
            << true << QGeoPositionInfoSource::AccessError << true << Permission::Denied;
        QTest::newRow("backend closed")
            << true << QGeoPositionInfoSource::ClosedError << false << Permission::WhileInUse;
    }

    void qtServiceState() {
        QFETCH(bool, hasSource);
        QFETCH(QGeoPositionInfoSource::Error, sourceError);
        QFETCH(bool, enabled);
        QFETCH(Permission, permission);

        QPointer<ScriptedSource> source;
        const QtLocationService::SourceFactory factory =
            scripted(source, [&](ScriptedSource& s) { s.lastError = sourceError; });
        // The second factory returns null to stand for a machine without a backend. It leaves
        // source null as well, hence the guard before the preferred methods are read.
        QtLocationService service(hasSource ? factory
                                            : [](QObject*) -> QGeoPositionInfoSource* { return nullptr; });

        QCOMPARE(QCoro::waitFor(service.isServiceEnabled()), enabled);
        QCOMPARE(QCoro::waitFor(service.checkPermission()), permission);
        // There is no prompt in Qt 6.4: asking changes nothing.
        QCOMPARE(QCoro::waitFor(service.requestPermission()), permission);
        if (source)
            QCOMPARE(source->preferredPositioningMethods(), QGeoPositionInfoSource::AllPositioningMethods);
    }

    void qtServicePosition_data() {
        QTest::addColumn<ScriptedSource::Answer>("answer");
        QTest::addColumn<bool>("expectPosition");

        QTest::newRow("position") << ScriptedSource::Answer::Position << true;
        // Succeeds only if the service is already listening when it calls requestUpdate and copes
        // with being answered before that call returns.
        QTest::newRow("position inside the request") << ScriptedSource::Answer::PositionAtOnce << true;
        QTest::newRow("invalid coordinate") << ScriptedSource::Answer::InvalidPosition << false;
        QTest::newRow("error") << ScriptedSource::Answer::Error << false;
        QTest::newRow("silence") << ScriptedSource::Answer::Nothing << false;
    }

    void qtServicePosition() {
        QFETCH(ScriptedSource::Answer, answer);
        QFETCH(bool, expectPosition);

        QPointer<ScriptedSource> source;
        QtLocationService service(scripted(source, [&](ScriptedSource& s) { s.answer = answer; }));

        // The "silence" row has to wait this limit out, so it is short; the other rows are
        // answered within a turn or so of the event loop.
        const std::optional<GeoPosition> position = QCoro::waitFor(service.currentPosition(50ms));
        QCOMPARE(position.has_value(), expectPosition);
        if (position) {
            QCOMPARE(position->latitude, daNang.latitude());
            QCOMPARE(position->longitude, daNang.longitude());
        }
        QCOMPARE(source->requests, 1);
        // The limit reaches the source in milliseconds: 50ms arrives as 50.
        QCOMPARE(source->lastTimeout, 50);
    }

    // What a finished request left behind must neither crash on a late
    // update nor answer the next request in place of its own.
    void qtServiceIgnoresLateUpdates() {
        QPointer<ScriptedSource> source;
        QtLocationService service(
            scripted(source, [](ScriptedSource& s) { s.answer = ScriptedSource::Answer::Error; }));
        // The scripted error ends this request long before the 5 seconds, leaving a live service
        // with no request pending.
        QVERIFY(!QCoro::waitFor(service.currentPosition(5s)));

        // Delivered between two requests. The wait after it lets anything the update queued run
        // before the next request starts.
        source->send(daNang);
        QTest::qWait(10);

        // Differs from daNang in latitude, 16.4637 against 16.0544, so the comparison below shows
        // which update answered the second request.
        const QGeoCoordinate hue(16.4637, 107.5909);
        source->answer = ScriptedSource::Answer::Position;
        source->coordinate = hue;
        const std::optional<GeoPosition> position = QCoro::waitFor(service.currentPosition(5s));
        QVERIFY(position);
        QCOMPARE(position->latitude, hue.latitude());
        // The second answer came from a request of its own, not from the stray update.
        QCOMPARE(source->requests, 2);
    }

    // The request must end, with none, when the service goes away under it.
    void qtServiceDestroyedMidRequest() {
        QPointer<ScriptedSource> source;
        auto service = std::make_unique<QtLocationService>(
            scripted(source, [](ScriptedSource& s) { s.answer = ScriptedSource::Answer::Nothing; }));
        // Kept without waiting, so the request is still open when the service is destroyed. Ten
        // minutes cannot pass within the test, so only the destruction can finish the task.
        QCoro::Task<std::optional<GeoPosition>> pending = service->currentPosition(10min);
        QVERIFY(source);
        service.reset();
        // The source must go together with the service; the QPointer turning null shows it.
        QVERIFY(!source);
        // Well before the limit, which is there only to tell a stuck request apart.
        QTRY_VERIFY(pending.isReady());
        QVERIFY(!QCoro::waitFor(std::move(pending)));
    }

    // Whatever backend this machine offers, or none, the service answers
    // rather than hangs, and a position it gives is a real coordinate.
    void qtServiceWithDefaultSource() {
        QtLocationService service;
        const Permission permission = QCoro::waitFor(service.checkPermission());
        QCOMPARE(QCoro::waitFor(service.requestPermission()), permission);
        // Both outcomes pass, as the result depends on the machine. The limit keeps the test short
        // where no position comes.
        const std::optional<GeoPosition> position = QCoro::waitFor(service.currentPosition(300ms));
        if (position)
            QVERIFY(QGeoCoordinate(position->latitude, position->longitude).isValid());
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop the timers and waitFor
// depend on.
QTEST_GUILESS_MAIN(TestLoginLocation)
#include "tst_login_location.moc"
