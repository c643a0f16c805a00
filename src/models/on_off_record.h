#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velmora {

// A switch of the device on or off, its time parsed.
struct OnOffRecord {
    QDateTime time;
    QString state = QStringLiteral("unknown");
    bool isOn() const { return state == QLatin1String("on"); }
    static OnOffRecord fromJson(const QJsonObject& json);
};

} // namespace velmora
