#include "file_viewer_page.h"

namespace velmora {

void FileViewerPageState::setRouteName(const QString& name) {
    if (m_routeName == name)
        return;
    m_routeName = name;
    emit routeNameChanged();
}

} // namespace velmora
