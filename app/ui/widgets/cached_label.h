#pragma once

#include <QImage>
#include <QLabel>

// A label that keeps what it painted, its styled background included, and
// paints that again while its text, size and look stay the same. Captions
// over live pictures are repainted with every picture; shaping their text
// and drawing their style each time costs more than the picture itself.
class CachedLabel : public QLabel {
    Q_OBJECT
public:
    explicit CachedLabel(QWidget* parent = nullptr);

    // Off, it paints as a plain label: for one whose look follows the mouse.
    void setCaching(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    QImage _cache;       // premultiplied, at the screen's pixel ratio
    QString _cachedText; // what `_cache` shows
    bool _caching = true;
    bool _rendering = false; // painting into `_cache`
    bool _rebuildQueued = false;
};
