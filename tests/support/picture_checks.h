#pragma once

// Looking at pictures the way a person checks a screen: is it mostly black,
// did it change.

#include <QImage>

// Mean absolute difference of two pictures of one size, over all channels;
// -1 when they cannot be compared.
inline double difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size() || x.isNull())
        return -1;
    quint64 sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const quint32*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const quint32*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += qAbs(qRed(p[col]) - qRed(q[col])) + qAbs(qGreen(p[col]) - qGreen(q[col])) +
                   qAbs(qBlue(p[col]) - qBlue(q[col]));
    }
    return double(sum) / (3.0 * x.width() * x.height());
}

// The share of nearly black pixels.
inline double darkShare(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return 1;
    qint64 dark = 0;
    for (int row = 0; row < rgb.height(); ++row) {
        const auto* p = reinterpret_cast<const quint32*>(rgb.constScanLine(row));
        for (int col = 0; col < rgb.width(); ++col)
            dark += qGray(p[col]) < 16;
    }
    return double(dark) / (rgb.width() * rgb.height());
}
