#pragma once

#include <optional>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora::json {

// Members of a record read strictly: absent or null gives none, a value of another JSON type throws TypeError.
// where names the record in the error's text.
std::optional<QString> optText(const QJsonObject& object, const char* key, const char* where);
// A number (integers included), as a double.
std::optional<double> optNumber(const QJsonObject& object, const char* key, const char* where);
// A whole number.
std::optional<qint64> optInteger(const QJsonObject& object, const char* key, const char* where);
std::optional<bool> optBool(const QJsonObject& object, const char* key, const char* where);
// The elements of a JSON list, each of which must be an object (TypeError otherwise); key names the list.
QList<QJsonObject> objects(const QJsonArray& list, const char* key);

} // namespace velmora::json
