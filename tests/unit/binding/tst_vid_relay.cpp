// VidRelay against call-recording stand-ins of vidrelay (tests/unit/binding/stub).

#include "core/video/vid_relay.h"
#include "stub_control.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTest>

#include <ctime>
#include <functional>

namespace {

// Just joins the pieces, so "full" gives BINDING_STUBS_DIR/full/libvidrelay.so. It does not check
// that the file exists, which the "no library" row relies on with its "none" folder.
QString stubPath(const char* variant) {
    return QStringLiteral(BINDING_STUBS_DIR "/") + QLatin1String(variant) + QStringLiteral("/libvidrelay.so");
}

// The stand-in's controls, reached in the same loaded module as the binding's calls.
class Stub {
public:
    // Neither a failed load nor a missing symbol is reported here; both leave null pointers
    // behind. Check isLoaded() before using the other methods, because they call through these
    // pointers without looking. The path must be the one given to VidRelay::open, or the controls
    // would act on a different module with its own journal.
    explicit Stub(const QString& path)
        : _lib(path) {
        _lib.load();
        _reset = resolve<decltype(&stub_reset)>("stub_reset");
        _set = resolve<decltype(&stub_set)>("stub_set");
        _get = resolve<decltype(&stub_get)>("stub_get");
        _journal = resolve<decltype(&stub_journal)>("stub_journal");
        _threads = resolve<decltype(&stub_journal_threads)>("stub_journal_threads");
        _hold = resolve<decltype(&stub_hold)>("stub_hold");
        _release = resolve<decltype(&stub_release)>("stub_release");
        _waitEntered = resolve<decltype(&stub_wait_entered)>("stub_wait_entered");
        _pixels = resolve<decltype(&stub_pixels)>("stub_pixels");
    }

    bool isLoaded() const {
        return _reset && _set && _get && _journal && _threads && _hold && _release && _waitEntered && _pixels;
    }
    void reset() { _reset(); }
    void set(const char* key, long long value) { _set(key, value); }
    long long get(const char* key) { return _get(key); }
    QByteArrayList journal() { return lines(_journal); }
    QByteArrayList threads() { return lines(_threads); }
    void hold(const char* function) { _hold(function); }
    void release(const char* function) { _release(function); }
    // Any answer other than 1 becomes false, so a wait that fails ends in a failed QVERIFY instead
    // of a test that hangs.
    bool waitEntered(const char* function, int count) { return _waitEntered(function, count, 10000) == 1; }
    // Compared by address in the frame tests, to tell a view of the bridge's buffer from a copy of
    // it.
    const uchar* pixels() { return _pixels(); }

private:
    // The target type comes from decltype of the declaration in stub_control.h, so a changed
    // control signature carries over to the pointer. The cast itself checks nothing.
    template <typename Fn> Fn resolve(const char* name) { return reinterpret_cast<Fn>(_lib.resolve(name)); }
    // Asks for the length first with a null buffer, then reads into one that has a spare byte for
    // the terminator, which chop() removes. A text "a\nb" of length 3 gets 4 bytes and comes back
    // as two entries. Empty text has to be handled apart: split() would give a list with one empty
    // entry, and the rows that expect no calls at all would fail.
    static QByteArrayList lines(int (*read)(char*, int)) {
        QByteArray buffer(read(nullptr, 0) + 1, '\0');
        read(buffer.data(), static_cast<int>(buffer.size()));
        buffer.chop(1);
        return buffer.isEmpty() ? QByteArrayList{} : buffer.split('\n');
    }

    QLibrary _lib;
    decltype(&stub_reset) _reset = nullptr;
    decltype(&stub_set) _set = nullptr;
    decltype(&stub_get) _get = nullptr;
    decltype(&stub_journal) _journal = nullptr;
    decltype(&stub_journal_threads) _threads = nullptr;
    decltype(&stub_hold) _hold = nullptr;
    decltype(&stub_release) _release = nullptr;
    decltype(&stub_wait_entered) _waitEntered = nullptr;
    decltype(&stub_pixels) _pixels = nullptr;
};

// Several tests spell these default values out in the journal lines they expect, so a change here
// has to be made there too.
RecorderLogin recorder(const QString& username = QStringLiteral("admin"),
                       const QString& password = QStringLiteral("nvr-pass")) {
    return {QStringLiteral("10.1.2.3"), 37777, username, password};
}

// A new flag for each call, so that cancelling one start cannot touch another.
StartCancel notCancelled() {
    return std::make_shared<std::atomic<bool>>(false);
}

// The future's result, or `unfinished` when it has not come within 10 s.
template <typename T> T resultOf(QFuture<T> future, T unfinished) {
    // Calling result() straight away would block without limit on a future that never finishes.
    // qWaitFor gives up after its timeout and keeps processing events while it waits.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000))
        return unfinished;
    return future.result();
}

// Differs from what the tests expect of a real answer (ids from 1 up) and of a cancelled start (0,
// 0), so a timeout shows up as a mismatch instead of passing for an empty result.
const LiveStartResult notAnswered{-999, -999};

// Reduces a live start to one number, so that it fits the qint64 a Call returns; a timeout comes
// out as -999.
qint64 streamIdOf(QFuture<LiveStartResult> future) {
    return resultOf(std::move(future), notAnswered).streamId;
}

// 2^33 + 5 = 8589934597, whose low 32 bits are 5. An id cut to 32 bits would therefore turn into
// the plausible id 5, and the journal would show it.
const qint64 beyond32Bits = (qint64(1) << 33) + 5;

const QString vietnameseUser = QStringLiteral(u"quản trị");
const QString vietnamesePassword = QStringLiteral(u"Mật khẩu");
// Written out as bytes so that the expected value does not pass through the conversion under test:
// "ả" is e1 ba a3. A hex escape swallows any hex digits that follow it, so when changing these
// texts split the literal wherever the next letter is a to f; here n, t and u end the escapes.
const QByteArray vietnameseUserUtf8 = "qu\xe1\xba\xa3n tr\xe1\xbb\x8b";
const QByteArray vietnamesePasswordUtf8 = "M\xe1\xba\xadt kh\xe1\xba\xa9u";

} // namespace

using Call = std::function<qint64(VidRelay&)>;
// Lets a std::function travel through the QTest data table, for addColumn<Call> and QFETCH. The
// macro has to stand at global scope, which is why Call is declared outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class TestVidRelay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // A zone away from UTC, so that local calendar fields differ from UTC ones.
        qputenv("TZ", "Asia/Ho_Chi_Minh");
        // Makes the C library take up the new TZ now, as some of its time functions need not
        // re-read the variable on their own. It has to come before any local QDateTime is made.
        tzset();
        // Loaded once for the whole class, from the same path that init() opens the relay from, so
        // both share one journal and one set of answers.
        _stub = std::make_unique<Stub>(stubPath("full"));
        QVERIFY(_stub->isLoaded());
    }

    // QTest runs this before each test function and each data row. The reset clears the answers
    // and journal of the previous row, and the new relay starts out uninitialized, which the test
    // of init() depends on.
    void init() {
        _stub->reset();
        QString error;
        _relay = VidRelay::open(stubPath("full"), &error);
        QVERIFY2(_relay, qPrintable(error));
    }

    void cleanup() {
        // Opens the gates, so that no start of a failed test stays blocked.
        _stub->reset();
        // Already null when a test has dropped the relay itself; reset() then does nothing.
        _relay.reset();
    }

    // An empty list of calls means that the binding has to answer by itself, without entering the
    // bridge, as for the zero and negative ids here.
    void callsReachTheBridgeWithTheirArguments_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArrayList>("calls");
        QTest::addColumn<qint64>("answer");

        // The parameter types do the conversion: operator<< on a data row needs exactly the
        // column's type, and a bare lambda or a braced list would not match it.
        const auto row = [](const char* name, Call call, QByteArrayList calls, qint64 answer) {
            QTest::newRow(name) << call << calls << answer;
        };
        // The id is captured by value, because the inner lambda runs after this data function has
        // returned. Methods without a result answer a constant 0 to fit the answer column.
        const auto stopLive = [](qint64 id) {
            return [id](VidRelay& r) {
                r.stopLiveFireForget(id);
                return qint64(0);
            };
        };
        const auto stopPlayback = [](qint64 id) {
            return [id](VidRelay& r) {
                r.stopPlayback(id);
                return qint64(0);
            };
        };
        const auto stopPlaybackFireForget = [](qint64 id) {
            return [id](VidRelay& r) {
                r.stopPlaybackFireForget(id);
                return qint64(0);
            };
        };
        const auto ptzLogout = [](qint64 handle) {
            return [handle](VidRelay& r) {
                r.ptzLogout(handle);
                return qint64(0);
            };
        };
        const auto bytes = [](qint64 id) {
            return [id](VidRelay& r) { return qint64(r.getStreamBytes(id)); };
        };

        row("stopLiveFireForget(0)", stopLive(0), {}, 0);
        row("stopLiveFireForget(-2)", stopLive(-2), {}, 0);
        row("stopLiveFireForget(5)", stopLive(5), {"bridge_stop_live_async(5)"}, 0);
        row("stopLiveFireForget keeps 64 bits", stopLive(beyond32Bits),
            {"bridge_stop_live_async(8589934597)"}, 0);
        row("stopPlayback(-3)", stopPlayback(-3), {}, 0);
        row("stopPlayback(0)", stopPlayback(0), {}, 0);
        row("stopPlayback(5)", stopPlayback(5), {"bridge_stop_playback(5)"}, 0);
        row("stopPlaybackFireForget(0)", stopPlaybackFireForget(0), {}, 0);
        // The fire-and-forget stop of a playback goes to the same bridge function as that of a
        // live stream; the plain stopPlayback has bridge_stop_playback to itself.
        row("stopPlaybackFireForget(5)", stopPlaybackFireForget(5), {"bridge_stop_live_async(5)"}, 0);
        row("ptzLogout(0)", ptzLogout(0), {}, 0);
        row("ptzLogout(-1)", ptzLogout(-1), {}, 0);
        row("ptzLogout keeps 64 bits", ptzLogout(beyond32Bits), {"bridge_ptz_logout(8589934597)"}, 0);
        row("getStreamBytes(0)", bytes(0), {}, 0);
        row("getStreamBytes(-4)", bytes(-4), {}, 0);
        // 5,000,000,000 does not fit 32 bits; cut down it would read 705,032,704.
        row("getStreamBytes(5), beyond 32 bits", bytes(5), {"bridge_get_stream_bytes(5)"}, 5'000'000'000);
        // The answers 11 to 14 differ from function to function, so a call routed to the wrong
        // export is caught by its result as well as by its journal line.
        row(
            "playbackPause(7, true)", [](VidRelay& r) { return r.playbackPause(7, true); },
            {"bridge_playback_pause(7, 1)"}, 11);
        row(
            "playbackPause(7, false)", [](VidRelay& r) { return r.playbackPause(7, false); },
            {"bridge_playback_pause(7, 0)"}, 11);
        row(
            "playbackSpeed(7, 400)", [](VidRelay& r) { return r.playbackSpeed(7, 400); },
            {"bridge_playback_speed(7, 400)"}, 12);
        row(
            "getPlaybackPos(7)", [](VidRelay& r) { return r.getPlaybackPos(7); },
            {"bridge_get_playback_pos(7)"}, 13);
        // Cut to 32 bits it would be stream 5, which it is not.
        row(
            "stream id beyond 32 bits is no stream",
            [](VidRelay& r) { return r.getPlaybackPos(beyond32Bits); }, {"bridge_get_playback_pos(0)"}, 13);
        row(
            "getLastError()", [](VidRelay& r) { return r.getLastError(); }, {"bridge_get_last_error()"}, 14);
        // Unlike the playback id above, which becomes 0 when it is too large, a PTZ handle goes
        // through with all its 64 bits. The stop flag arrives as 1, ahead of the preset.
        row(
            "ptzControl with stop and preset",
            [](VidRelay& r) { return qint64(r.ptzControl(beyond32Bits, 2, 3, 5, true, 4)); },
            {"bridge_ptz(8589934597, 2, 3, 5, 1, 4)"}, 1);
        // The preset left out by the caller arrives as the last 0; the 0 before it is the stop
        // flag.
        row(
            "ptzControl without stop, preset by default",
            [](VidRelay& r) { return qint64(r.ptzControl(9, 0, 10, 4, false)); },
            {"bridge_ptz(9, 0, 10, 4, 0, 0)"}, 1);
    }

    void callsReachTheBridgeWithTheirArguments() {
        QFETCH(Call, call);
        QFETCH(QByteArrayList, calls);
        QFETCH(qint64, answer);
        // Set for every row, also for those that must not reach the bridge. getStreamBytes(0)
        // expects 0 while the stub would answer 5,000,000,000, so that 0 can only come from the
        // binding.
        _stub->set("bridge_get_stream_bytes", 5'000'000'000);
        _stub->set("bridge_playback_pause", 11);
        _stub->set("bridge_playback_speed", 12);
        _stub->set("bridge_get_playback_pos", 13);
        _stub->set("bridge_get_last_error", 14);
        _stub->set("bridge_ptz", 1);

        QCOMPARE(call(*_relay), answer);
        QCOMPARE(_stub->journal(), calls);
    }

    void ptzControlIsTrueOnlyAboveZero_data() {
        QTest::addColumn<int>("bridgeAnswer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("2") << 2 << true;
        QTest::newRow("0, refused") << 0 << false;
        // A plain conversion to bool would turn -1 into true, hence the need for a comparison with
        // zero.
        QTest::newRow("-1") << -1 << false;
    }

    void ptzControlIsTrueOnlyAboveZero() {
        QFETCH(int, bridgeAnswer);
        QFETCH(bool, accepted);
        _stub->set("bridge_ptz", bridgeAnswer);
        QCOMPARE(_relay->ptzControl(3, 0, 1, 4, false), accepted);
    }

    void streamIsLostOnlyWhenTheBridgeSaysSo_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<int>("bridgeAnswer");
        QTest::addColumn<QByteArrayList>("calls");
        QTest::addColumn<bool>("lost");
        // Literals need the exact column type: 5ll matches qint64, while a plain 5 would be an int
        // and fail QTest's type check.
        QTest::newRow("alive (1)") << 5ll << 1 << QByteArrayList{"bridge_get_stream_state(5)"} << false;
        QTest::newRow("lost (0)") << 5ll << 0 << QByteArrayList{"bridge_get_stream_state(5)"} << true;
        // Not knowing the stream is not the same as having lost it: 0 alone counts as lost.
        QTest::newRow("unknown stream (-1)")
            << 5ll << -1 << QByteArrayList{"bridge_get_stream_state(5)"} << false;
        // The bridge would answer 0 here, which means lost, so the expected false shows that the
        // id was turned away before asking.
        QTest::newRow("id 0 is not asked about") << 0ll << 0 << QByteArrayList{} << false;
    }

    void streamIsLostOnlyWhenTheBridgeSaysSo() {
        QFETCH(qint64, id);
        QFETCH(int, bridgeAnswer);
        QFETCH(QByteArrayList, calls);
        QFETCH(bool, lost);
        _stub->set("bridge_get_stream_state", bridgeAnswer);
        QCOMPARE(_relay->isStreamLost(id), lost);
        QCOMPARE(_stub->journal(), calls);
    }

    void liveOutputSizeIsAskedOfTheBridge_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bridgeAnswer");
        QTest::addColumn<QByteArrayList>("calls");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a cell's size") << 5ll << QSize(470, 260) << 1
                                       << QByteArrayList{"bridge_set_live_output_size(5, 470, 260)"} << true;
        // A default QSize is -1 x -1; the binding has to turn that into 0, 0 and not pass the
        // negative numbers on.
        QTest::newRow("empty: full size")
            << 5ll << QSize() << 1 << QByteArrayList{"bridge_set_live_output_size(5, 0, 0)"} << true;
        QTest::newRow("refused") << 5ll << QSize(470, 260) << 0
                                 << QByteArrayList{"bridge_set_live_output_size(5, 470, 260)"} << false;
        // The bridge would accept with 1, yet the result is false, because an id of 0 stops the
        // call first.
        QTest::newRow("id 0 is not asked about") << 0ll << QSize(470, 260) << 1 << QByteArrayList{} << false;
    }

    void liveOutputSizeIsAskedOfTheBridge() {
        QFETCH(qint64, id);
        QFETCH(QSize, size);
        QFETCH(int, bridgeAnswer);
        QFETCH(QByteArrayList, calls);
        QFETCH(bool, taken);
        _stub->set("bridge_set_live_output_size", bridgeAnswer);
        QCOMPARE(_relay->setLiveOutputSize(id, size), taken);
        QCOMPARE(_stub->journal(), calls);
    }

    void getFrameAnswersOnlyANewPicture_data() {
        QTest::addColumn<int>("bridgeAnswer");
        QTest::addColumn<bool>("picture");
        QTest::newRow("unknown stream (-1)") << -1 << false;
        QTest::newRow("no new picture (0)") << 0 << false;
        // Would pass a test for "above zero" such as the one ptzControl makes; for frames the
        // answer has to be exactly 1.
        QTest::newRow("not a picture (2)") << 2 << false;
        QTest::newRow("new picture (1)") << 1 << true;
    }

    void getFrameAnswersOnlyANewPicture() {
        QFETCH(int, bridgeAnswer);
        QFETCH(bool, picture);
        // The stand-in fills the cells whatever it answers.
        _stub->set("bridge_get_frame", bridgeAnswer);
        // The size matches the picture: 4 x 2 pixels at 4 bytes each make 32 bytes.
        _stub->set("frame_width", 4);
        _stub->set("frame_height", 2);
        _stub->set("frame_size", 32);

        const std::optional<FrameData> frame = _relay->getFrame(9);
        QCOMPARE(_stub->journal(), QByteArrayList{"bridge_get_frame(9)"});
        QCOMPARE(frame.has_value(), picture);
        // The optional may be read only when it holds a frame; in the other rows it is empty.
        if (picture) {
            QCOMPARE(frame->width, 4);
            QCOMPARE(frame->height, 2);
            QCOMPARE(frame->size, 32);
            // Compares addresses, not contents: the frame has to point into the bridge's own
            // buffer.
            QCOMPARE(frame->pixels, _stub->pixels());
        }
    }

    // A held picture is an image over the bridge's buffer, given back once
    // when its last copy goes; one that is not whole goes back at once.
    void holdFrameWrapsTheBridgesBufferUntilTheImageGoes_data() {
        QTest::addColumn<int>("bridgeAnswer");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QByteArrayList>("calls");
        const QByteArray hold = "bridge_hold_frame(9)", release = "bridge_release_frame(\"pixels\")";
        // With 0 or -1 no buffer was handed out, so a release must not follow.
        QTest::newRow("no new picture (0)") << 0 << 32 << false << QByteArrayList{hold};
        QTest::newRow("unknown stream (-1)") << -1 << 32 << false << QByteArrayList{hold};
        QTest::newRow("new picture (1)") << 1 << 32 << true << QByteArrayList{hold, release};
        // 31 bytes are one short of 4 x 2 x 4 = 32. The bridge did hand out its buffer, so it has
        // to be released although no image comes of it.
        QTest::newRow("shorter than its size") << 1 << 31 << false << QByteArrayList{hold, release};
    }
    void holdFrameWrapsTheBridgesBufferUntilTheImageGoes() {
        QFETCH(int, bridgeAnswer);
        QFETCH(int, size);
        QFETCH(bool, picture);
        QFETCH(QByteArrayList, calls);
        QVERIFY(_relay->canHoldFrames());
        _stub->set("bridge_hold_frame", bridgeAnswer);
        _stub->set("frame_width", 4);
        _stub->set("frame_height", 2);
        _stub->set("frame_size", size);
        {
            // The surrounding block ends the life of the image and its copy before the final look
            // at the journal, which expects the release to have happened.
            std::optional<QImage> held = _relay->holdFrame(9);
            QCOMPARE(held.has_value(), picture);
            if (picture) {
                QCOMPARE(held->size(), QSize(4, 2));
                // constBits() does not detach. bits() could make a deep copy of the shared image
                // and so give another address.
                QCOMPARE(held->constBits(), _stub->pixels());
                // QImage shares its data between copies. Once held is reset, this copy is the last
                // user of the buffer, so the journal may show the hold but no release yet.
                const QImage copy = *held;
                held.reset();
                QCOMPARE(_stub->journal(), QByteArrayList{calls.first()}); // a copy still shows it
            }
        }
        // Compares the whole list, so a missing release fails, and so does a second one.
        QCOMPARE(_stub->journal(), calls);
    }

    void initCallsTheBridgeUntilItSucceeds() {
        QVERIFY(!_relay->isInitialized());
        // Both a negative answer and 0 count as failure, and neither may leave the relay marked as
        // initialized.
        _stub->set("bridge_init", -6);
        QVERIFY(!_relay->init());
        _stub->set("bridge_init", 0);
        QVERIFY(!_relay->init());
        QVERIFY(!_relay->isInitialized());
        _stub->set("bridge_init", 1);
        QVERIFY(_relay->init());
        QVERIFY(_relay->isInitialized());
        // A further call that still reached the bridge would now fail, so the true that follows
        // has to come from the remembered success.
        _stub->set("bridge_init", -1);
        QVERIFY(_relay->init());
        // Four calls of init() but three entries: the one after the success stayed inside the
        // binding.
        QCOMPARE(_stub->journal(), QByteArrayList(3, "bridge_init()"));
    }

    void startPlaybackPassesLocalCalendarFields_data() {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QByteArray>("fields");
        QTest::newRow("local times, milliseconds dropped")
            << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 750))
            << QDateTime(QDate(2024, 3, 5), QTime(8, 0, 0, 999))
            << QByteArray("2024, 3, 5, 7, 8, 9, 2024, 3, 5, 8, 0, 0");
        // The playback screen keeps its range as naive calendar values (Qt::UTC
        // times, so that no daylight-saving shift touches them): the fields
        // go as they are, not moved into this machine's zone.
        QTest::newRow("naive calendar values") << QDateTime(QDate(2024, 3, 4), QTime(23, 8, 9, 750), Qt::UTC)
                                               << QDateTime(QDate(2024, 12, 31), QTime(17, 30, 0), Qt::UTC)
                                               << QByteArray("2024, 3, 4, 23, 8, 9, 2024, 12, 31, 17, 30, 0");
        // The offset is +9 hours, while the test runs at UTC+7. Converted to local time, 10:00
        // would arrive as 08:00; the fields have to stay at 10.
        QTest::newRow("a value with an offset keeps its fields")
            << QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0), Qt::OffsetFromUTC, 9 * 3600)
            << QDateTime(QDate(2024, 3, 5), QTime(10, 30, 15), Qt::OffsetFromUTC, 9 * 3600)
            << QByteArray("2024, 3, 5, 10, 0, 0, 2024, 3, 5, 10, 30, 15");
    }

    void startPlaybackPassesLocalCalendarFields() {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QByteArray, fields);
        _stub->set("bridge_start_playback", 42);
        QCOMPARE(_relay->startPlayback(recorder(), 2, start, end), 42);
        // The calendar fields follow the channel, six for the start and six for the end, with
        // seconds as the smallest unit.
        QCOMPARE(_stub->journal(), QByteArrayList{"bridge_start_playback(\"10.1.2.3\", 37777, \"admin\", "
                                                  "\"nvr-pass\", 2, " +
                                                  fields + ")"});
    }

    void textsReachTheBridgeAsUtf8_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("line");
        const QByteArray texts =
            "\"10.1.2.3\", 37777, \"" + vietnameseUserUtf8 + "\", \"" + vietnamesePasswordUtf8 + "\"";
        const RecorderLogin login = recorder(vietnameseUser, vietnamesePassword);
        QTest::newRow("live start") << Call([login](VidRelay& r) {
            return streamIdOf(r.startLiveAsync(login, 1, 3, notCancelled()));
        }) << "bridge_start_live(" + texts + ", 1, 3)";
        // addSecs(60) moves 7:08:09 to 7:09:09, which is the second group of fields.
        QTest::newRow("playback start") << Call([login](VidRelay& r) {
            const QDateTime time(QDate(2024, 3, 5), QTime(7, 8, 9));
            return r.startPlayback(login, 4, time, time.addSecs(60));
        }) << "bridge_start_playback(" + texts + ", 4, 2024, 3, 5, 7, 8, 9, 2024, 3, 5, 7, 9, 9)";
        QTest::newRow("PTZ login") << Call([login](VidRelay& r) {
            return resultOf(r.ptzLoginAsync(login), PtzLoginResult{-999, 0}).handle;
        }) << "bridge_ptz_login(" + texts + ")";
    }

    void textsReachTheBridgeAsUtf8() {
        QFETCH(Call, call);
        QFETCH(QByteArray, line);
        // -999 is what resultOf gives on a timeout, so this checks that the asynchronous calls
        // finished at all before their text is compared.
        QVERIFY(call(*_relay) != -999);
        const QByteArrayList journal = _stub->journal();
        QVERIFY(!journal.isEmpty());
        // Just the first entry is compared, since the live start and the PTZ login also read the
        // last error afterwards, which adds a line of its own.
        QCOMPARE(journal.first(), line);
    }

    void missingOptionalExportsFallBack() {
        QString error;
        const std::unique_ptr<VidRelay> relay = VidRelay::open(stubPath("no_optional"), &error);
        QVERIFY2(relay, qPrintable(error));
        // This variant is a module of its own with its own journal, so the member _stub, bound to
        // the full one, would see none of these calls.
        Stub stub(stubPath("no_optional"));
        QVERIFY(stub.isLoaded());
        stub.reset();
        // Both values differ from what the binding answers when an export is missing: 900 against
        // 0 bytes, and 0 (lost) against not lost. A relay that somehow asked the bridge would be
        // found out.
        stub.set("bridge_get_stream_bytes", 900);
        stub.set("bridge_get_stream_state", 0);

        relay->stopLiveFireForget(5);
        relay->stopPlaybackFireForget(6);
        QCOMPARE(relay->getStreamBytes(5), 0u);
        QVERIFY(!relay->isStreamLost(5));
        QVERIFY(!relay->setLiveOutputSize(5, QSize(470, 260)));
        QVERIFY(!relay->canHoldFrames());
        QVERIFY(!relay->holdFrame(5));
        // Without the asynchronous stop, both kinds of stop fall back to bridge_stop_live. The
        // journal is read without waiting, so both calls have to be in it by now, in the order
        // they were made.
        QCOMPARE(stub.journal(), (QByteArrayList{"bridge_stop_live(5)", "bridge_stop_live(6)"}));
    }

    void missingRequiredExportFailsEveryAttempt_data() {
        QTest::addColumn<QString>("path");
        // The part the error text has to contain: the missing symbol when the library loads, or
        // the path when it does not.
        QTest::addColumn<QString>("named");
        QTest::newRow("no bridge_ptz") << stubPath("no_ptz") << QStringLiteral("bridge_ptz");
        QTest::newRow("no library") << stubPath("none") << stubPath("none");
    }

    void missingRequiredExportFailsEveryAttempt() {
        QFETCH(QString, path);
        QFETCH(QString, named);
        // The second round shows that a failed open is not taken for a loaded library later on,
        // and that the error is filled in again, since the string starts out empty each time.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QString error;
            QVERIFY(!VidRelay::open(path, &error));
            QVERIFY2(error.contains(named), qPrintable(error));
        }
    }

    void instanceComesFromTheApplicationFolderAndIsRetriedUntilItLoads() {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/libvidrelay.so");
        QCOMPARE(VidRelay::defaultLibraryPath(), path);
        // Clears away a copy left by an earlier run that was broken off. The result is ignored
        // because usually there is nothing to remove.
        QFile::remove(path);

        QString error;
        // Counts on nothing in this process having loaded the instance before; the other tests go
        // through open() for that reason.
        QVERIFY(!VidRelay::instance(&error));
        QVERIFY2(error.contains(path), qPrintable(error));

        QVERIFY(QFile::copy(stubPath("no_ptz"), path));
        error.clear();
        QVERIFY(!VidRelay::instance(&error));
        QVERIFY2(error.contains(QStringLiteral("bridge_ptz")), qPrintable(error));

        // QFile::copy does not overwrite an existing file, so the variant without bridge_ptz has
        // to go first.
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(stubPath("full"), path));
        error.clear();
        VidRelay* relay = VidRelay::instance(&error);
        QVERIFY2(relay, qPrintable(error));
        // Once loaded, later calls give the same object.
        QCOMPARE(VidRelay::instance(&error), relay);
        QFile::remove(path);
    }

    void startsAreServedOneAtATimeInOrderWithTheirOwnLastError() {
        // With the gate held, a start stays inside the bridge until it is released, which gives
        // the test control over when the next one may begin.
        _stub->hold("bridge_start_live");
        QList<QFuture<LiveStartResult>> starts;
        for (int channel : {11, 12, 13})
            starts << _relay->startLiveAsync(recorder(), channel, 3, notCancelled());

        // The number of starts entered adds up over the rounds: in round 2 the test waits for a
        // count of 2, checks that it is not 3, and then lets that start go.
        for (int served = 1; served <= 3; ++served) {
            QVERIFY(_stub->waitEntered("bridge_start_live", served));
            // Time for a start served out of turn to reach the stand-in as well.
            QTest::qWait(100);
            QCOMPARE(_stub->get("bridge_start_live.entered"), served);
            _stub->release("bridge_start_live");
        }
        // Channels 11, 12 and 13 get the stream ids 1, 2 and 3 in order; for i = 1 that is id 2
        // with last error 12.
        for (int i = 0; i < 3; ++i) {
            const LiveStartResult result = resultOf(starts[i], notAnswered);
            QCOMPARE(result.streamId, i + 1);
            QCOMPARE(result.lastError,
                     11 + i); // the stand-in's last error is the channel of the latest start
        }
        QCOMPARE(_stub->get("bridge_start_live.max_in_flight"), 1);

        const QByteArray start = "bridge_start_live(\"10.1.2.3\", 37777, \"admin\", \"nvr-pass\", ";
        // The last error is read between a start and the next one. Were it read later, the first
        // start would report 12 or 13 instead of its own 11.
        QCOMPARE(_stub->journal(),
                 (QByteArrayList{start + "11, 3)", "bridge_get_last_error()", start + "12, 3)",
                                 "bridge_get_last_error()", start + "13, 3)", "bridge_get_last_error()"}));
        // Three starts and three reads of the last error make six entries, all from the one thread
        // of that name.
        QCOMPARE(_stub->threads(), QByteArrayList(6, "VidRelayStarts"));
    }

    void startCancelledWhileWaitingNeverReachesTheBridge() {
        _stub->hold("bridge_start_live");
        const StartCancel cancel = notCancelled();
        QFuture<LiveStartResult> first = _relay->startLiveAsync(recorder(), 21, 3, notCancelled());
        QFuture<LiveStartResult> cancelled = _relay->startLiveAsync(recorder(), 22, 3, cancel);
        // A null cancel flag is allowed and means that the start cannot be cancelled.
        QFuture<LiveStartResult> last = _relay->startLiveAsync(recorder(), 23, 0, nullptr);
        // Wait until the first start is inside the bridge before cancelling: the second is then
        // certainly still queued, so the outcome does not depend on timing.
        QVERIFY(_stub->waitEntered("bridge_start_live", 1));
        cancel->store(true);
        // Two releases for three starts, as the cancelled one never comes to the gate. The second
        // may be given before the last start arrives, so the test relies on the gate keeping it.
        _stub->release("bridge_start_live");
        _stub->release("bridge_start_live");

        const LiveStartResult firstResult = resultOf(first, notAnswered);
        const LiveStartResult cancelledResult = resultOf(cancelled, notAnswered);
        const LiveStartResult lastResult = resultOf(last, notAnswered);
        QCOMPARE(firstResult.lastError, 21);
        // The cancelled future still has to finish, with zeros; had it been left open, resultOf
        // would have given -999.
        QCOMPARE(cancelledResult.streamId, 0);
        QCOMPARE(cancelledResult.lastError, 0);
        QCOMPARE(lastResult.lastError, 23);
        const QByteArrayList journal = _stub->journal();
        // Two served starts, each followed by a read of the last error, so the starts themselves
        // are entries 0 and 2.
        QCOMPARE(journal.size(), 4);
        QVERIFY(journal[0].contains(", 21, 3)"));
        QVERIFY(journal[2].contains(", 23, 0)"));
    }

    void startsStillWaitingWhenTheObjectGoesAreAnsweredEmpty() {
        _stub->hold("bridge_start_live");
        QFuture<LiveStartResult> running = _relay->startLiveAsync(recorder(), 31, 3, notCancelled());
        QFuture<LiveStartResult> waiting = _relay->startLiveAsync(recorder(), 32, 3, notCancelled());
        // Makes sure that the first start is already in the bridge when the relay goes, leaving
        // just the second one in the queue.
        QVERIFY(_stub->waitEntered("bridge_start_live", 1));

        // Has to return while a start is still blocked. If the destructor waited for that start,
        // the test would hang here, because the release comes further down.
        _relay.reset();
        const LiveStartResult waitingResult = resultOf(waiting, notAnswered);
        QCOMPARE(waitingResult.streamId, 0);
        QCOMPARE(waitingResult.lastError, 0);
        QVERIFY(!running.isFinished());

        // The running start outlives the relay and still delivers its result to the future.
        _stub->release("bridge_start_live");
        QCOMPARE(resultOf(running, notAnswered).lastError, 31);
        // A count of 1 shows that the waiting start was answered without ever entering the bridge.
        QCOMPARE(_stub->get("bridge_start_live.entered"), 1);
    }

    void ptzLoginRunsOnAThreadOfItsOwnBesideABlockedStart() {
        _stub->hold("bridge_start_live");
        QFuture<LiveStartResult> start = _relay->startLiveAsync(recorder(), 1, 3, notCancelled());
        QVERIFY(_stub->waitEntered("bridge_start_live", 1));
        _stub->set("bridge_ptz_login", 8'589'934'597);
        _stub->set("bridge_get_last_error", 17);

        // The start is still held at this point, so a login queued behind it would time out and
        // give the handle -999.
        const PtzLoginResult login = resultOf(_relay->ptzLoginAsync(recorder()), PtzLoginResult{-999, 0});
        QCOMPARE(login.handle, 8'589'934'597);
        QCOMPARE(login.lastError, 17); // read on the login's thread, right after it
        const QByteArrayList journal = _stub->journal();
        // The blocked start was journaled on entry, as entry 0, and has not read its last error
        // yet; the login and its own read follow as entries 1 and 2.
        QCOMPARE(journal.size(), 3);
        QCOMPARE(journal[1], QByteArray("bridge_ptz_login(\"10.1.2.3\", 37777, \"admin\", \"nvr-pass\")"));
        QCOMPARE(journal[2], QByteArray("bridge_get_last_error()"));
        // The thread list runs parallel to the journal, so index 1 is the login. value() gives an
        // empty name for a missing entry, where operator[] would assert.
        QCOMPARE(_stub->threads().value(1), QByteArray("VidRelayPtz"));
        QCOMPARE(_stub->threads().value(2), QByteArray("VidRelayPtz"));

        _stub->release("bridge_start_live");
        QCOMPARE(resultOf(start, notAnswered).streamId, 1);
    }

    // Ending a process cannot be tried inside the test's own one, so a child program does it, and
    // its way of exiting is judged from here.
    void processEndsWhileAStartAndAPtzLoginAreInsideTheBridge() {
        QProcess child;
        // The child's output goes to the test's own output, so its messages are there to read when
        // it fails.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(BINDING_STUBS_DIR "/full/binding_exit_child"), {});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        const bool ended = child.waitForFinished(60000);
        // Comes before the check, because a failing QVERIFY2 returns from the function at once and
        // would skip it.
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the process did not end");
        // Checked ahead of the exit code, which means nothing after a crash. A crash while the
        // process is shutting down would show up here.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

private:
    std::unique_ptr<Stub> _stub; // the full stand-in's controls
    // Made anew by init() for each test or row; a test may reset it early to look at its
    // destruction.
    std::unique_ptr<VidRelay> _relay;
};

// Starts a QCoreApplication without a GUI, which applicationDirPath() needs. The .moc include that
// follows is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestVidRelay)
#include "tst_vid_relay.moc"
