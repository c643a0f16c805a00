/*
 * Reads the device list answer into AiDeviceListItem values, one per object of "devices" and in
 * the same order. listFromData checks the shape of the list, then calls fromJson for each element.
 * A member of the wrong type in one record throws out of both, so the caller gets no list at all.
 */
#include "ai_device_list_item.h"

#include "services/errors.h"
#include "utils/json_fields.h"

#include <QJsonArray>

namespace velmora {

AiDeviceListItem AiDeviceListItem::fromJson(const QJsonObject& json) {
    constexpr const char* where = "AiDeviceListItem";
    AiDeviceListItem item;
    // Absent ids become empty strings, so two records lacking both ids count as one device in
    // isSameDevice.
    item.machineId = json::optText(json, "machine_id", where).value_or(QString());
    item.sensorId = json::optText(json, "sensor_id", where).value_or(QString());
    item.name = json::optText(json, "name", where).value_or(QStringLiteral("未知设备"));
    item.status = json::optText(json, "status", where).value_or(QStringLiteral("未知"));
    item.latestValueRaw = json::optNumber(json, "latest_value_raw", where);
    item.latestTime = json::optText(json, "latest_time", where);
    item.type = json::optInteger(json, "type", where);
    item.yuzhi = json::optNumber(json, "yuzhi", where);
    return item;
}

QList<AiDeviceListItem> AiDeviceListItem::listFromData(const QJsonObject& data) {
    const QJsonValue devices = data.value(QLatin1String("devices"));
    if (devices.isUndefined() || devices.isNull())
        return {};
    if (!devices.isArray())
        throw TypeError(QStringLiteral("\"devices\" is not a list"));
    QList<AiDeviceListItem> out;
    for (const QJsonObject& device : json::objects(devices.toArray(), "devices"))
        out.append(fromJson(device));
    return out;
}

} // namespace velmora
