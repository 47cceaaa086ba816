// The digital zoom's geometry: what is shown where, at which scale.

#include "core/util/zoom_geometry.h"

#include <QTest>

namespace {

// The origin is not (0, 0), so arithmetic that forgets the letterbox offset gives wrong results
// here.
const QRectF base(100, 50, 800, 450); // a 16:9 picture letterboxed in a wider area

// The picture point (0 to 1 on each axis) drawn at `at`.
QPointF pointUnder(const ZoomGeometry& zoom, QPointF at) {
    // Undoes offset and scale: at 1× the position (300, 400) gives (200 / 800, 350 / 450), about
    // (0.25, 0.78).
    const QRectF picture = zoom.pictureRect(base);
    return QPointF((at.x() - picture.left()) / picture.width(), (at.y() - picture.top()) / picture.height());
}

// Repeated scaling by 1.25 leaves rounding errors, so the points are compared with a tolerance
// instead of exactly.
bool near(QPointF a, QPointF b) {
    return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9;
}

} // namespace

class TestZoomGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wheelStepsKeepThePointUnderThePointer_data() {
        QTest::addColumn<QPointF>("pointer");
        QTest::newRow("centre") << base.center();
        QTest::newRow("near the top-left corner") << QPointF(130, 70);
        QTest::newRow("near the bottom-right corner") << QPointF(880, 480);
        QTest::newRow("off-centre") << QPointF(300, 400);
    }

    void wheelStepsKeepThePointUnderThePointer() {
        QFETCH(QPointF, pointer);
        ZoomGeometry zoom;
        const QPointF before = pointUnder(zoom, pointer);
        // Six steps reach 1.25^6, about 3.8×, which stays under the cap, so each call still
        // changes something and returns true.
        for (int step = 0; step < 6; ++step) {
            QVERIFY(zoom.zoomAt(base, pointer, 1.25));
            QVERIFY2(near(pointUnder(zoom, pointer), before), qPrintable(QString::number(step)));
        }
        // Out again around the same point: it stays until the edges hold it.
        QVERIFY(zoom.zoomAt(base, pointer, 1 / 1.25));
        QVERIFY(near(pointUnder(zoom, pointer), before));
    }

    void scaleStaysBetweenOneAndEight() {
        ZoomGeometry zoom;
        QVERIFY(!zoom.zoomAt(base, base.center(), 0.5)); // already at 1×
        QVERIFY(!zoom.isZoomed());
        // The cap is hit on the tenth step (1.25^9 is about 7.5, 1.25^10 about 9.3). Later calls
        // return false, so the results are not checked.
        for (int step = 0; step < 20; ++step)
            zoom.zoomAt(base, QPointF(200, 100), 1.25);
        QCOMPARE(zoom.scale(), ZoomGeometry::maxScale);
        QVERIFY(!zoom.zoomAt(base, QPointF(200, 100), 1.25));
        // Zooms out around another point than it zoomed in on; the picture must still end exactly
        // on `base`.
        for (int step = 0; step < 20; ++step)
            zoom.zoomAt(base, QPointF(850, 480), 1 / 1.25);
        QCOMPARE(zoom.scale(), 1.0);
        QCOMPARE(zoom.pictureRect(base), base); // back to the whole picture, centred
    }

    void panningStopsAtThePictureEdges_data() {
        QTest::addColumn<QPointF>("drag");
        QTest::newRow("right") << QPointF(5000, 0);
        QTest::newRow("left") << QPointF(-5000, 0);
        QTest::newRow("down") << QPointF(0, 5000);
        QTest::newRow("up-left") << QPointF(-5000, -5000);
    }

    void panningStopsAtThePictureEdges() {
        QFETCH(QPointF, drag);
        ZoomGeometry zoom;
        QVERIFY(!zoom.panBy(base, drag)); // nothing to pan at 1×
        // The picture is now 3200×1800 with its left edge at 500 - 1600 = -1100, so it can move
        // 1200 sideways and 675 up or down. A drag of 5000 passes both limits.
        zoom.zoomAt(base, base.center(), 4);
        QVERIFY(zoom.panBy(base, drag));
        const QRectF picture = zoom.pictureRect(base);
        QVERIFY(picture.contains(base)); // no edge shows
        // A drag to the right uncovers the left side, so the left edge is the one that stops. An
        // axis without drag is not compared.
        if (drag.x() > 0)
            QCOMPARE(picture.left(), base.left());
        if (drag.x() < 0)
            QCOMPARE(picture.right(), base.right());
        if (drag.y() > 0)
            QCOMPARE(picture.top(), base.top());
        if (drag.y() < 0)
            QCOMPARE(picture.bottom(), base.bottom());
        QVERIFY(!zoom.panBy(base, drag)); // held at the edge
    }

    void sourceRectIsThePartOnScreen() {
        ZoomGeometry zoom;
        const QSizeF image(1600, 900);
        QCOMPARE(zoom.sourceRect(base, base, image), QRectF(QPointF(0, 0), image));
        zoom.zoomAt(base, base.topLeft(), 2);
        // At 2× around the corner, half of each axis is visible: 800×450 of the 1600×900 image
        // pixels.
        QCOMPARE(zoom.sourceRect(base, base, image), QRectF(0, 0, 800, 450));
    }
};

QTEST_GUILESS_MAIN(TestZoomGeometry)
#include "tst_zoom_geometry.moc"
