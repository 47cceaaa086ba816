#pragma once

#include "cached_label.h"

// One line of text cut with an ellipsis when it does not fit; the full text
// stays available as the tooltip. Painted as a plain label unless caching is
// turned on (CachedLabel).
class ElidedLabel final : public CachedLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return _fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QString _fullText;
};
