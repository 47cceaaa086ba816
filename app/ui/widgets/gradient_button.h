#pragma once

#include <QPushButton>

class ProgressSpinner;

// A primary action on the brand gradient with its soft blue shadow; can show a
// spinner in place of its text while its action runs.
class GradientButton final : public QPushButton {
    Q_OBJECT
public:
    explicit GradientButton(const QString& text, QWidget* parent = nullptr);

    // With `busyText`, a smaller spinner sits before that text; without, the
    // spinner alone takes the text's place.
    void setBusy(bool busy, const QString& busyText = QString());
    bool isBusy() const { return _busy; }
    void setLabelPointSize(int size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont labelFont() const;
    QString label() const { return _busy ? _busyText : text(); }
    // Width of what stands before the label: the spinner, the icon, or nothing.
    int leadWidth() const;
    void placeSpinner();

    ProgressSpinner* _spinner;
    bool _busy = false;
    QString _busyText;
    int _labelPointSize = 16;
};
