/*
 * Writes JSON objects field by field in insertion order and reads answer bodies back, with
 * Undefined standing for a body that does not parse.
 */
#include "json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// QJsonDocument only writes arrays and objects: wrap, write, unwrap.
QByteArray encode(const QJsonValue& value) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets: the string a becomes ["a"] and then "a", quoted and escaped
    // by Qt.
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace

JsonBody& JsonBody::add(const QString& key, const QJsonValue& value) {
    _fields.append({key, value});
    return *this;
}

QByteArray JsonBody::toJson() const {
    QByteArray out = "{";
    for (qsizetype i = 0; i < _fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += encode(_fields[i].first);
        out += ':';
        out += encode(_fields[i].second);
    }
    out += '}';
    return out;
}

// An empty body is a parse error as well, so it gives Undefined.
QJsonValue parseJsonBody(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}
