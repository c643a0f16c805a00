#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace velmora {

// QJsonObject sorts its keys; the services and the stored user record expect members in a given order.
using OrderedJsonMembers = QList<QPair<QString, QJsonValue>>;
QByteArray toOrderedJson(const OrderedJsonMembers& members);

} // namespace velmora
