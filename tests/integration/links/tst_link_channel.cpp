// Another local user against the link channel: a socket planted where the
// old name pointed, or in a runtime folder open to everyone, neither
// receives a link nor keeps this user's instance from listening, and that
// user's connections to the instance are refused. The other user is played
// by link_planter under a user id of its own (setpriv), which needs root.

#include "platform/deep_links.h"
#include "platform/link_channel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int otherUid = 4242;

QStringList asOtherUser(const QStringList& command) {
    return QStringList{QStringLiteral("--reuid=%1").arg(otherUid), QStringLiteral("--regid=%1").arg(otherUid),
                       QStringLiteral("--clear-groups")} +
           command;
}

QString planter() {
    return QStringLiteral(KALVOR_BIN_DIR "/link_planter");
}

} // namespace

class TestLinkChannel : public QObject {
    Q_OBJECT
    QTemporaryDir shared; // a folder every user can write, like the temporary folder
    QTemporaryDir home;
    QProcess trap;

    QString received() const { return shared.filePath(QStringLiteral("received")); }
    QByteArray whatReachedTheTrap() const {
        QFile file(received());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase() {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("acting as another user needs root and setpriv");
        // The other user can reach its program and the shared folder.
        chmod(QFile::encodeName(shared.path()).constData(), 0777);
        for (QString folder = QFileInfo(planter()).absolutePath(); folder != QStringLiteral("/");
             folder = QFileInfo(folder).absolutePath()) {
            struct stat info {};
            if (stat(QFile::encodeName(folder).constData(), &info) == 0 && !(info.st_mode & S_IXOTH))
                QSKIP("the test program's folders are closed to other users");
        }
    }

    // The runtime folder points at the shared one, where the other user has
    // planted a socket under the name ours would take there. Ours goes to a
    // folder of its own and listens; a later start's link reaches it, and
    // nothing reaches the trap, even when aimed at it directly.
    void aPlantedSocketNeitherReceivesALinkNorStopsOurs() {
        const QString planted = shared.filePath(QStringLiteral("kalvor-links-%1").arg(geteuid()));
        trap.start(QStringLiteral("setpriv"),
                   asOtherUser({planter(), QStringLiteral("listen"), planted, received()}));
        QVERIFY(trap.waitForReadyRead(5000));
        QCOMPARE(trap.readAll().trimmed(), QByteArray("listening"));

        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path()));
        const QString ours = LocalDeepLinks::defaultServerName();
        QVERIFY2(!ours.startsWith(shared.path()), qPrintable(ours));

        LocalDeepLinks running(std::nullopt, ours);
        QVERIFY(running.listen());
        QSignalSpy links(&running, &DeepLinks::linkReceived);
        const QUrl link(QStringLiteral("kalvor://sso/callback?code=secret"));
        QFuture<bool> handed = QtConcurrent::run([link] { return LocalDeepLinks::handOver(link); });
        QTRY_COMPARE(links.size(), 1);
        QTRY_VERIFY(handed.isFinished() && handed.result());

        // Aimed at the trap itself: its owner is not this user.
        QVERIFY(!LocalDeepLinks::handOver(link, planted));
        QTest::qWait(300);
        QCOMPARE(whatReachedTheTrap(), QByteArray());
        trap.kill();
        trap.waitForFinished();
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
    }

    // Should the other user reach our socket at all (it sits in the shared
    // folder here, open to everyone), its links and wishes are refused.
    void connectionsOfAnotherUserAreRefused() {
        const QString exposed = shared.filePath(QStringLiteral("exposed"));
        LocalDeepLinks running(std::nullopt, exposed);
        QVERIFY(running.listen());
        chmod(QFile::encodeName(exposed).constData(), 0777);
        QSignalSpy links(&running, &DeepLinks::linkReceived);
        QSignalSpy activations(&running, &DeepLinks::activationRequested);
        for (const QString& line :
             {QStringLiteral("kalvor://sso/callback?code=planted"), QStringLiteral("activate")}) {
            QProcess sender;
            sender.start(QStringLiteral("setpriv"),
                         asOtherUser({planter(), QStringLiteral("send"), exposed, line}));
            // The event loop has to run for our side to see the connection.
            QTRY_VERIFY_WITH_TIMEOUT(sender.state() == QProcess::NotRunning, 5000);
            QCOMPARE(sender.exitCode(), 0); // it did reach the socket
        }
        QTest::qWait(300);
        QCOMPARE(links.size(), 0);
        QCOMPARE(activations.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkChannel)
#include "tst_link_channel.moc"
