/*
 * Turns the JSON object of a device's details into an AiDeviceDetailData. The top-level fromJson
 * reads the scalar members itself and hands each history list to parseList, which calls the
 * element type's own fromJson once per object. Times stay text here, so a record whose time could
 * not be parsed is kept like any other. A TypeError from one member ends the whole read and leaves
 * no partial result.
 */
#include "ai_device_detail_data.h"

#include "services/errors.h"
#include "utils/json_fields.h"

#include <QJsonArray>

namespace velmora {

namespace {

// A member that is not a list gives an empty list; every element of a list must be an object.
template <typename T> QList<T> parseList(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    QList<T> out;
    if (!value.isArray())
        return out;
    for (const QJsonObject& element : json::objects(value.toArray(), key))
        out.append(T::fromJson(element));
    return out;
}

} // namespace

ChartDataPoint ChartDataPoint::fromJson(const QJsonObject& json) {
    return {json::optText(json, "time", "ChartDataPoint").value_or(QString()),
            json::optNumber(json, "value", "ChartDataPoint")};
}

AiDeviceDetailData::OnOffRecord AiDeviceDetailData::OnOffRecord::fromJson(const QJsonObject& json) {
    return {json::optText(json, "time", "OnOffRecord").value_or(QString()),
            json::optText(json, "state", "OnOffRecord").value_or(QStringLiteral("unknown"))};
}

AiDeviceDetailData AiDeviceDetailData::fromJson(const QJsonObject& json) {
    constexpr const char* where = "AiDeviceDetailData";
    AiDeviceDetailData data;
    data.name = json::optText(json, "name", where).value_or(QStringLiteral("未知设备"));
    // -1 stands in for an absent type, so callers cannot tell the two apart.
    data.type = json::optInteger(json, "type", where).value_or(-1);
    // No fallback here: an absent unit stays nullopt, distinct from an empty text.
    data.unitName = json::optText(json, "unit_name", where);
    data.unitSymbol = json::optText(json, "unit_symbol", where);
    data.yuzhiConverted = json::optNumber(json, "yuzhi_converted", where);
    data.averages1h = parseList<ChartDataPoint>(json, "averages_1h");
    data.averages3h = parseList<ChartDataPoint>(json, "averages_3h");
    data.averages24h = parseList<ChartDataPoint>(json, "averages_24h");
    data.onOffRecords14d = parseList<OnOffRecord>(json, "on_off_records_14d");
    return data;
}

} // namespace velmora
