/*
 * Finds the devices that went down or recovered between two answers of the device list and words a
 * notification about them. deviceStatuses reduces an answer to a map, which can serve as `before`
 * when the next answer arrives. alertingChanges compares that map with the new answer, and
 * statusChangeBody turns its result into text. No state is kept here between calls, so holding the
 * earlier map is up to the caller.
 */
#include "device_status_changes.h"

#include <QSet>

namespace velmora {

namespace {

bool isDown(const QString& status) {
    return status == QStringLiteral("停止") || status == QStringLiteral("离线");
}

constexpr qsizetype kNamedAtMost = 5;
constexpr qsizetype kNameAtMost = 40;

// Text from the service on one line of at most `most` characters.
QString oneLine(const QString& text, qsizetype most) {
    QString line;
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        const bool blank = category == QChar::Other_Control || category == QChar::Other_Format ||
                           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
        line += blank ? QChar(u' ') : c;
    }
    line = line.simplified();
    // The ellipsis counts towards the limit: at most 40, a text of 41 keeps 39 characters and
    // gains "…".
    if (line.size() > most)
        line = line.left(most - 1) + QChar(u'…');
    return line;
}

} // namespace

DeviceStatuses deviceStatuses(const QList<AiDeviceListItem>& devices) {
    DeviceStatuses statuses;
    for (const AiDeviceListItem& device : devices)
        statuses.insert({device.machineId, device.sensorId}, device.status);
    return statuses;
}

QList<DeviceStatusChange> alertingChanges(const DeviceStatuses& before, const QList<AiDeviceListItem>& now) {
    // Compared device by device, once each, on what the answer says last of it.
    const DeviceStatuses after = deviceStatuses(now);
    QSet<QPair<QString, QString>> seen;
    QList<DeviceStatusChange> changes;
    for (const AiDeviceListItem& device : now) {
        const QPair<QString, QString> key{device.machineId, device.sensorId};
        if (seen.contains(key))
            continue;
        seen.insert(key);
        const auto old = before.constFind(key);
        // Taken from the map, not from device.status: a device listed twice is judged by its last
        // entry, though it is reported at the place and with the name of its first.
        const QString status = after.value(key);
        if (old == before.constEnd() || *old == status)
            continue;
        // A move between the two down statuses is told as well, since only the new status is
        // tested.
        const bool wentDown = isDown(status);
        const bool cameBack = status == QStringLiteral("正常") && isDown(*old);
        if (wentDown || cameBack)
            changes.append({device.machineId, device.sensorId, device.name, *old, status});
    }
    return changes;
}

QString statusChangeBody(const QList<DeviceStatusChange>& changes, const QDateTime& at) {
    QStringList lines;
    for (qsizetype i = 0; i < changes.size() && i < kNamedAtMost; ++i)
        lines << oneLine(changes[i].name, kNameAtMost) + QStringLiteral("：") + oneLine(changes[i].from, 8) +
                     QStringLiteral(" → ") + oneLine(changes[i].to, 8);
    if (changes.size() > kNamedAtMost)
        lines << QStringLiteral("等 %1 台设备").arg(changes.size());
    lines << at.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return lines.join(u'\n');
}

} // namespace velmora
