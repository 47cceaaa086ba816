#include "app_update_gate.h"

#include "core/api/api_client.h"
#include "core/app_update/app_update.h"
#include "core/app_update/manual_update_check.h"
#include "core/providers/app_container.h"
#include "core/providers/auth_notifier.h"
#include "core/util/with_timeout.h"
#include "ui/widgets/snack_bar.h"

#include <QTimer>
#include <QVBoxLayout>

AppUpdateGate::AppUpdateGate(AppContainer& container, QWidget* parent)
    : QWidget(parent)
    , _container(container)
    , _layout(new QVBoxLayout(this))
    , _prompt(new UpdatePrompt(this)) {
    setObjectName(QStringLiteral("AppUpdateGate"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _prompt->hide();
    connect(_prompt, &UpdatePrompt::installRequested, this, [this] { _openUpdate(); });
    connect(_prompt, &UpdatePrompt::dismissRequested, this, &AppUpdateGate::_dismissOptionalUpdate);

    AuthNotifier* auth = _container.authProvider();
    connect(auth, &AuthNotifier::changed, this, &AppUpdateGate::onAuthChanged);
    // Called by hand because a state that was settled before the connection sends no signal for
    // it.
    onAuthChanged(auth->state());
}

void AppUpdateGate::setChild(QWidget* child) {
    if (_child == child)
        return;
    if (_child) {
        _layout->removeWidget(_child);
        _child->hide();
        // The old screen may be the one whose signal led here (a sign-in it
        // started): let that call return before the screen goes.
        _child->deleteLater();
    }
    _child = child;
    if (_child) {
        _layout->addWidget(_child);
        // A screen swapped in while the prompt is up must start blocked, and the prompt must be
        // raised again because the newly added screen is stacked above it.
        _child->setEnabled(!prompt());
        _prompt->raise();
    }
}

UpdatePrompt* AppUpdateGate::prompt() const {
    // Asks whether the prompt would show if the gate did, so the answer is also right before the
    // window itself is visible.
    return _prompt->isVisibleTo(this) ? _prompt : nullptr;
}

void AppUpdateGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The prompt is not in the layout, so it has to be resized by hand to keep covering the
    // screen.
    _prompt->setGeometry(rect());
}

void AppUpdateGate::onAuthChanged(const AuthState& state) {
    if (state.isLoading || _checking || state.serverUrl == _lastServerAddress)
        return;
    // Set here and not in _checkUpdate, so that further signals arriving before the timer fires do
    // not queue a second check.
    _checking = true;
    _lastServerAddress = state.serverUrl;
    // After the screen of the new state has been drawn.
    QTimer::singleShot(0, this, [this] { _checkUpdate(); });
}

QCoro::Task<> AppUpdateGate::_checkUpdate() {
    QPointer<AppUpdateGate> self(this);
    ApiClient& api = *_container.apiClientProvider();
    const auto answered = co_await withTimeout(api.checkAppUpdate(), checkLimit);
    if (!self)
        co_return;
    // A timeout and an answer without update data both become an empty value, which leads to no
    // prompt.
    const std::optional<AppUpdateInfo> answer = answered.value_or(std::nullopt);
    if (answer && answer->updateRequired) {
        _requiredUpdate = answer;
        _optionalUpdate.reset();
    } else {
        _requiredUpdate.reset();
        // A dismissal covers one version: after dismissing 2.1, the prompt stays away while 2.1 is
        // the latest and returns with 2.2. Required updates ignore it.
        const bool offered = answer && answer->updateAvailable && answer->latestVersion != _dismissedVersion;
        _optionalUpdate = offered ? answer : std::nullopt;
    }
    _updateError.clear();
    redraw();
    _checking = false;
}

QCoro::Task<> AppUpdateGate::_openUpdate() {
    const std::optional<AppUpdateInfo> update = shownUpdate();
    if (!update || _openingUpdate)
        co_return;
    if (!update->downloadUrl) {
        _updateError = QStringLiteral("Chưa cấu hình link tải bản cập nhật");
        redraw();
        co_return;
    }
    _openingUpdate = true;
    _updateError.clear();
    _installStop = std::stop_source();
    const quint64 generation = ++_installGeneration;
    redraw();
    QPointer<AppUpdateGate> self(this);
    InstallerOpener* installer = _container.installerOpener();
    const QUrl link = *update->downloadUrl;
    const InstallOutcome outcome = co_await installer->openUri(link, _installStop.get_token());
    // Put off meanwhile: the prompt this install belonged to is gone.
    if (!self || generation != _installGeneration)
        co_return;
    _openingUpdate = false;
    _updateError = failureText(outcome);
    redraw();
}

QString AppUpdateGate::failureText(InstallOutcome outcome) {
    switch (outcome) {
    case InstallOutcome::Started:
        return {};
    case InstallOutcome::RevocationUnknown:
        return QStringLiteral(
            "Không kiểm tra được chứng chỉ của bản cập nhật, vui lòng kiểm tra kết nối mạng và "
            "thử lại");
    case InstallOutcome::Failed:
    case InstallOutcome::Cancelled:
        break;
    }
    return QStringLiteral("Không tải hoặc mở được bản cập nhật");
}

void AppUpdateGate::_dismissOptionalUpdate() {
    if (!_optionalUpdate || _requiredUpdate)
        return;
    _dismissedVersion = _optionalUpdate->latestVersion;
    _optionalUpdate.reset();
    _updateError.clear();
    // A download of the version put off goes with it, and starts nothing.
    ++_installGeneration;
    _openingUpdate = false;
    redraw();
    _installStop.request_stop();
}

// Reports through messages on the screen and leaves the gate's own update state alone. The
// callback holds a guarded pointer, which becomes null if the screen is deleted before the answer
// arrives.
void AppUpdateGate::runManualCheck(int messageDurationMs) {
    const QPointer<QWidget> screen = _child;
    if (!screen)
        return;
    runManualUpdateCheck(
        *_container.apiClientProvider(), *_container.installerOpener(), screen.data(),
        [screen, messageDurationMs](const QString& text, bool isError) {
            SnackBar::post(screen, text, SnackBar::Options{isError, messageDurationMs, true});
        });
}

// A required update takes precedence; with neither set, the result is the empty optional.
const std::optional<AppUpdateInfo>& AppUpdateGate::shownUpdate() const {
    return _requiredUpdate ? _requiredUpdate : _optionalUpdate;
}

void AppUpdateGate::redraw() {
    const std::optional<AppUpdateInfo>& update = shownUpdate();
    if (!update) {
        _prompt->hide();
        if (_child)
            _child->setEnabled(true);
        return;
    }
    // The screen underneath takes no keys either while it is blocked.
    if (_child)
        _child->setEnabled(false);
    _prompt->setGeometry(rect());
    _prompt->present(UpdatePrompt::View{*update, bool(_requiredUpdate), _updateError, _openingUpdate});
}
