#pragma once

#include <QWidget>

class QLabel;

// The head of the screens' sidebars: the logo, the product name and the
// signed-in user on the blue-to-cyan gradient, with the button that closes
// the sidebar.
class SidebarHeader final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarHeader(QWidget* parent = nullptr);

    void setUserName(const QString& fullName);

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _userName;
};
