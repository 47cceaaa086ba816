#pragma once

#include <QPushButton>

class ProgressSpinner;

// A primary action on the brand gradient with its soft blue shadow; can show a
// spinner in place of its text while its action runs.
class GradientButton final : public QPushButton {
    Q_OBJECT
public:
    explicit GradientButton(const QString& text, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return _busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ProgressSpinner* _spinner;
    bool _busy = false;
};
