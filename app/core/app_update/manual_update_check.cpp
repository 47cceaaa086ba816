/*
 * Runs one update check as a coroutine, from the question to the server through to the opened
 * installer, and reports each stage through `show`. `api` and `installer` are held by reference
 * and must outlive it.
 */
#include "manual_update_check.h"

#include "app_update.h"
#include "core/api/api_client.h"

QCoro::Task<> runManualUpdateCheck(ApiClient& api, InstallerOpener& installer, QPointer<QObject> owner,
                                   std::function<void(const QString& text, bool isError)> show) {
    show(QStringLiteral("Đang kiểm tra phiên bản desktop..."), false);
    const std::optional<AppUpdateInfo> answer = co_await api.checkAppUpdate();
    // The screen may have closed during the wait, so `owner` is tested after each co_await, before
    // `show` is called again.
    if (!owner)
        co_return;
    if (!answer) {
        show(QStringLiteral("Không kiểm tra được phiên bản cập nhật desktop"), true);
        co_return;
    }
    // Either flag is enough: a required update goes on even when update_available is false.
    if (!answer->updateAvailable && !answer->updateRequired) {
        show(QStringLiteral("Ứng dụng đang là phiên bản mới nhất"), false);
        co_return;
    }
    // Also reached when the server sent a link that is not https, since parsing drops it.
    if (!answer->downloadUrl) {
        show(QStringLiteral("Chưa cấu hình link tải bản cập nhật desktop"), true);
        co_return;
    }
    show(QStringLiteral("Có bản ") + answer->latestVersion +
             QStringLiteral(", đang tải bản cập nhật desktop..."),
         false);
    const QUrl link = *answer->downloadUrl;
    const bool opened = co_await installer.openUri(link);
    if (!owner)
        co_return;
    if (opened)
        show(QStringLiteral("Đang mở trình cài đặt bản cập nhật desktop"), false);
    else
        show(QStringLiteral("Không tải hoặc mở được bản cập nhật desktop"), true);
}
