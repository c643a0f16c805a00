#include "ai_device_detail.h"

#include "services/errors.h"
#include "utils/json_fields.h"

#include <QJsonArray>

namespace velmora {

namespace {

// Absent gives an empty list; anything present must be a list of objects. A record whose time cannot be read is
// left out: placing it at any other moment would show a reading or a switch that never happened then.
template <typename T> QList<T> parseRecords(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    QList<T> out;
    if (value.isUndefined() || value.isNull())
        return out;
    if (!value.isArray())
        throw TypeError(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    for (const QJsonObject& element : json::objects(value.toArray(), key)) {
        T record = T::fromJson(element);
        if (record.time.isValid())
            out.append(std::move(record));
    }
    return out;
}

} // namespace

AiDeviceDetail AiDeviceDetail::fromJson(const QJsonObject& json) {
    constexpr const char* where = "AiDeviceDetail";
    AiDeviceDetail detail;
    detail.name = json::optText(json, "name", where).value_or(QStringLiteral("未知设备"));
    detail.type = json::optInteger(json, "type", where);
    detail.unitName = json::optText(json, "unit_name", where).value_or(QString());
    detail.unitSymbol = json::optText(json, "unit_symbol", where).value_or(QString());
    detail.yuzhiConverted = json::optNumber(json, "yuzhi_converted", where);
    detail.averages1h = parseRecords<DataPoint>(json, "averages_1h");
    detail.averages3h = parseRecords<DataPoint>(json, "averages_3h");
    detail.averages24h = parseRecords<DataPoint>(json, "averages_24h");
    detail.onOffRecords14d = parseRecords<OnOffRecord>(json, "on_off_records_14d");
    return detail;
}

} // namespace velmora
