#include "main_screen.h"

namespace velmora {

void MainScreenState::_onItemTapped(int index) {
    if (index < 0 || index > 1 || index == m_selectedIndex)
        return;
    m_selectedIndex = index;
    emit selectedIndexChanged();
}

} // namespace velmora
