#pragma once

#include "ai_device_list_item.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace velmora {

// A device whose status changed between two answers of the device list, in a way the user is told of.
struct DeviceStatusChange {
    QString machineId;
    QString sensorId;
    QString name;
    QString from;
    QString to;
    bool operator==(const DeviceStatusChange&) const = default;
};

// The statuses of one answer, by device (machine id, sensor id); of a device listed twice, the last.
using DeviceStatuses = QHash<QPair<QString, QString>, QString>;

DeviceStatuses deviceStatuses(const QList<AiDeviceListItem>& devices);

// The changes to tell of, in the answer's order: a device that stopped ("停止") or went offline ("离线"), or came
// back to "正常" from either. Devices new since the last answer are not changes.
QList<DeviceStatusChange> alertingChanges(const DeviceStatuses& before, const QList<AiDeviceListItem>& now);

// The notification's text: "<name>：<from> → <to>" for at most five devices, then "等 N 台设备" (N: all of them),
// and the time of the change. Names and statuses come from the service: line breaks and other control or format
// characters become spaces and a name is cut at 40 characters, so no text can forge a line.
QString statusChangeBody(const QList<DeviceStatusChange>& changes, const QDateTime& at);

} // namespace velmora
