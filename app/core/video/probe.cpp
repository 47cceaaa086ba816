/*
 * Checks the command line of a probe and then measures one live stream, blocking the calling
 * thread throughout. Parsing yields either complete options or an error text. The run goes through
 * bridge start, stream start, first picture and a counting window, and each failed stage returns
 * its own exit code. Once a stream has opened, every way out stops it.
 */
#include "probe.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

constexpr int firstPictureLimitMs = 15000;

bool toInt(const QString& text, int& value) {
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}

} // namespace

ProbeArguments parseProbeArguments(const QStringList& arguments) {
    ProbeArguments parsed;
    const qsizetype at = arguments.indexOf(QStringLiteral("--probe"));
    if (at < 0)
        return parsed;
    parsed.requested = true;
    const QStringList rest = arguments.mid(at + 1);
    ProbeOptions options;
    // Exactly five values, or seven with the flag in sixth place; what stands before --probe is
    // ignored.
    if (rest.size() != 5 && !(rest.size() == 7 && rest[5] == QStringLiteral("--seconds"))) {
        parsed.error = QStringLiteral("usage: kalvor --probe HOST PORT USER PASSWORD CHANNEL [--seconds N]");
        return parsed;
    }
    options.login.host = rest[0];
    options.login.username = rest[2];
    options.login.password = rest[3];
    if (!toInt(rest[1], options.login.port) || options.login.port < 1 || options.login.port > 65535) {
        parsed.error = QStringLiteral("probe: PORT must be a number from 1 to 65535");
        return parsed;
    }
    if (!toInt(rest[4], options.channel) || options.channel < 0) {
        parsed.error = QStringLiteral("probe: CHANNEL must be a number from 0");
        return parsed;
    }
    if (rest.size() == 7 && (!toInt(rest[6], options.seconds) || options.seconds < 1)) {
        parsed.error = QStringLiteral("probe: --seconds must be a number from 1");
        return parsed;
    }
    // Set only after every check passed, so options and an error never come together.
    parsed.options = options;
    return parsed;
}

int runProbe(VidRelayApi& bridge, const ProbeOptions& options, QTextStream& out) {
    if (!bridge.init()) {
        out << "probe: the bridge did not start, vendor error " << bridge.getLastError() << Qt::endl;
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    // The cancel flag is never raised: the probe waits for the start however long it takes.
    QFuture<LiveStartResult> start =
        bridge.startLiveAsync(options.login, options.channel, 0, std::make_shared<std::atomic<bool>>(false));
    start.waitForFinished();
    // result() needs a stored result, so a future that ended without one is read as a default
    // answer.
    const LiveStartResult opened = start.resultCount() > 0 ? start.result() : LiveStartResult{};
    if (opened.streamId < 1) {
        out << "probe: the stream did not open: bridge code " << opened.streamId << ", vendor error "
            << opened.lastError << Qt::endl;
        return 2;
    }
    const qint64 id = opened.streamId;
    const qint64 openedAfter = clock.elapsed();

    std::optional<FrameData> first;
    // The poll comes before the time check, so at least one is made. The limit runs from the
    // opening: a stream opened after 1200 ms has until 16200 ms on this clock.
    while (!(first = bridge.getFrame(id)) && clock.elapsed() < openedAfter + firstPictureLimitMs)
        QThread::msleep(5);
    if (!first) {
        out << "probe: the stream opened after " << openedAfter << " ms but no picture came in "
            << firstPictureLimitMs / 1000 << " s, vendor error " << bridge.getLastError() << Qt::endl;
        bridge.stopLiveFireForget(id);
        return 3;
    }
    const qint64 firstAfter = clock.elapsed();
    const int width = first->width, height = first->height;

    // Baseline for the bit rate: bytes that came before the window are left out, as is the first
    // picture from the count.
    const quint64 bytesBefore = bridge.getStreamBytes(id);
    QElapsedTimer window;
    window.start();
    qint64 pictures = 0;
    while (window.elapsed() < options.seconds * 1000LL) {
        if (bridge.getFrame(id))
            ++pictures;
        QThread::msleep(2);
    }
    // The time really spent, since the last sleep can overrun: 125 pictures in 5.002 s give 24.99
    // per second. With at least one second asked for, it is never zero.
    const double seconds = window.elapsed() / 1000.0;
    const quint64 bytes = bridge.getStreamBytes(id) - bytesBefore;
    bridge.stopLiveFireForget(id);

    out << "stream opened after " << openedAfter << " ms" << Qt::endl;
    out << "first picture after " << firstAfter << " ms" << Qt::endl;
    out << "picture " << width << "x" << height << Qt::endl;
    out << "pictures per second " << QString::number(pictures / seconds, 'f', 2) << Qt::endl;
    // Bytes to kilobits of 1000 bits: 2,500,000 bytes in 5 s print as 4000.0.
    out << "bit rate " << QString::number(bytes * 8 / seconds / 1000.0, 'f', 1) << " kbit/s" << Qt::endl;
    return 0;
}
