#include "picture_pump.h"

#include <cstring>
#include <utility>

namespace {

bool isWholePicture(const FrameData& frame) {
    return frame.width > 0 && frame.height > 0 && frame.pixels &&
           qint64(frame.size) >= qint64(frame.width) * frame.height * 4;
}

// False, with nothing written, when `into` has no buffer: a size the memory
// cannot hold (or beyond what QImage takes) gives a null image, and so does a
// detach that found no memory.
bool copyPixels(const FrameData& frame, QImage& into) {
    uchar* bits = into.isNull() ? nullptr : into.bits();
    if (!bits)
        return false;
    std::memcpy(bits, frame.pixels, size_t(frame.width) * size_t(frame.height) * 4);
    return true;
}

} // namespace

PicturePump::PicturePump(PictureBuilder& builder, MonotonicClock clock, int sparesKept, OnBuilt onBuilt)
    : _builder(builder)
    , _clock(orElapsedClock(std::move(clock)))
    , _sparesKept(sparesKept)
    , _onBuilt(std::move(onBuilt)) {}

bool PicturePump::build(const std::optional<FrameData>& frame) {
    if (!frame || !isWholePicture(*frame))
        return false;
    const QSize size(frame->width, frame->height);
    QImage source = takeSpare(size);
    if (source.isNull())
        source = QImage(size, QImage::Format_RGB32);
    if (!copyPixels(*frame, source))
        return false;
    start(std::move(source), Origin::Pool);
    return true;
}

bool PicturePump::build(const std::optional<FrameData>& frame, QImage& copy) {
    if (!frame || !isWholePicture(*frame))
        return false;
    const QSize size(frame->width, frame->height);
    if (copy.size() != size) {
        // The copy before stays until one of the new size could be had.
        QImage resized(size, QImage::Format_RGB32);
        if (resized.isNull())
            return false;
        copy = std::move(resized);
    }
    if (!copyPixels(*frame, copy))
        return false;
    start(copy, Origin::Owner);
    return true;
}

bool PicturePump::build(std::optional<QImage> held) {
    if (!held || held->isNull())
        return false;
    start(std::move(*held), Origin::Bridge);
    return true;
}

void PicturePump::start(QImage source, Origin origin) {
    PictureJob job;
    job.box = _shape.box;
    job.keepAspect = _shape.keepAspect;
    job.smooth = _shape.smooth;
    const QSize shown = shownSize(source.size(), job.box, job.keepAspect);
    // Already at the size it is shown at: the copy is the picture, ready
    // before the poll returns, with no job and no second wake-up.
    if (shown == source.size()) {
        handOver(BuiltPicture{std::move(source), {}}, origin);
        return;
    }
    job.target = takeSpare(shown);
    job.source = std::move(source);
    auto* watcher = new QFutureWatcher<BuiltPicture>(this);
    connect(watcher, &QFutureWatcher<BuiltPicture>::finished, this,
            [this, watcher, epoch = _epoch, origin] { finished(watcher, epoch, origin); });
    watcher->setFuture(_builder.build(std::move(job)));
}

void PicturePump::finished(QFutureWatcher<BuiltPicture>* watcher, quint64 epoch, Origin origin) {
    watcher->deleteLater();
    if (epoch != _epoch)
        return;
    // Taken, not copied: a copy left in the future would share the buffers
    // and keep them from being reused for the next pictures.
    QFuture<BuiltPicture> future = watcher->future();
    handOver(future.resultCount() > 0 ? future.takeResult() : BuiltPicture{}, origin);
}

void PicturePump::handOver(BuiltPicture built, Origin origin) {
    Built out;
    // A spare of another size than the picture is what it was scaled from.
    const bool scaled = !built.spare.isNull() && built.spare.size() != built.image.size();
    if (origin != Origin::Owner && _keepSources && scaled) {
        out.source = std::move(built.spare);
        out.sourceHeld = origin == Origin::Bridge;
    }
    // Neither the owner's copy nor the bridge's picture is a spare.
    if (origin == Origin::Pool)
        giveBack(std::move(built.spare));
    out.imageHeld = origin == Origin::Bridge && !scaled;
    out.image = std::move(built.image);
    if (!out.image.isNull()) {
        out.at = _clock();
        out.staleEnded = _stale.seconds() > 0;
        _stale.restart(out.at);
    }
    _onBuilt(std::move(out));
}

QImage PicturePump::takeSpare(QSize size) {
    for (qsizetype i = 0; i < _spares.size(); ++i) {
        // Only a buffer nobody else holds can be written without a copy.
        if (_spares[i].size() == size && _spares[i].isDetached())
            return _spares.takeAt(i);
    }
    return {};
}

void PicturePump::giveBack(QImage image) {
    if (image.isNull() || _sparesKept < 1)
        return;
    if (_spares.size() >= _sparesKept)
        _spares.removeFirst();
    _spares.append(std::move(image));
}

void PicturePump::giveBack(Built shown) {
    if (!shown.imageHeld)
        giveBack(std::move(shown.image));
    if (!shown.sourceHeld)
        giveBack(std::move(shown.source));
}

void PicturePump::drop() {
    ++_epoch;
}

void PicturePump::clear() {
    drop();
    _spares.clear();
    _stale.stop();
}

void PicturePump::forwardBytes(quint64 bytes, quint64& last, const BytesSink& sink) {
    if (bytes == 0)
        return;
    const quint64 before = std::exchange(last, bytes);
    if (bytes > before && sink)
        sink(bytes - before);
}
