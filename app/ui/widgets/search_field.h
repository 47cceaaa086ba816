#pragma once

#include <QLineEdit>

// A sidebar's one-line search box: a magnifier in front, a clear button at
// the end, and Esc clears what was typed (with nothing typed, Esc goes on to
// the widgets around it). Enter is the owner's, through returnPressed.
class SearchField final : public QLineEdit {
    Q_OBJECT
public:
    SearchField(const QString& placeholder, QWidget* parent = nullptr);

    // Takes the keyboard focus with the text selected, to be typed over.
    void focusAndSelect();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
