#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

// A JSON object written with its keys in the order they were added (QJsonObject
// sorts them), for request bodies whose key order is part of the contract.
class JsonBody {
public:
    JsonBody& add(const QString& key, const QJsonValue& value);
    QByteArray toJson() const;

private:
    QList<std::pair<QString, QJsonValue>> _fields;
};
