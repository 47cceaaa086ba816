/*
 * Checks how SdkConnection is read from JSON and when the result counts as usable. One complete
 * record serves as the base, and each row changes or removes a single key of it. Two questions are
 * kept apart: whether fromJson() returns a record at all, and whether isUsable() then accepts it
 * for a connection.
 */
#include "core/models/sdk_connection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// The port differs from the default of 37777 and channel_index from 0, so a default that wrongly
// replaces a given value is noticed.
const char* const complete = R"({"camera_id":101,"camera_name":"Cổng","nvr_id":1,"nvr_name":"NVR",
    "host":"10.0.0.5","tcp_port":37778,"username":"admin","password":"pw","channel":5,"channel_index":4,
    "main_stream_type":0,"sub_stream_type":1})";

// Starts from a fresh copy of the complete record on each call. An undefined value stands for a
// missing key and removes it, while any other value, null included, replaces what was there.
QJsonObject completeWith(const QString& key, const QJsonValue& value) {
    QJsonObject o = QJsonDocument::fromJson(complete).object();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return o;
}

} // namespace

class TestSdkConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completeRecord() {
        const auto c = SdkConnection::fromJson(QJsonDocument::fromJson(complete).object());
        QVERIFY(c);
        QCOMPARE(c->cameraId, 101);
        QCOMPARE(c->nvrId, 1);
        QCOMPARE(c->host, QStringLiteral("10.0.0.5"));
        QCOMPARE(c->tcpPort, 37778);
        QCOMPARE(c->channelIndex, 4);
        QVERIFY(c->isUsable());
    }

    // Rows that are not readable carry 0 for port and channelIndex as fillers, since the test
    // returns before comparing them.
    void variants_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("channelIndex");
        const QJsonValue missing(QJsonValue::Undefined);
        QTest::newRow("no camera_id") << QStringLiteral("camera_id") << missing << false << false << 0 << 0;
        QTest::newRow("no nvr_id") << QStringLiteral("nvr_id") << missing << false << false << 0 << 0;
        // A missing port is no obstacle: the default 37777 is filled in and the record stays
        // usable.
        QTest::newRow("no tcp_port") << QStringLiteral("tcp_port") << missing << true << true << 37777 << 4;
        // A missing channel_index becomes 0. It is not worked out from channel 5, which would give
        // 4.
        QTest::newRow("no channel_index, channel 5")
            << QStringLiteral("channel_index") << missing << true << true << 37778 << 0;
        // Without a password, host or username the record can still be read, but isUsable() turns
        // it down.
        QTest::newRow("empty password")
            << QStringLiteral("password") << QJsonValue(QString()) << true << false << 37778 << 4;
        QTest::newRow("no host") << QStringLiteral("host") << missing << true << false << 37778 << 4;
        QTest::newRow("no username") << QStringLiteral("username") << missing << true << false << 37778 << 4;
        // The digits are those of the default port, yet as text they refuse the record instead of
        // being converted or replaced by the default.
        QTest::newRow("port as text")
            << QStringLiteral("tcp_port") << QJsonValue(QStringLiteral("37777")) << false << false << 0 << 0;
        QTest::newRow("camera_id as text")
            << QStringLiteral("camera_id") << QJsonValue(QStringLiteral("101")) << false << false << 0 << 0;
        QTest::newRow("channel as text")
            << QStringLiteral("channel") << QJsonValue(QStringLiteral("5")) << false << false << 0 << 0;
        QTest::newRow("camera_name as number")
            << QStringLiteral("camera_name") << QJsonValue(3) << false << false << 0 << 0;
        QTest::newRow("stream type fractional")
            << QStringLiteral("sub_stream_type") << QJsonValue(1.5) << false << false << 0 << 0;
        QTest::newRow("password as number")
            << QStringLiteral("password") << QJsonValue(1234) << false << false << 0 << 0;
    }

    void variants() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, readable);
        QFETCH(bool, usable);
        QFETCH(int, port);
        QFETCH(int, channelIndex);
        const auto c = SdkConnection::fromJson(completeWith(key, value));
        QCOMPARE(c.has_value(), readable);
        // No record was expected in this row, as the comparison above has shown, so there is
        // nothing further to look at.
        if (!c)
            return;
        QCOMPARE(c->isUsable(), usable);
        QCOMPARE(c->tcpPort, port);
        QCOMPARE(c->channelIndex, channelIndex);
    }

    void notAnObject() { QVERIFY(!SdkConnection::fromJson(QJsonValue(QStringLiteral("x")))); }
};

QTEST_GUILESS_MAIN(TestSdkConnection)
#include "tst_sdk_connection.moc"
