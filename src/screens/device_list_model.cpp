/*
 * Presents devices as rows whose icon, colours and selected flag are worked out when a view asks
 * for them. replace() brings in a new list but keeps the leading rows that still stand for the
 * same device. The selection is stored apart from the list, so it outlasts a replacement and shows
 * again when its device returns.
 */
#include "device_list_model.h"

namespace velmora {

// The status text must match exactly; anything else, an empty text included, gets the help icon.
// The colours are opaque, since QColor ignores the alpha byte of a plain RGB number.
DeviceStatusLook DeviceStatusLook::of(const QString& status) {
    if (status == QStringLiteral("正常"))
        return {QStringLiteral("check_circle_outline"), QColor(0x43a047), QColor(0xc8e6c9)};
    if (status == QStringLiteral("停止"))
        return {QStringLiteral("pause_circle_outline"), QColor(0xf57c00), QColor(0xffe0b2)};
    if (status == QStringLiteral("离线"))
        return {QStringLiteral("wifi_off"), QColor(0x757575), QColor(0xe0e0e0)};
    return {QStringLiteral("help_outline"), QColor(0x607d8b), QColor(0xcfd8dc)};
}

void DeviceListModel::replace(const QList<AiDeviceListItem>& devices) {
    // Keep the rows of devices that stay in the same place; the rest is rebuilt as inserts and removals.
    qsizetype common = 0;
    // Only the common start is kept. With A, B, C before and A, C now, common is 1: B and C are
    // removed and C is inserted again at row 1.
    while (common < m_devices.size() && common < devices.size() && m_devices[common].isSameDevice(devices[common]))
        ++common;
    for (qsizetype row = 0; row < common; ++row) {
        if (m_devices[row] == devices[row])
            continue;
        // Same device but different details: the row stays and its chip is refreshed for all
        // roles, as none are named in the signal.
        m_devices[row] = devices[row];
        emit dataChanged(index(int(row)), index(int(row)));
    }
    if (common < m_devices.size()) {
        // The last row is inclusive: three devices with one kept removes rows 1 to 2.
        beginRemoveRows({}, int(common), int(m_devices.size() - 1));
        m_devices.resize(common);
        endRemoveRows();
    }
    if (common < devices.size()) {
        beginInsertRows({}, int(common), int(devices.size() - 1));
        m_devices += devices.mid(common);
        endInsertRows();
    }
    emit countChanged();
}

void DeviceListModel::setSelected(const std::optional<AiDeviceListItem>& selected) {
    // The old selection is copied because isSelected() already answers for the new one in the
    // loop; only rows whose flag differs are signalled.
    const std::optional<AiDeviceListItem> before = m_selected;
    m_selected = selected;
    for (int row = 0; row < count(); ++row) {
        const bool was = before && before->isSameDevice(m_devices[row]);
        if (was != isSelected(row))
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
}

bool DeviceListModel::isSelected(int row) const {
    // Compares the device and not its details, so a selected device stays selected when its status
    // changes.
    return m_selected && m_selected->isSameDevice(m_devices[row]);
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AiDeviceListItem& device = m_devices[index.row()];
    switch (role) {
    case NameRole:
        return device.name;
    case StatusRole:
        return device.status;
    case StatusIconRole:
        return DeviceStatusLook::of(device.status).icon;
    case IconColorRole:
        return DeviceStatusLook::of(device.status).iconColor;
    case TintRole:
        return DeviceStatusLook::of(device.status).tint;
    case SelectedRole:
        return isSelected(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{NameRole, "name"},           {StatusRole, "status"}, {StatusIconRole, "statusIcon"},
            {IconColorRole, "iconColor"}, {TintRole, "tint"},     {SelectedRole, "selected"}};
}

} // namespace velmora
