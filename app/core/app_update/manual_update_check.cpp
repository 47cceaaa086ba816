/*
 * Runs one update check as a coroutine: it asks the server, stops with a message when there is
 * nothing to install or no link, and otherwise hands the link to the installer and reports the
 * outcome. The owner may be destroyed during either wait, so it is tested after each one before
 * `show` is called again. `api` and `installer` are held by reference and must outlive the
 * coroutine.
 */
#include "manual_update_check.h"

#include "app_update.h"
#include "core/api/api_client.h"

QCoro::Task<> runManualUpdateCheck(ApiClient& api, InstallerOpener& installer, QPointer<QObject> owner,
                                   std::function<void(const QString& text, bool isError)> show) {
    show(QStringLiteral("Đang kiểm tra phiên bản desktop..."), false);
    const std::optional<AppUpdateInfo> answer = co_await api.checkAppUpdate();
    if (!owner)
        co_return;
    if (!answer) {
        show(QStringLiteral("Không kiểm tra được phiên bản cập nhật desktop"), true);
        co_return;
    }
    // Either flag is enough to go on: a required update is installed even if it is not marked
    // available.
    if (!answer->updateAvailable && !answer->updateRequired) {
        show(QStringLiteral("Ứng dụng đang là phiên bản mới nhất"), false);
        co_return;
    }
    if (!answer->downloadUrl) {
        show(QStringLiteral("Chưa cấu hình link tải bản cập nhật desktop"), true);
        co_return;
    }
    show(QStringLiteral("Có bản ") + answer->latestVersion +
             QStringLiteral(", đang tải bản cập nhật desktop..."),
         false);
    const QUrl link = *answer->downloadUrl;
    // A default stop token can never be triggered, so losing the owner silences the messages but
    // does not end the download.
    const InstallOutcome outcome = co_await installer.openUri(link, std::stop_token());
    if (!owner)
        co_return;
    switch (outcome) {
    case InstallOutcome::Started:
        show(QStringLiteral("Đang mở trình cài đặt bản cập nhật desktop"), false);
        break;
    case InstallOutcome::RevocationUnknown:
        show(QStringLiteral(
                 "Không kiểm tra được chứng chỉ của bản cập nhật desktop, vui lòng kiểm tra kết nối "
                 "mạng và thử lại"),
             true);
        break;
    case InstallOutcome::Failed:
    case InstallOutcome::Cancelled:
        show(QStringLiteral("Không tải hoặc mở được bản cập nhật desktop"), true);
        break;
    }
}
