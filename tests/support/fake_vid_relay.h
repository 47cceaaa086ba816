#pragma once

#include "core/video/vid_relay_api.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPromise>
#include <QSet>
#include <QStringList>

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>

// A bridge whose answers the test sets and whose calls it reads back. Live
// starts stay pending until the test finishes them, so what happens while a
// start runs can be tried.
class FakeVidRelay final : public VidRelayApi {
public:
    struct PendingStart {
        RecorderLogin login;
        int channel = 0;
        int streamType = 0;
        StartCancel cancel;
        std::shared_ptr<QPromise<LiveStartResult>> promise;
    };
    struct PtzCall {
        qint64 handle;
        int channel, command, speed;
        bool stop;
        int preset;
    };

    bool initialized = false;
    bool initAnswer = true;
    int initCalls = 0;
    QList<PendingStart> starts;
    QList<qint64> stopped;
    QMap<qint64, quint64> bytes;
    QSet<qint64> lost; // streams whose recorder connection closed
    // Whether live pictures can be asked for at a size (a bridge that has
    // bridge_set_live_output_size), and the last size asked for each stream.
    bool convertsToSize = false;
    QHash<qint64, QSize> outputSizes;
    // Whether pictures are held for the caller (a bridge with
    // bridge_hold_frame), and how many of those it holds now: each held
    // picture is given back when the last copy of its image goes.
    bool holdsFrames = false;
    std::shared_ptr<std::atomic<int>> heldNow = std::make_shared<std::atomic<int>>(0);
    const uchar* lastHeld = nullptr; // the buffer of the newest picture held
    int lastError = 0;
    bool ptzAnswer = true;
    int ptzRefusals = 0; // the next this many PTZ commands are refused whatever `ptzAnswer` says
    QList<PtzCall> ptzCalls;
    QList<qint64> ptzLogouts;
    QList<RecorderLogin> ptzLogins;
    std::shared_ptr<QPromise<PtzLoginResult>> pendingPtzLogin;
    QStringList journal; // every call in order, by name

    // Playback. The start may run on another thread: with `holdPlaybackStart`
    // set it waits there until the test releases `playbackGate`.
    struct PlaybackStart {
        RecorderLogin login;
        int channel;
        QDateTime start, end;
    };
    QList<PlaybackStart> playbackStarts;
    qint64 playbackStartAnswer = 5;
    // Above 0: each start answers this id and the next start one more, so
    // that streams played side by side can be told apart.
    qint64 nextPlaybackStream = 0;
    // Starts on these channels are refused (answer 0), whatever else is set.
    QSet<int> refusedPlaybackChannels;
    bool holdPlaybackStart = false;
    QSemaphore playbackGate;
    QList<qint64> playbackStops;
    // The blocking stop waits this long, as the bridge does for a recorder;
    // the fire-and-forget one returns at once. Both record the id.
    int blockingStopMs = 0;
    // Starts inside startPlayback right now, and the most there ever were.
    std::atomic<int> playbackStartsInside{0};
    std::atomic<int> mostPlaybackStartsInside{0};
    QList<std::pair<qint64, int>> speedCalls;
    int speedAnswer = 1;
    QList<std::pair<qint64, bool>> pauseCalls;
    int positionAnswer = 0;

    // The next picture getFrame hands out for a stream, if any.
    void deliver(qint64 streamId, int width, int height, quint32 pixel = 0xff336699) {
        Picture& p = _pictures[streamId];
        p.width = width;
        p.height = height;
        p.pixels = QByteArray(width * height * 4, Qt::Uninitialized);
        auto* words = reinterpret_cast<quint32*>(p.pixels.data());
        for (int i = 0; i < width * height; ++i)
            words[i] = pixel;
        p.fresh = true;
    }

    // The next picture getFrame hands out: these pixels, 32 bits each.
    void deliver(qint64 streamId, const QImage& picture) {
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
        Picture& p = _pictures[streamId];
        p.width = rgb.width();
        p.height = rgb.height();
        p.pixels = QByteArray(p.width * p.height * 4, Qt::Uninitialized);
        for (int y = 0; y < p.height; ++y)
            std::memcpy(p.pixels.data() + y * p.width * 4, rgb.constScanLine(y), size_t(p.width) * 4);
        p.fresh = true;
    }

    // The next picture handed out reports these fields instead of its own.
    void overrideNextFrame(int width, int height, int size) {
        _override = FrameData{width, height, nullptr, size};
    }

    void finishStart(int index, qint64 streamId, int error = 0) {
        PendingStart& s = starts[index];
        s.promise->addResult(LiveStartResult{streamId, error});
        s.promise->finish();
    }

    void finishPtzLogin(qint64 handle, int error = 0) {
        pendingPtzLogin->addResult(PtzLoginResult{handle, error});
        pendingPtzLogin->finish();
    }

    bool isInitialized() const override { return initialized; }
    bool init() override {
        journal << QStringLiteral("init");
        ++initCalls;
        initialized = initAnswer;
        return initialized;
    }
    QFuture<LiveStartResult> startLiveAsync(const RecorderLogin& login, int channel, int streamType,
                                            StartCancel cancel) override {
        journal << QStringLiteral("startLive");
        auto promise = std::make_shared<QPromise<LiveStartResult>>();
        promise->start();
        starts.append(PendingStart{login, channel, streamType, std::move(cancel), promise});
        return promise->future();
    }
    void stopLiveFireForget(qint64 streamId) override {
        if (streamId <= 0)
            return;
        journal << QStringLiteral("stopLive");
        stopped << streamId;
    }
    std::optional<FrameData> getFrame(qint64 streamId) override {
        auto it = _pictures.find(streamId);
        if (it == _pictures.end() || !it->fresh)
            return std::nullopt;
        it->fresh = false;
        FrameData frame{it->width, it->height, reinterpret_cast<const uchar*>(it->pixels.constData()),
                        int(it->pixels.size())};
        if (_override) {
            frame.width = _override->width;
            frame.height = _override->height;
            frame.size = _override->size;
            _override.reset();
        }
        return frame;
    }
    bool canHoldFrames() const override { return holdsFrames; }
    std::optional<QImage> holdFrame(qint64 streamId) override {
        if (!holdsFrames)
            return std::nullopt;
        const std::optional<FrameData> frame = getFrame(streamId);
        if (!frame)
            return std::nullopt;
        // Its own buffer, as the bridge's is: the next picture of the stream
        // goes elsewhere.
        auto* held = new Held{QByteArray(reinterpret_cast<const char*>(frame->pixels), frame->size), heldNow};
        ++*heldNow;
        lastHeld = reinterpret_cast<const uchar*>(held->pixels.constData());
        return QImage(reinterpret_cast<const uchar*>(held->pixels.constData()), frame->width, frame->height,
                      qsizetype(frame->width) * 4, QImage::Format_RGB32, &Held::giveBack, held);
    }
    quint64 getStreamBytes(qint64 streamId) override { return streamId < 1 ? 0 : bytes.value(streamId); }
    bool isStreamLost(qint64 streamId) override { return lost.contains(streamId); }
    bool setLiveOutputSize(qint64 streamId, QSize size) override {
        if (streamId < 1 || !convertsToSize)
            return false;
        outputSizes[streamId] = size;
        return true;
    }
    int getLastError() override { return lastError; }

    qint64 startPlayback(const RecorderLogin& login, int channel, const QDateTime& start,
                         const QDateTime& end) override {
        const int inside = ++playbackStartsInside;
        int most = mostPlaybackStartsInside;
        while (inside > most && !mostPlaybackStartsInside.compare_exchange_weak(most, inside)) {
        }
        if (holdPlaybackStart)
            playbackGate.acquire();
        // Starts of several streams run on threads of their own at once.
        const QMutexLocker locked(&_playbackStartMutex);
        playbackStarts.append(PlaybackStart{login, channel, start, end});
        --playbackStartsInside;
        if (refusedPlaybackChannels.contains(channel))
            return 0;
        return nextPlaybackStream > 0 ? nextPlaybackStream++ : playbackStartAnswer;
    }
    void stopPlayback(qint64 streamId) override {
        if (streamId <= 0)
            return;
        QThread::msleep(ulong(blockingStopMs));
        playbackStops << streamId;
    }
    void stopPlaybackFireForget(qint64 streamId) override {
        if (streamId > 0)
            playbackStops << streamId;
    }
    int playbackPause(qint64 streamId, bool paused) override {
        pauseCalls.append({streamId, paused});
        return 1;
    }
    int playbackSpeed(qint64 streamId, int speed) override {
        speedCalls.append({streamId, speed});
        return speedAnswer;
    }
    int getPlaybackPos(qint64) override { return positionAnswer; }

    QFuture<PtzLoginResult> ptzLoginAsync(const RecorderLogin& login) override {
        journal << QStringLiteral("ptzLogin");
        ptzLogins << login;
        pendingPtzLogin = std::make_shared<QPromise<PtzLoginResult>>();
        pendingPtzLogin->start();
        return pendingPtzLogin->future();
    }
    void ptzLogout(qint64 handle) override {
        if (handle <= 0)
            return;
        journal << QStringLiteral("ptzLogout");
        ptzLogouts << handle;
    }
    bool ptzControl(qint64 handle, int channel, int command, int speed, bool stop, int preset) override {
        journal << QStringLiteral("ptz");
        ptzCalls << PtzCall{handle, channel, command, speed, stop, preset};
        if (ptzRefusals > 0) {
            --ptzRefusals;
            return false;
        }
        return ptzAnswer;
    }

private:
    struct Held {
        QByteArray pixels;
        std::shared_ptr<std::atomic<int>> count;
        static void giveBack(void* info) {
            auto* held = static_cast<Held*>(info);
            --*held->count;
            delete held;
        }
    };
    struct Picture {
        int width = 0, height = 0;
        QByteArray pixels;
        bool fresh = false;
    };
    QMap<qint64, Picture> _pictures;
    std::optional<FrameData> _override;
    QMutex _playbackStartMutex;
};
