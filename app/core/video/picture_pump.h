#pragma once

#include "core/util/monotonic_clock.h"
#include "picture_build.h"
#include "stale_picture_count.h"
#include "vid_relay_api.h"

#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

// The path of a picture from the bridge to the screen, the same for every
// kind of stream: the picture is checked, copied at once (the bridge may
// rewrite its buffer after the poll) unless the bridge holds it for as long as
// it is used, built for the screen by the PictureBuilder, and handed back on
// this thread. Buffers of replaced pictures are kept and written again, so a
// steady stream allocates nothing.
// The pump also counts how long no picture came. Its owner keeps the stream's
// state: when to poll, whether a build may start, what a picture means.
class PicturePump final : public QObject {
    Q_OBJECT
public:
    // How pictures are built for the screen.
    struct Shape {
        QSize box;               // what they are shown in; empty: as delivered
        bool keepAspect = false; // letterboxed in `box` rather than filling it
        bool smooth = false;     // bilinear rather than nearest
    };
    struct Built {
        QImage image;            // null when the build failed
        qint64 at = 0;           // when it came, on the pump's clock
        bool staleEnded = false; // a stale count was shown until it came
        // With `setKeepSources`: the full-size copy `image` was scaled from,
        // the owner's until it gives it back. Null when `image` is that copy.
        QImage source;
        // A picture the bridge holds rather than one of the pump's buffers:
        // it goes back to the bridge with its last copy, never into the spares.
        bool imageHeld = false;
        bool sourceHeld = false;
    };
    using OnBuilt = std::function<void(Built)>;

    // `onBuilt` gets every build started since the last `drop`, on this
    // thread; `sparesKept` buffers of replaced pictures wait for reuse.
    PicturePump(PictureBuilder& builder, MonotonicClock clock, int sparesKept, OnBuilt onBuilt);

    void setShape(Shape shape) { _shape = shape; }
    // Pooled copies come back with the picture built from them instead of
    // being reused at once, for an owner that needs the stream's own pixels.
    void setKeepSources(bool keep) { _keepSources = keep; }

    // Copies `frame` into a kept buffer and starts building it. A picture
    // that needs no scaling is handed to `onBuilt` before this returns, so
    // an owner marks a build as running before it calls. False, with
    // nothing copied, when there is no frame, it is not a whole picture, or
    // no buffer of its size can be had.
    bool build(const std::optional<FrameData>& frame);
    // The same, but the copy goes into `copy`, which the owner keeps at full
    // size after the build; its buffer is reused while the size stays.
    bool build(const std::optional<FrameData>& frame, QImage& copy);
    // A picture the bridge holds (VidRelayApi::holdFrame): nothing to copy.
    // False when there is none.
    bool build(std::optional<QImage> held);

    // A picture the owner no longer shows: its buffer is kept for reuse.
    void giveBack(QImage image);
    // The same for a whole hand-over: what of it is the pump's own.
    void giveBack(Built shown);
    // The stream ended: builds still running are thrown away when they end.
    void drop();
    // `drop`, and the kept buffers and the stale count go too.
    void clear();

    // Seconds without a new picture once they reach five (StalePictureCount).
    int staleSeconds() const { return _stale.seconds(); }
    // True when the count shown changed.
    bool updateStale() { return _stale.update(_clock()); }
    void restartStale() { _stale.restart(_clock()); }
    void stopStale() { _stale.stop(); }

    // Passes how much a stream's byte count grew since `last` to `sink`. A
    // count of 0 (no stream) is no sample; one that did not grow passes
    // nothing.
    static void forwardBytes(quint64 bytes, quint64& last, const BytesSink& sink);

private:
    // Whose buffer a picture being built is in.
    enum class Origin {
        Pool,   // a copy in a buffer of the pump's
        Owner,  // a copy in the owner's buffer
        Bridge, // the bridge's own, held for the picture's life
    };
    void start(QImage source, Origin origin);
    void finished(QFutureWatcher<BuiltPicture>* watcher, quint64 epoch, Origin origin);
    void handOver(BuiltPicture built, Origin origin);
    QImage takeSpare(QSize size);

    PictureBuilder& _builder;
    MonotonicClock _clock;
    int _sparesKept;
    OnBuilt _onBuilt;
    Shape _shape;
    bool _keepSources = false;
    QList<QImage> _spares;
    StalePictureCount _stale;
    quint64 _epoch = 0; // moved on by `drop`; a build of an older one is not handed over
};
