#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ApiClient;
class InstallerOpener;

// The check behind the sidebars' "Cập nhật ứng dụng": asks the server, and
// installs whatever version it offers, even one put off at the prompt. Each
// step is a message that replaces the one before; it stops as soon as `owner`
// (the screen showing the messages) is gone.
QCoro::Task<> runManualUpdateCheck(ApiClient& api, InstallerOpener& installer, QPointer<QObject> owner,
                                   std::function<void(const QString& text, bool isError)> show);
