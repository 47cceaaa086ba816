#pragma once

#include <QStringList>

class PreferenceStore;

// The user names signed in with through single sign-on on this machine,
// newest first, offered as suggestions on the sign-on page.
class SsoLoginHints {
public:
    static constexpr const char* preferenceKey = "sso_username_history";
    static constexpr int maxEntries = 8;

    // `preferences` may be null (no store): nothing is remembered then.
    explicit SsoLoginHints(PreferenceStore* preferences);

    QStringList loadUsernames() const;
    void rememberUsername(const QString& username);

private:
    // Trimmed, non-empty, unique regardless of letter case (first spelling
    // kept), at most eight.
    static QStringList _normalizeList(const QStringList& list);

    PreferenceStore* _preferences;
};
