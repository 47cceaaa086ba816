/*
 * Turns the server's JSON answer about versions into an AppUpdateInfo, with no failure result of
 * its own. fromJson passes the texts through textForm and the link through downloadLink, which
 * keeps only what isHttpsLink accepts. A missing key therefore ends as an empty text, false or no
 * link.
 */
#include "app_update_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// The text form of any JSON value: a number 2 is "2", true is "true", an
// object or array its compact JSON; absent and null are empty.
QString textForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Goes through QVariant because QJsonValue::toString() gives an empty string for a number.
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

std::optional<QUrl> downloadLink(const QJsonValue& value) {
    const QString text = textForm(value).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::TolerantMode);
    if (!isHttpsLink(url))
        return std::nullopt;
    return url;
}

} // namespace

bool isHttpsLink(const QUrl& link) {
    return link.isValid() && link.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
           !link.host().isEmpty();
}

AppUpdateInfo AppUpdateInfo::fromJson(const QJsonObject& data) {
    AppUpdateInfo info;
    info.currentVersion = textForm(data.value(QStringLiteral("current_version")));
    info.latestVersion = textForm(data.value(QStringLiteral("latest_version")));
    // Only a JSON true counts: the text "true", the number 1 and an absent key all compare unequal
    // and give false.
    info.updateAvailable = data.value(QStringLiteral("update_available")) == QJsonValue(true);
    info.updateRequired = data.value(QStringLiteral("update_required")) == QJsonValue(true);
    info.downloadUrl = downloadLink(data.value(QStringLiteral("download_url")));
    info.message = textForm(data.value(QStringLiteral("message")));
    return info;
}
