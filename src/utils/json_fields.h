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
// A whole number, written as one (no fraction, no exponent), of at most 2^53 in magnitude.
std::optional<qint64> optInteger(const QJsonObject& object, const char* key, const char* where);
std::optional<bool> optBool(const QJsonObject& object, const char* key, const char* where);
// JSON text in which every number written with a fraction or an exponent as the value of a member named in `keys`
// is made a string (5.0 becomes "5.0"), so that the strict readers refuse it as an integer. The JSON parser keeps
// no trace of how a number was written (5.0 and 5 read the same), so this is decided on the text. Text that is not
// JSON is returned as it is.
QString quoteDecimalMembers(const QString& json, const QStringList& keys);

// The elements of a JSON list, each of which must be an object (TypeError otherwise); key names the list.
QList<QJsonObject> objects(const QJsonArray& list, const char* key);

} // namespace velmora::json
