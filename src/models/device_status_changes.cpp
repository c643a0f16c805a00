#include "device_status_changes.h"

namespace velmora {

namespace {

bool isDown(const QString& status) {
    return status == QStringLiteral("停止") || status == QStringLiteral("离线");
}

constexpr qsizetype kNamedAtMost = 5;

} // namespace

QString deviceKey(const QString& machineId, const QString& sensorId) {
    return machineId + u'\n' + sensorId;
}

DeviceStatuses deviceStatuses(const QList<AiDeviceListItem>& devices) {
    DeviceStatuses statuses;
    for (const AiDeviceListItem& device : devices)
        statuses.insert(deviceKey(device.machineId, device.sensorId), device.status);
    return statuses;
}

QList<DeviceStatusChange> alertingChanges(const DeviceStatuses& before, const QList<AiDeviceListItem>& now) {
    QList<DeviceStatusChange> changes;
    for (const AiDeviceListItem& device : now) {
        const auto old = before.constFind(deviceKey(device.machineId, device.sensorId));
        if (old == before.constEnd() || *old == device.status)
            continue;
        const bool wentDown = isDown(device.status);
        const bool cameBack = device.status == QStringLiteral("正常") && isDown(*old);
        if (wentDown || cameBack)
            changes.append({device.machineId, device.sensorId, device.name, *old, device.status});
    }
    return changes;
}

QString statusChangeBody(const QList<DeviceStatusChange>& changes, const QDateTime& at) {
    QStringList lines;
    for (qsizetype i = 0; i < changes.size() && i < kNamedAtMost; ++i)
        lines << changes[i].name + QStringLiteral("：") + changes[i].from + QStringLiteral(" → ") + changes[i].to;
    if (changes.size() > kNamedAtMost)
        lines << QStringLiteral("等 %1 台设备").arg(changes.size());
    lines << at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return lines.join(u'\n');
}

} // namespace velmora
