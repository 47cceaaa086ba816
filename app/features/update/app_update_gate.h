#pragma once

#include "core/app_update/app_update.h"
#include "core/app_update/app_update_info.h"
#include "update_prompt.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>
#include <stop_token>

class AppContainer;
struct AuthState;
class QVBoxLayout;

// Lies over whichever top-level screen is shown. Once the sign-in state has
// settled it asks the server, once per server address, whether this version
// must or may be replaced, and then blocks the screen with the matching prompt.
// It also answers the sidebars' "Cập nhật ứng dụng" (the manual check).
class AppUpdateGate final : public QWidget {
    Q_OBJECT
public:
    // How long the start-up check waits before going on without an answer.
    static constexpr std::chrono::seconds checkLimit{5};

    explicit AppUpdateGate(AppContainer& container, QWidget* parent = nullptr);

    // Replaces the screen under the gate; the old one is deleted.
    void setChild(QWidget* child);
    QWidget* child() const { return _child; }
    // The prompt on screen, null when there is none.
    UpdatePrompt* prompt() const;
    bool isChecking() const { return _checking; }

    // The manual check: asks the server and installs whatever it offers,
    // even a version put off at the prompt, and never shows the prompts. Its
    // messages appear on the screen shown now, each for `messageDurationMs`,
    // and it stops when that screen goes.
    void runManualCheck(int messageDurationMs);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onAuthChanged(const AuthState& state);
    QCoro::Task<> _checkUpdate();
    QCoro::Task<> _openUpdate();
    // What the prompt says after an install that did not start the installer.
    static QString failureText(InstallOutcome outcome);
    void _dismissOptionalUpdate();
    // The answer the prompt shows: the required one wins.
    const std::optional<AppUpdateInfo>& shownUpdate() const;
    void redraw();

    AppContainer& _container;
    QVBoxLayout* _layout;
    QPointer<QWidget> _child;
    UpdatePrompt* _prompt;

    std::optional<AppUpdateInfo> _requiredUpdate;
    std::optional<AppUpdateInfo> _optionalUpdate;
    bool _checking = false;
    QString _lastServerAddress;
    bool _openingUpdate = false;
    // Which install the prompt waits for, and how to stop it when the update
    // is put off.
    quint64 _installGeneration = 0;
    std::stop_source _installStop;
    QString _updateError;
    // Lasts as long as the gate: the next start offers the version again.
    QString _dismissedVersion;
};
