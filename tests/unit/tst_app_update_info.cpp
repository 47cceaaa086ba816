/*
 * Checks how the server's JSON answer becomes an AppUpdateInfo and how a download link becomes a
 * local file name. fromJson accepts loosely typed values and turns them into strings, flags and an
 * optional link. The file name function works on the link alone and falls back to a fixed name
 * when the link offers no .exe.
 */
#include "core/app_update/app_update.h"
#include "core/app_update/app_update_info.h"

#include <QJsonObject>
#include <QTest>

// Forwards to the static function, so the naming rules are checked without building an AppUpdate.
class AppUpdateTestAccess {
public:
    static QString fileName(const QUrl& link) { return AppUpdate::_fileName(link); }
};

class TestAppUpdateInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reading() {
        // A version sent as a number reads as its text, a null message as an empty string, and the
        // blanks around the link do not stop it from being read.
        const AppUpdateInfo info = AppUpdateInfo::fromJson(QJsonObject{
            {QStringLiteral("current_version"), 2},
            {QStringLiteral("latest_version"), QStringLiteral("1.0.4+5")},
            {QStringLiteral("minimum_version"), QStringLiteral("1.0.0")},
            {QStringLiteral("update_available"), QStringLiteral("true")},
            {QStringLiteral("update_required"), true},
            {QStringLiteral("download_url"), QStringLiteral(" https://vod.example/files/Setup 2.exe ")},
            {QStringLiteral("message"), QJsonValue(QJsonValue::Null)}});
        QCOMPARE(info.currentVersion, QStringLiteral("2"));
        QCOMPARE(info.latestVersion, QStringLiteral("1.0.4+5"));
        QVERIFY(!info.updateAvailable); // only the JSON value true counts
        QVERIFY(info.updateRequired);
        QCOMPARE(info.downloadUrl->host(), QStringLiteral("vod.example"));
        QCOMPARE(info.message, QString());
    }

    void onlyHttpsLinksCount_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("kept");
        QTest::newRow("https") << "https://vod.example/a.exe" << true;
        QTest::newRow("http") << "http://vod.example/a.exe" << false;
        QTest::newRow("file") << "file:///tmp/a.exe" << false;
        // The scheme alone is not enough: with three slashes the host is empty, and the link is
        // dropped.
        QTest::newRow("no host") << "https:///a.exe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyHttpsLinksCount() {
        QFETCH(QString, link);
        QFETCH(bool, kept);
        const AppUpdateInfo info =
            AppUpdateInfo::fromJson(QJsonObject{{QStringLiteral("download_url"), link}});
        QCOMPARE(info.downloadUrl.has_value(), kept);
    }

    void installerFileName_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        // After the final slash there is no file name, so the fixed one takes over.
        QTest::newRow("folder") << "https://vod.example/files/"
                                << "vod-oskav-vodidora.exe";
        QTest::newRow("no path") << "https://vod.example"
                                 << "vod-oskav-vodidora.exe";
        // Decoded, this is Setup 2 (x64).EXE. The blank and the bracket after the 2 form one run
        // and give one underscore, and the extension test accepts capitals.
        QTest::newRow("unsafe characters") << "https://vod.example/Setup%202%20(x64).EXE"
                                           << "Setup_2_x64_.EXE";
        QTest::newRow("not an exe") << "https://vod.example/update.msi"
                                    << "vod-oskav-vodidora.exe";
        // The name is cut at the last real slash. The escaped slashes inside it are decoded and
        // become underscores, so the dots are left as plain characters of a single name.
        QTest::newRow("escaped dots stay") << "https://vod.example/a/..%2F..%2Fevil.exe"
                                           << ".._.._evil.exe";
    }
    void installerFileName() {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QCOMPARE(AppUpdateTestAccess::fileName(QUrl(link)), name);
    }
};

QTEST_GUILESS_MAIN(TestAppUpdateInfo)
#include "tst_app_update_info.moc"
