/*
 * Checks which addresses count as the sign-in callback and what is read from them. Scheme, host
 * and path must all match, or parseSsoCallback returns an empty optional. A missing or empty code
 * or error is no reason to refuse; it comes back as an empty string.
 */
#include "core/api/sso_callback.h"

#include <QTest>

class TestSsoCallback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isCallback");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("code") << "kalvor://sso/callback?code=abc" << true << "abc" << QString();
        QTest::newRow("error") << "kalvor://sso/callback?error=T%E1%BB%AB%20ch%E1%BB%91i" << true << QString()
                               << "Từ chối";
        // Both values are handed on as found; the parser does not pick one, so its caller has to.
        QTest::newRow("both") << "kalvor://sso/callback?code=abc&error=denied" << true << "abc"
                              << "denied";
        QTest::newRow("neither") << "kalvor://sso/callback" << true << QString() << QString();
        QTest::newRow("empty values")
            << "kalvor://sso/callback?code=&error=" << true << QString() << QString();
        // The query is split before it is decoded. Decoding first would turn %26 into a separator
        // and end the code at a+b c.
        QTest::newRow("escapes decoded")
            << "kalvor://sso/callback?code=a%2Bb%20c%26d" << true << "a+b c&d" << QString();
        // Form decoding would turn the plus into a blank and so change the code.
        QTest::newRow("plus is no blank") << "kalvor://sso/callback?code=a+b" << true << "a+b" << QString();
        QTest::newRow("first of two codes")
            << "kalvor://sso/callback?code=1&code=2" << true << "1" << QString();
        // QUrl lowers the scheme and host while parsing but leaves the path's case alone, which is
        // why the row with Callback is refused.
        QTest::newRow("scheme and host in capitals")
            << "KALVOR://SSO/callback?code=1" << true << "1" << QString();
        // Ties the two functions together: an address from ssoCallbackAddress must be one the
        // parser accepts.
        QTest::newRow("the address we hand out")
            << QString(ssoCallbackAddress() + QStringLiteral("?code=1")) << true << "1" << QString();
        QTest::newRow("trailing slash") << "kalvor://sso/callback/?code=1" << false << QString() << QString();
        QTest::newRow("path in capitals")
            << "kalvor://sso/Callback?code=1" << false << QString() << QString();
        QTest::newRow("other scheme") << "https://sso/callback?code=1" << false << QString() << QString();
        QTest::newRow("other host") << "kalvor://login/callback?code=1" << false << QString() << QString();
        QTest::newRow("no host") << "kalvor:///callback?code=1" << false << QString() << QString();
        QTest::newRow("other path") << "kalvor://sso/complete?code=1" << false << QString() << QString();
        QTest::newRow("server's completion page")
            << "https://vod.example/api/mobile/sso/complete/?code=1" << false << QString() << QString();
    }
    void parse() {
        QFETCH(QString, address);
        QFETCH(bool, isCallback);
        QFETCH(QString, code);
        QFETCH(QString, error);
        const std::optional<SsoCallback> callback = parseSsoCallback(QUrl(address));
        QCOMPARE(callback.has_value(), isCallback);
        // A refused address has nothing more to compare, and reading through an empty optional is
        // undefined.
        if (!callback)
            return;
        QCOMPARE(callback->code, code);
        QCOMPARE(callback->error, error);
    }
};

QTEST_GUILESS_MAIN(TestSsoCallback)
#include "tst_sso_callback.moc"
