#pragma once

#include <optional>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora {

// One averaged reading of the home chart: its time as the service wrote it, and its value if any.
struct ChartDataPoint {
    QString time;
    std::optional<double> value;
    static ChartDataPoint fromJson(const QJsonObject& json);
    bool operator==(const ChartDataPoint&) const = default;
};

// A device's details as the home chart reads them.
struct AiDeviceDetailData {
    // A switch of the device on or off, its time kept as text.
    struct OnOffRecord {
        QString time;
        QString state = QStringLiteral("unknown");
        static OnOffRecord fromJson(const QJsonObject& json);
        bool operator==(const OnOffRecord&) const = default;
    };

    QString name = QStringLiteral("未知设备");
    qint64 type = -1;
    std::optional<QString> unitName;
    std::optional<QString> unitSymbol;
    std::optional<double> yuzhiConverted;
    QList<ChartDataPoint> averages1h;
    QList<ChartDataPoint> averages3h;
    QList<ChartDataPoint> averages24h; // oldest first
    QList<OnOffRecord> onOffRecords14d;

    // Throws TypeError on a member of the wrong type; a list member that is not a list reads as empty.
    static AiDeviceDetailData fromJson(const QJsonObject& json);
    bool operator==(const AiDeviceDetailData&) const = default;
};

} // namespace velmora
