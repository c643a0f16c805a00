/*
 * Stores the route name and, on start(), ends the loading state with a fixed browser-only notice.
 */
#include "file_viewer_page.h"

namespace velmora {

void FileViewerPageState::setRouteName(const QString& name) {
    if (m_routeName == name)
        return;
    m_routeName = name;
    emit routeNameChanged();
}

void FileViewerPageState::start() {
    m_loading = false;
    m_errorMessage = QStringLiteral("此页面仅限浏览器访问。");
    emit stateChanged();
}

} // namespace velmora
