#pragma once

#include "providers/auth_provider.h"

#include <QObject>
#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace velmora {

// The process's one AuthProvider, seen from QML as the typed singleton "Session".
struct Session {
    Q_GADGET
    QML_FOREIGN(velmora::AuthProvider)
    QML_NAMED_ELEMENT(Session)
    QML_SINGLETON

  public:
    // main sets it before the interface is loaded; it outlives every engine.
    static void setInstance(AuthProvider* auth);
    static AuthProvider* instance();
    static AuthProvider* create(QQmlEngine*, QJSEngine*);
};

} // namespace velmora
