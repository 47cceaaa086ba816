// How HttpClient names the ways a request runs out of time, against loopback
// peers that each stall at a different point.

#include "core/api/http_client.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A listening socket nobody accepts on. Connections it has taken sit in the
// kernel's queue and their data is never read; once `fillQueue` has taken
// the one place of a zero backlog, new connections get no answer at all.
class StalledListener {
public:
    StalledListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(_fd, 0);
        socklen_t length = sizeof address;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~StalledListener() {
        for (int fd : _fillers)
            ::close(fd);
        ::close(_fd);
    }

    quint16 port() const { return _port; }

    void fillQueue() {
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(_port);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            _fillers.push_back(fd);
        }
        QTest::qWait(100); // the first has completed its handshake by now
    }

private:
    int _fd = -1;
    quint16 _port = 0;
    std::vector<int> _fillers;
};

// Reads whatever comes and never answers.
class SilentServer : public QTcpServer {
public:
    SilentServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }
};

enum class Peer { QueueFull, NeverReads, NeverAnswers, NothingListens };

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timeoutsAreNamedByWhereTheyHappen_data() {
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<int>("bodyMegabytes");
        QTest::addColumn<HttpError>("expected");
        QTest::newRow("no connection in time") << Peer::QueueFull << 0 << HttpError::ConnectTimeout;
        QTest::newRow("body not taken in time") << Peer::NeverReads << 64 << HttpError::SendTimeout;
        QTest::newRow("no answer in time") << Peer::NeverAnswers << 0 << HttpError::ReceiveTimeout;
        QTest::newRow("large body taken, no answer") << Peer::NeverAnswers << 4 << HttpError::ReceiveTimeout;
        QTest::newRow("refused") << Peer::NothingListens << 0 << HttpError::Connection;
    }

    void timeoutsAreNamedByWhereTheyHappen() {
        QFETCH(Peer, peer);
        QFETCH(int, bodyMegabytes);
        QFETCH(HttpError, expected);

        StalledListener stalled;
        SilentServer silent;
        quint16 port = 0;
        switch (peer) {
        case Peer::QueueFull:
            stalled.fillQueue();
            port = stalled.port();
            break;
        case Peer::NeverReads:
            port = stalled.port();
            break;
        case Peer::NeverAnswers:
            port = silent.serverPort();
            break;
        case Peer::NothingListens: {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            port = probe.serverPort();
            break;
        }
        }

        HttpClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), HttpTimeouts{});
        HttpRequest request;
        request.method = "POST";
        request.path = QStringLiteral("/api/mobile/login/");
        request.body = QByteArray(bodyMegabytes * 1024 * 1024 + 2, 'x');
        // Only the limit under test is short, so a slow machine does not
        // run out of another one first.
        const auto limitFor = [expected](HttpError error) { return expected == error ? 400ms : 5000ms; };
        request.timeouts = HttpTimeouts{limitFor(HttpError::ConnectTimeout), limitFor(HttpError::SendTimeout),
                                        limitFor(HttpError::ReceiveTimeout), 20s};
        const HttpResponse response = QCoro::waitFor(client.send(request));
        QCOMPARE(response.error, expected);
        QCOMPARE(response.isTimeout(), expected != HttpError::Connection);
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
