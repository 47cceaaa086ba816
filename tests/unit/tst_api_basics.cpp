/*
 * Exercises the small pieces the API client is built from: base URL clean-up, the choice of server
 * address, device ids, ordered JSON bodies, reading of answers, download error texts and the
 * coroutine timeout. No request is sent; clients are built with null pointers, and
 * ApiClientTestAccess reaches helpers and the device id. Where a slot has a twin ending in _data,
 * Qt Test runs the twin first and then the slot once per row. The timeout tests drive their tasks
 * to the end with QCoro::waitFor, which needs the event loop of the application object made at the
 * bottom.
 */
#include "api_client_test_access.h"
#include "core/api/api_client.h"
#include "core/api/json_body.h"
#include "core/api/server_config.h"
#include "core/util/with_timeout.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace std::chrono_literals;

namespace {
QCoro::Task<int> after(std::chrono::milliseconds delay, int value) {
    co_await QCoro::sleepFor(delay);
    co_return value;
}

// Throws only after a suspension, so the exception travels through the awaited task and not out of
// the call that creates it.
QCoro::Task<int> failing() {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("boom");
}
} // namespace

class TestApiBasics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void baseUrlNormalisation_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("used");
        QTest::newRow("one slash") << QStringLiteral("http://vod.local/")
                                   << QStringLiteral("http://vod.local");
        // Just one slash is cut from the end, so "//" leaves "/" behind.
        QTest::newRow("two slashes keep one")
            << QStringLiteral("http://vod.local//") << QStringLiteral("http://vod.local/");
        // Blanks have to go before the slash: here the last character is a tab, and the slash of
        // "/api/" comes last only once the blanks are trimmed.
        QTest::newRow("blanks") << QStringLiteral("  http://vod.local/api/ \t")
                                << QStringLiteral("http://vod.local/api");
        QTest::newRow("clean") << QStringLiteral("https://vod.local:8443")
                               << QStringLiteral("https://vod.local:8443");
    }
    // Checks the helper and then a client built with the same text, so a constructor that skipped
    // the clean-up would fail although the helper is right.
    void baseUrlNormalisation() {
        QFETCH(QString, configured);
        QFETCH(QString, used);
        QCOMPARE(ApiClientTestAccess::normalizeBaseUrl(configured), used);
        ApiClient api({nullptr, {}, nullptr, configured});
        QCOMPARE(api.baseUrl(), used);
    }

    // A release build ignores the environment; a development build takes a
    // value that is not blank.
    void serverUrlFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("used");
        const QString builtIn = QStringLiteral("https://vod.example");
        // The environment value is a usable address, so the flag alone makes the built-in one win.
        QTest::newRow("release ignores it") << QByteArray("http://elsewhere") << false << builtIn;
        QTest::newRow("development takes it")
            << QByteArray(" http://sim:1 ") << true << QStringLiteral("http://sim:1");
        QTest::newRow("blank is unset") << QByteArray("  ") << true << builtIn;
        QTest::newRow("unset") << QByteArray() << true << builtIn;
    }

    void serverUrlFromTheEnvironment() {
        QFETCH(QByteArray, environment);
        QFETCH(bool, allowed);
        QFETCH(QString, used);
        QCOMPARE(chooseServerBaseUrl(QStringLiteral("https://vod.example"), environment, allowed), used);
    }

    // Twenty ids give enough characters to judge both the shape of an id and the spread of its
    // letters.
    void deviceIdShape() {
        const QString alphabet =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
        QSet<QChar> seen;
        QString previous;
        for (int i = 0; i < 20; ++i) {
            const QString id = ApiClientTestAccess::createDeviceId();
            QVERIFY(id.startsWith(QStringLiteral("kalvor-")));
            QCOMPARE(id.size(), 7 + 1012);
            // The prefix "kalvor-" is 7 characters long; what follows it may use only the 64
            // letters of the alphabet above.
            for (QChar c : id.mid(7)) {
                QVERIFY(alphabet.contains(c));
                seen.insert(c);
            }
            // Each id is compared with the one just before it, which catches a generator that
            // returns a constant.
            QVERIFY(id != previous);
            previous = id;
        }
        // The bound sits a little under 64, so a few letters that chance left out do not fail the
        // test.
        QVERIFY(seen.size() > 60); // the whole alphabet is in use
    }

    // A client without its collaborators must throw when asked for its id, not hand out one that
    // it could not keep. If the call returns normally, the flag stays false and the test fails.
    void deviceIdNeedsStorage() {
        ApiClient api({nullptr, {}, nullptr, QStringLiteral("http://x")});
        bool raised = false;
        try {
            ApiClientTestAccess::deviceId(api);
        } catch (const std::exception&) {
            raised = true;
        }
        QVERIFY(raised);
    }

    // QJsonObject sorts its keys and would write a, lat, m, z; JsonBody has to write z, a, m, lat,
    // as they were added. The exact text also pins the escaped quotes, the unescaped UTF-8 letters
    // and 1 written without a fraction.
    void jsonBodyKeepsKeyOrder() {
        JsonBody body;
        body.add(QStringLiteral("z"), 1)
            .add(QStringLiteral("a"), QStringLiteral("Trần \"Bình\""))
            .add(QStringLiteral("m"), QJsonObject{})
            .add(QStringLiteral("lat"), 10.5);
        const QByteArray json = body.toJson();
        QCOMPARE(json, QByteArray("{\"z\":1,\"a\":\"Trần \\\"Bình\\\"\",\"m\":{},\"lat\":10.5}"));
        // Matching text is not enough: a real parser has to accept it as an object too.
        QVERIFY(QJsonDocument::fromJson(json).isObject());
    }

    // A body that is not JSON must not read as a JSON null, which readers
    // could take for a value the server sent.
    void answerBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("type");
        QTest::newRow("object") << QByteArray("{\"success\": true}") << int(QJsonValue::Object);
        QTest::newRow("array") << QByteArray("[1, 2]") << int(QJsonValue::Array);
        QTest::newRow("empty") << QByteArray() << int(QJsonValue::Undefined);
        // A proxy or web server may answer with HTML; like the empty and the truncated body, it
        // must come out as Undefined.
        QTest::newRow("page") << QByteArray("<html>502</html>") << int(QJsonValue::Undefined);
        QTest::newRow("cut short") << QByteArray("{\"success\": tr") << int(QJsonValue::Undefined);
    }
    void answerBodies() {
        QFETCH(QByteArray, body);
        QFETCH(int, type);
        QCOMPARE(int(parseJsonBody(body).type()), type);
    }

    // The caller takes an empty text for a fetched file, so a failure always
    // says something, even when the server's own text is empty.
    void downloadFailures_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("expected");
        // Success gives an empty text even though "mp4" does not parse as JSON.
        QTest::newRow("fetched") << int(HttpError::None) << 200 << QByteArray("mp4") << QString()
                                 << QString();
        // Both texts are present, and the server's own one wins over "HTTP 404".
        QTest::newRow("server text") << int(HttpError::Status) << 404
                                     << QByteArray("{\"error\": \"Không có file\"}")
                                     << QStringLiteral("HTTP 404") << QStringLiteral("Không có file");
        // With both texts empty, the message is built from the status: 500 becomes "HTTP 500".
        QTest::newRow("empty server text") << int(HttpError::Status) << 500 << QByteArray("{\"error\": \"\"}")
                                           << QString() << QStringLiteral("HTTP 500");
        QTest::newRow("broken connection")
            << int(HttpError::Connection) << 0 << QByteArray() << QStringLiteral("Connection refused")
            << QStringLiteral("Connection refused");
    }
    void downloadFailures() {
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorText);
        QFETCH(QString, expected);
        HttpResponse response;
        response.error = HttpError(error);
        response.status = status;
        response.body = body;
        // Parsed from the same bytes, so a body that is not JSON reaches downloadFailure() with an
        // Undefined value.
        response.json = parseJsonBody(body);
        response.errorText = errorText;
        QCOMPARE(ApiAnswers::downloadFailure(response), expected);
    }

    void timeoutGivesTheValueInTime() {
        QCOMPARE(QCoro::waitFor(withTimeout(after(5ms, 7), 2s)), std::optional<int>(7));
    }

    void timeoutGivesNoneWhenLate() {
        // The task needs 300 ms and the limit is 20 ms, so the result is an empty optional, not a
        // 7 that came late. About 280 ms of the task are then still to run, which the wait below
        // covers.
        QCOMPARE(QCoro::waitFor(withTimeout(after(300ms, 7), 20ms)), std::optional<int>());
        // The late task runs on by itself; it ends before the suite does.
        QTest::qWait(400);
    }

    void timeoutPassesExceptionsOn() {
        // waitFor cannot carry an exception out of its event loop: catch inside.
        auto raises = []() -> QCoro::Task<bool> {
            try {
                co_await withTimeout(failing(), 2s);
            } catch (const std::runtime_error&) {
                co_return true;
            }
            // Reached when withTimeout() swallowed the exception; the false then fails the check
            // below.
            co_return false;
        };
        QVERIFY(QCoro::waitFor(raises()));
    }
};

// Makes a QCoreApplication without a GUI, enough for the timers. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestApiBasics)
#include "tst_api_basics.moc"
