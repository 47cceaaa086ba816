#pragma once

#include "core/app_update/app_update_info.h"

#include <QWidget>

class GradientButton;
class QFrame;
class QLabel;
class QPushButton;

// The update gate's prompt: a dimmed backdrop over the whole application that
// takes every pointer event, with a card in its centre.
class UpdatePrompt final : public QWidget {
    Q_OBJECT
public:
    struct View {
        AppUpdateInfo info;
        bool required = false;
        QString error;
        bool opening = false;
    };

    static constexpr int cardMaxWidth = 420;
    // Backdrop opacity: the required prompt hides more of what it blocks.
    static constexpr double requiredDim = 0.82;
    static constexpr double optionalDim = 0.62;

    explicit UpdatePrompt(QWidget* parent = nullptr);

    void present(const View& view);
    const View& view() const { return _view; }

Q_SIGNALS:
    void installRequested();
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    View _view;
    QFrame* _card;
    QLabel* _title;
    QLabel* _message;
    QLabel* _versions;
    QLabel* _error;
    QPushButton* _later;
    GradientButton* _install;
};
