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

// What an answer's body holds when it is JSON: its object or array.
// Undefined for anything else, so that no field of a broken body reads as
// present.
QJsonValue parseJsonBody(const QByteArray& body);
