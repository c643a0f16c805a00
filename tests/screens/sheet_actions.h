#pragma once

#include <QStringList>
#include <QVariantMap>

namespace velmora::test {

// The action names an options sheet offers, in order.
inline QStringList actionNames(const QVariantMap& sheet) {
    QStringList names;
    for (const QVariant& action : sheet.value("actions").toList())
        names << action.toMap().value("action").toString();
    return names;
}

} // namespace velmora::test
