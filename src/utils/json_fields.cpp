#include "json_fields.h"

#include "services/errors.h"

#include <cmath>
#include <QHash>

namespace velmora::json {

namespace {

[[noreturn]] void wrongType(const char* key, const char* where, const char* expected) {
    throw TypeError(QStringLiteral("%1 member \"%2\" is not %3")
                        .arg(QLatin1String(where), QLatin1String(key), QLatin1String(expected)));
}

// The member names are string literals: each is made a QString once, so no lookup converts its key again.
const QString& keyString(const char* key) {
    thread_local QHash<const char*, QString> keys;
    auto it = keys.constFind(key);
    if (it == keys.constEnd())
        it = keys.insert(key, QString::fromLatin1(key));
    return *it;
}

} // namespace

std::optional<QString> optText(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongType(key, where, "a string");
    return value.toString();
}

std::optional<double> optNumber(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        wrongType(key, where, "a number");
    return value.toDouble();
}

std::optional<qint64> optInteger(const QJsonObject& object, const char* key, const char* where) {
    const std::optional<double> number = optNumber(object, key, where);
    if (!number)
        return std::nullopt;
    if (std::trunc(*number) != *number || std::abs(*number) > 9007199254740992.0)
        wrongType(key, where, "an integer");
    return qint64(*number);
}

std::optional<bool> optBool(const QJsonObject& object, const char* key, const char* where) {
    const QJsonValue value = object.value(keyString(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        wrongType(key, where, "a bool");
    return value.toBool();
}

QList<QJsonObject> objects(const QJsonArray& list, const char* key) {
    QList<QJsonObject> out;
    out.reserve(list.size());
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            throw TypeError(QStringLiteral("an element of \"%1\" is not a JSON object").arg(QLatin1String(key)));
        out.append(element.toObject());
    }
    return out;
}

} // namespace velmora::json
