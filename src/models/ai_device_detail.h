#pragma once

#include "data_point.h"
#include "on_off_record.h"

#include <optional>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora {

// A device's details as the detail dialog reads them. Unlike the home chart's record, a list member that is present
// must be a list of objects.
struct AiDeviceDetail {
    QString name = QStringLiteral("未知设备");
    std::optional<qint64> type;
    QString unitName;
    QString unitSymbol;
    std::optional<double> yuzhiConverted;
    QList<DataPoint> averages1h;
    QList<DataPoint> averages3h;
    QList<DataPoint> averages24h;
    QList<OnOffRecord> onOffRecords14d;

    static AiDeviceDetail fromJson(const QJsonObject& json);
};

} // namespace velmora
