#include "main_screen.h"

#include "device_status_watcher.h"

namespace velmora {

MainScreenState::MainScreenState(QObject* parent) : QObject(parent) {
    // A status notification opens the home tab, where its device is selected.
    connect(DeviceStatusWatcher::instance(), &DeviceStatusWatcher::activated, this, [this] { _onItemTapped(0); });
}

void MainScreenState::_onItemTapped(int index) {
    if (index < 0 || index > 1 || index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit selectedIndexChanged();
}

} // namespace velmora
