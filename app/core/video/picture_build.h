#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>

#include <optional>

// One picture to make ready for the screen: the copy taken from the bridge,
// scaled once to the size it is shown at.
struct PictureJob {
    QImage source;           // the copy, Format_RGB32
    QImage target;           // a spare of the target size to draw into, or null
    QSize box;               // what the picture is shown in; empty: as delivered
    bool keepAspect = false; // fit inside `box` (letterbox) instead of filling it
    bool smooth = false;     // bilinear instead of nearest
};

struct BuiltPicture {
    QImage image; // what the screen shows
    QImage spare; // a buffer the job no longer needs (null when none)
};

// The size a picture of `picture` pixels is shown at in `box`.
QSize shownSize(QSize picture, QSize box, bool keepAspect);

// Scales `job.source` into `job.target` (or a new image when the target is
// missing or of another size) in one pass; a picture already at its shown
// size is taken as it is. The image is null when no target could be had.
BuiltPicture buildPicture(PictureJob job);

// The picture as PNG bytes; none when it cannot be encoded.
std::optional<QByteArray> encodePng(const QImage& picture);

// Nearest-neighbour scaling of one 32-bit image into another, in one pass.
void scaleNearest(const QImage& source, QImage& target);

// Runs picture builds off the user-interface thread.
class PictureBuilder {
public:
    virtual ~PictureBuilder() = default;
    virtual QFuture<BuiltPicture> build(PictureJob job) = 0;

    // The process-wide builder: a pool of worker threads of its own.
    static PictureBuilder& shared();
};
