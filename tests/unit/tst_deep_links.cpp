#include "platform/deep_links.h"
#include "platform/link_channel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A later start, run beside this thread's event loop, which answers it.
QFuture<bool> laterStart(std::optional<QUrl> link, const QString& name) {
    return QtConcurrent::run([link, name] { return LocalDeepLinks::handOver(link, name); });
}

// What an instance that crashed leaves: a socket file nobody listens on.
void leaveStaleSocket(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    QVERIFY(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);
}

} // namespace

class TestDeepLinks : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    QString socketPath() const { return home.filePath(QStringLiteral("links")); }

private Q_SLOTS:
    void linkFromTheArguments() {
        const QUrl link(QStringLiteral("kalvor://sso/callback?code=1"));
        QCOMPARE(linkFromArguments({QStringLiteral("kalvor"), QStringLiteral("--x"), link.toString()}),
                 std::optional<QUrl>(link));
        QCOMPARE(linkFromArguments({QStringLiteral("kalvor"), QStringLiteral("https://vod.example/")}),
                 std::nullopt);
        // The program's own name is never taken for a link.
        QCOMPARE(linkFromArguments({link.toString()}), std::nullopt);
    }

    // The socket lives in a folder only this user can write: the runtime
    // folder when it is one, else one of our own in the cache location; the
    // name carries the user id, whatever the environment says of the user.
    void channelIsInAFolderOfThisUsersOwn_data() {
        QTest::addColumn<QString>("runtimeMode"); // "private", "shared", "missing", "unset"
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("runtime folder") << QStringLiteral("private") << true;
        QTest::newRow("runtime folder open to all") << QStringLiteral("shared") << false;
        QTest::newRow("runtime folder missing") << QStringLiteral("missing") << false;
        QTest::newRow("no runtime folder") << QStringLiteral("unset") << false;
    }
    void channelIsInAFolderOfThisUsersOwn() {
        QFETCH(QString, runtimeMode);
        QFETCH(bool, inRuntime);
        QTemporaryDir scratch;
        const QString runtime = scratch.filePath(QStringLiteral("run"));
        if (runtimeMode != QStringLiteral("missing"))
            QVERIFY(QDir().mkdir(runtime));
        chmod(QFile::encodeName(runtime).constData(), runtimeMode == QStringLiteral("shared") ? 0777 : 0700);
        const QString cache = scratch.filePath(QStringLiteral("cache"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        if (runtimeMode == QStringLiteral("unset"))
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qunsetenv("USER");

        const QString name = linkChannelName();
        const QString folder = inRuntime ? runtime : cache + QStringLiteral("/kalvor-run");
        QCOMPARE(name, folder + QStringLiteral("/kalvor-links-") + QString::number(geteuid()));
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(folder).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
        qunsetenv("XDG_CACHE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // A later start hands its link, or with none a wish to come to the
    // front, to the running instance and ends; with nobody running it keeps
    // its link for itself. Something that is not a link is read and dropped.
    void laterStartsReachTheRunningInstance() {
        const QString name = socketPath();
        const QUrl link(QStringLiteral("kalvor://sso/callback?code=%C3%A1"));
        QVERIFY(!LocalDeepLinks::handOver(link, name));

        LocalDeepLinks running(std::nullopt, name);
        QVERIFY(running.listen());
        QSignalSpy received(&running, &DeepLinks::linkReceived);
        QSignalSpy activated(&running, &DeepLinks::activationRequested);

        QFuture<bool> withLink = laterStart(link, name);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toUrl(), link);
        QTRY_VERIFY(withLink.isFinished());
        QVERIFY(withLink.result());
        QCOMPARE(activated.size(), 0);

        QFuture<bool> withoutLink = laterStart(std::nullopt, name);
        QTRY_COMPARE(activated.size(), 1);
        QTRY_VERIFY(withoutLink.isFinished());
        QVERIFY(withoutLink.result());

        QFuture<bool> junk = laterStart(QUrl(QStringLiteral("https://elsewhere.example/")), name);
        QTRY_VERIFY(junk.isFinished());
        QCOMPARE(received.size(), 1);
        QCOMPARE(activated.size(), 1);
    }

    // A second instance never takes the socket of one that runs: links keep
    // reaching the first. Once that one quits, the next start listens in its
    // place, and a socket a crashed instance left behind is replaced.
    void theFirstInstanceKeepsTheSocketUntilItQuits() {
        const QString name = socketPath();
        auto first = std::make_unique<LocalDeepLinks>(std::nullopt, name);
        QVERIFY(first->listen());
        LocalDeepLinks second(std::nullopt, name);
        QVERIFY(!second.listen());
        QSignalSpy reachedFirst(first.get(), &DeepLinks::activationRequested);
        QFuture<bool> start = laterStart(std::nullopt, name);
        QTRY_COMPARE(reachedFirst.size(), 1);
        QTRY_VERIFY(start.isFinished() && start.result());

        first.reset(); // quits
        QVERIFY(!LocalDeepLinks::handOver(std::nullopt, name));
        LocalDeepLinks third(std::nullopt, name);
        QVERIFY(third.listen());
        QSignalSpy reachedThird(&third, &DeepLinks::activationRequested);
        start = laterStart(std::nullopt, name);
        QTRY_COMPARE(reachedThird.size(), 1);
        QTRY_VERIFY(start.isFinished() && start.result());
    }

    void aSocketLeftBehindIsReplaced() {
        const QString name = home.filePath(QStringLiteral("stale"));
        leaveStaleSocket(name);
        QVERIFY(!LocalDeepLinks::handOver(std::nullopt, name));
        LocalDeepLinks running(std::nullopt, name);
        QVERIFY(running.listen());
    }
};

QTEST_GUILESS_MAIN(TestDeepLinks)
#include "tst_deep_links.moc"
