#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;

// A short message floating above the content at the bottom of a screen.
class SnackBar final : public QFrame {
    Q_OBJECT
public:
    struct Options {
        bool isError = false;
        int durationMs = 4000;
        // Take the place of the message on screen at once; otherwise wait for it.
        bool replaceCurrent = true;
    };

    // Shows `text` over `host` (usually the screen). Never blocks.
    static void post(QWidget* host, const QString& text, Options options);
    // The text on screen over `host`, empty when none.
    static QString currentText(QWidget* host);
    // The message on screen over `host`, null when none.
    static SnackBar* current(QWidget* host);

    QString text() const;
    bool isError() const { return _isError; }
    int durationMs() const { return _durationMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* host, const QString& text, const Options& options);
    void place();

    QLabel* _label;
    int _durationMs;
    bool _isError;
};
