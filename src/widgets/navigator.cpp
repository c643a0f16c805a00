#include "navigator.h"

#include "snack_bar_hub.h"

#include <QJSEngine>

namespace velmora {

Navigator* Navigator::instance() {
    static Navigator* navigator = new Navigator;
    return navigator;
}

Navigator* Navigator::create(QQmlEngine*, QJSEngine*) {
    // Every engine shares the process's instance; none of them may delete it.
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

} // namespace velmora
