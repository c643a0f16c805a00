/*
 * Holds one process-wide pointer, which must be set before QML first asks for the singleton; C++
 * ownership keeps an engine from deleting the object.
 */
#include "session.h"

#include <QJSEngine>

namespace velmora {

namespace {
AuthProvider*& current() {
    static AuthProvider* auth = nullptr;
    return auth;
}
} // namespace

void Session::setInstance(AuthProvider* auth) {
    current() = auth;
}

AuthProvider* Session::instance() {
    return current();
}

AuthProvider* Session::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT(current());
    QJSEngine::setObjectOwnership(current(), QJSEngine::CppOwnership);
    return current();
}

} // namespace velmora
