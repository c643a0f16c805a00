/*
 * Reads one averaged reading and parses the "time" member of detail records, reporting a bad time
 * through the log and an invalid QDateTime that callers must test for.
 */
#include "data_point.h"

#include "utils/console_log.h"
#include "utils/json_fields.h"
#include "utils/service_time.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora {

QDateTime parseRecordTime(const QJsonObject& json, const char* what) {
    const QJsonValue raw = json.value(QLatin1String("time"));
    const QString text = raw.isUndefined() || raw.isNull() ? QString() : raw.toString();
    std::optional<QDateTime> parsed;
    QString error = QStringLiteral("FormatException: Invalid date format");
    if (!raw.isUndefined() && !raw.isNull() && !raw.isString())
        error = QStringLiteral("TypeError: the time is not a string");
    else
        parsed = parseServiceTime(text);
    if (parsed)
        return *parsed;
    // The raw value as written; an absent time counts as "".
    const QString shown =
        raw.isString() || raw.isUndefined() || raw.isNull()
            ? text
            : QString::fromUtf8(QJsonDocument(QJsonArray{raw}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // For a time that is not text, the value was wrapped in a one-element array, because a
    // QJsonDocument needs an array or object at its root, and the brackets cut off: 12 gives
    // "[12]", then "12".
    ConsoleLog::print(QStringLiteral("Error parsing date for %1: %2 - %3").arg(QLatin1String(what), shown, error));
    return {};
}

DataPoint DataPoint::fromJson(const QJsonObject& json) {
    // Read before the time, so a value of the wrong type throws before a line about the time is
    // printed.
    const double value = json::optNumber(json, "value", "DataPoint").value_or(0);
    return {parseRecordTime(json, "DataPoint"), value};
}

} // namespace velmora
