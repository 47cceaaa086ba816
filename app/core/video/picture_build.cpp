/*
 * Turns a copied frame into the image the screen shows, on worker threads. shownSize picks the
 * size, buildPicture takes the source as it is or scales it into a reused or new target, and
 * PoolBuilder runs that as a pool task. Buffers travel by move from job to result, so the one left
 * over can be handed back as a spare.
 */
#include "picture_build.h"

#include <QBuffer>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <vector>

QSize shownSize(QSize picture, QSize box, bool keepAspect) {
    if (box.isEmpty() || picture.isEmpty())
        return picture;
    // A 1920x1080 picture in an 800x800 box becomes 800x450. A 1000x1 picture in 100x100 would
    // round to 100x0, so each side is raised to at least 1.
    return keepAspect ? picture.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)) : box;
}

std::optional<QByteArray> encodePng(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (picture.isNull() || !buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

void scaleNearest(const QImage& source, QImage& target) {
    const int sw = source.width(), sh = source.height();
    const int tw = target.width(), th = target.height();
    // Column of each target pixel, computed once per picture rather than per row.
    std::vector<int> columns(static_cast<size_t>(tw));
    for (int x = 0; x < tw; ++x)
        columns[size_t(x)] = qMin(int((qint64(x) * sw + sw / 2) / tw), sw - 1);
    const int* column = columns.data();
    for (int y = 0; y < th; ++y) {
        const int sy = qMin(int((qint64(y) * sh + sh / 2) / th), sh - 1);
        const auto* in = reinterpret_cast<const quint32*>(source.constScanLine(sy));
        auto* out = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < tw; ++x)
            out[x] = in[column[x]];
    }
}

BuiltPicture buildPicture(PictureJob job) {
    const QSize size = shownSize(job.source.size(), job.box, job.keepAspect);
    // Nothing to scale, also when the box is empty: the source becomes the image and the unused
    // target the spare.
    if (size == job.source.size())
        return BuiltPicture{std::move(job.source), std::move(job.target)};
    QImage target = job.target.size() == size ? std::move(job.target) : QImage(size, QImage::Format_RGB32);
    if (target.isNull()) // no memory for it: no picture this time
        return BuiltPicture{{}, std::move(job.source)};
    if (job.smooth) {
        // The painter must end with this block, before the target is moved into the result.
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target.rect(), job.source);
    } else {
        scaleNearest(job.source, target);
    }
    return BuiltPicture{std::move(target), std::move(job.source)};
}

namespace {

class PoolBuilder final : public PictureBuilder {
public:
    PoolBuilder() {
        _pool.setObjectName(QStringLiteral("PictureBuild"));
        _pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    }
    QFuture<BuiltPicture> build(PictureJob job) override {
        // The lambda is mutable so that the job can be moved on; a copy kept here would share its
        // buffers.
        return QtConcurrent::run(&_pool,
                                 [job = std::move(job)]() mutable { return buildPicture(std::move(job)); });
    }

private:
    QThreadPool _pool;
};

} // namespace

PictureBuilder& PictureBuilder::shared() {
    // Lives to the end of the process: no wait for its threads at exit.
    static auto* builder = new PoolBuilder;
    return *builder;
}
