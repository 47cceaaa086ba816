/*
 * Keeps a short history of sign-on names in one preference entry. Loading and remembering pass
 * through the same normalising step, so the stored list and the offered one follow the same rules.
 * A missing or throwing store yields no names and does not disturb the caller.
 */
#include "sso_login_hints.h"

#include "platform/preference_store.h"

#include <QSet>

namespace {

QString historyKey() {
    return QLatin1String(SsoLoginHints::preferenceKey);
}

} // namespace

SsoLoginHints::SsoLoginHints(PreferenceStore* preferences)
    : _preferences(preferences) {}

QStringList SsoLoginHints::loadUsernames() const {
    if (!_preferences)
        return {};
    // Only suggestions: a store that cannot be read just means none.
    try {
        return _normalizeList(_preferences->getStringList(historyKey()).value_or(QStringList{}));
    } catch (...) {
        return {};
    }
}

void SsoLoginHints::rememberUsername(const QString& username) {
    const QString trimmed = username.trimmed();
    if (!_preferences || trimmed.isEmpty())
        return;
    // Signing in must not fail because a suggestion could not be saved.
    try {
        // The new name goes first, so it wins over an older spelling and survives the limit:
        // remembering "BINH" over [an, Binh] stores [BINH, an], and a ninth name pushes out the
        // oldest.
        _preferences->setStringList(historyKey(), _normalizeList(QStringList{trimmed} + loadUsernames()));
    } catch (...) {
    }
}

QStringList SsoLoginHints::_normalizeList(const QStringList& list) {
    QStringList result;
    QSet<QString> seen;
    for (const QString& item : list) {
        if (result.size() >= maxEntries)
            break;
        const QString trimmed = item.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString folded = trimmed.toLower();
        if (seen.contains(folded))
            continue;
        seen.insert(folded);
        result.append(trimmed);
    }
    return result;
}
