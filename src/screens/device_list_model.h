#pragma once

#include "models/ai_device_list_item.h"

#include <QAbstractListModel>
#include <QColor>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// How a device status is shown: its icon (a Material icon name), the icon's colour and the chip's tint.
struct DeviceStatusLook {
    QString icon;
    QColor iconColor;
    QColor tint;
    static DeviceStatusLook of(const QString& status);
};

// The chips of the devices matching the search, in answer order. Rows are kept by device identity, so a
// refresh changes a chip in place.
class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    enum Role { NameRole = Qt::UserRole + 1, StatusRole, StatusIconRole, IconColorRole, TintRole, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    void replace(const QList<AiDeviceListItem>& devices);
    void setSelected(const std::optional<AiDeviceListItem>& selected);
    const QList<AiDeviceListItem>& devices() const { return m_devices; }
    int count() const { return int(m_devices.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void countChanged();

  private:
    bool isSelected(int row) const;

    QList<AiDeviceListItem> m_devices;
    std::optional<AiDeviceListItem> m_selected;
};

} // namespace velmora
