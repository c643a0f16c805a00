#pragma once

#include <optional>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora {

// One sensor of a device, as the device list answers it. A device is its (machineId, sensorId) pair.
struct AiDeviceListItem {
    QString machineId;
    QString sensorId;
    QString name = QStringLiteral("未知设备");
    QString status = QStringLiteral("未知");
    std::optional<double> latestValueRaw;
    std::optional<QString> latestTime;
    std::optional<qint64> type;
    std::optional<double> yuzhi; // the alarm threshold

    // Throws TypeError when a member has the wrong JSON type.
    static AiDeviceListItem fromJson(const QJsonObject& json);
    // The "devices" member of the answer's data: absent is empty, anything but a list of objects throws.
    static QList<AiDeviceListItem> listFromData(const QJsonObject& data);

    bool isSameDevice(const AiDeviceListItem& other) const {
        return machineId == other.machineId && sensorId == other.sensorId;
    }
    bool operator==(const AiDeviceListItem&) const = default;
};

} // namespace velmora
