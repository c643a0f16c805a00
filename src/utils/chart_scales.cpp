#include "chart_scales.h"

#include "console_log.h"
#include "service_time.h"

#include <algorithm>
#include <cmath>
#include <QPointF>

namespace velmora::chart {

double distanceToMultiple(double v, double interval) {
    if (interval <= 0)
        return 0;
    double r = std::fmod(v, interval);
    if (r < 0)
        r += interval;
    return std::min(r, interval - r);
}

QList<double> axisValues(double min, double max, double interval) {
    QList<double> out{min};
    if (interval <= 0 || max < min)
        return out;
    const double epsilon = interval * 1e-9;
    for (double k = std::ceil(min / interval - 1e-9); k * interval < max - epsilon; ++k)
        if (k * interval > min + epsilon)
            out.append(k * interval);
    if (max > min)
        out.append(max);
    return out;
}

Range homeValueRange(const QList<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double min = *lo, max = *hi;
    const double margin = std::max((max - min) * 0.1, 0.1);
    Range r{min - margin, max + margin};
    if (min >= 0 && r.bottom < 0)
        r.bottom = 0;
    if (r.top - r.bottom == 0 || std::abs(r.top - r.bottom) < 0.1)
        r.top = r.bottom + 0.1;
    return r;
}

double homeHorizontalInterval(const Range& range) {
    const double interval = (range.top - range.bottom) / 4;
    return interval > 0 ? interval : 1;
}

double homeVerticalInterval(int plottedCount, double lastX) {
    return plottedCount <= 4 ? 1 : lastX / 4;
}

double homeBottomLabelInterval(int plottedCount) {
    return plottedCount <= 5 ? 1 : std::ceil(plottedCount / 5.0);
}

bool homeShowsBottomLabel(double v, double interval, double rightEnd) {
    return distanceToMultiple(v, interval) < 0.01 || std::abs(v - rightEnd) < 0.01;
}

bool homeShowsLeftLabel(double v, double interval, const Range& range) {
    if (range.top != range.bottom && (std::abs(v - range.top) < 0.01 || std::abs(v - range.bottom) < 0.01))
        return false;
    return distanceToMultiple(v, interval) < 0.01;
}

QVariantMap LineChartData::toVariant() const {
    QVariantList pointList, bottom, left;
    for (const Point& p : points)
        pointList.append(QPointF(p.x, p.y));
    for (const Label& l : bottomLabels)
        bottom.append(QVariantMap{{QStringLiteral("at"), l.at}, {QStringLiteral("text"), l.text}});
    for (const Label& l : leftLabels)
        left.append(QVariantMap{{QStringLiteral("at"), l.at}, {QStringLiteral("text"), l.text}});
    return {{QStringLiteral("points"), pointList},
            {QStringLiteral("xMin"), xMin},
            {QStringLiteral("xMax"), xMax},
            {QStringLiteral("yMin"), y.bottom},
            {QStringLiteral("yMax"), y.top},
            {QStringLiteral("horizontalInterval"), horizontalInterval},
            {QStringLiteral("verticalInterval"), verticalInterval},
            {QStringLiteral("bottomLabels"), bottom},
            {QStringLiteral("leftLabels"), left},
            {QStringLiteral("tooltipTitles"), tooltipTitles},
            {QStringLiteral("tooltipTimes"), tooltipTimes}};
}

std::optional<LineChartData> buildHomeChart(const QList<ChartDataPoint>& averages,
                                            const std::optional<QString>& unitSymbol) {
    const QString unit = unitSymbol.value_or(QString());
    QList<std::optional<QDateTime>> times;
    LineChartData chart;
    QList<double> values;
    for (qsizetype i = 0; i < averages.size(); ++i) {
        const ChartDataPoint& entry = averages[i];
        times.append(parseServiceTimeLocal(entry.time));
        if (!times.last())
            ConsoleLog::print(QStringLiteral("Error parsing chart time: ") + entry.time +
                              QStringLiteral(", using index as fallback x-value"));
        if (!entry.value || !std::isfinite(*entry.value))
            continue;
        chart.points.append({double(i), *entry.value});
        values.append(*entry.value);
    }
    if (chart.points.isEmpty())
        return std::nullopt;

    auto timeAt = [&](double x, const QString& format) {
        const qsizetype p = qsizetype(std::trunc(x));
        if (p < 0 || p >= times.size() || !times[p])
            return QString();
        return times[p]->toString(format);
    };
    const int plotted = int(chart.points.size());
    chart.xMax = double(averages.size() - 1);
    chart.y = homeValueRange(values);
    chart.horizontalInterval = homeHorizontalInterval(chart.y);
    chart.verticalInterval = homeVerticalInterval(plotted, chart.xMax);
    const double bottomInterval = homeBottomLabelInterval(plotted);
    for (double v : axisValues(chart.xMin, chart.xMax, bottomInterval)) {
        const QString text = timeAt(v, QStringLiteral("HH:mm"));
        if (!text.isEmpty() && homeShowsBottomLabel(v, bottomInterval, chart.xMax))
            chart.bottomLabels.append({v, text});
    }
    for (double v : axisValues(chart.y.bottom, chart.y.top, chart.horizontalInterval))
        if (homeShowsLeftLabel(v, chart.horizontalInterval, chart.y))
            chart.leftLabels.append({v, QString::number(v, 'f', 1) + QLatin1Char(' ') + unit});
    for (const Point& p : chart.points) {
        chart.tooltipTitles.append(QString::number(p.y, 'f', 2) + QLatin1Char(' ') + unit);
        chart.tooltipTimes.append(timeAt(p.x, QStringLiteral("HH:mm")));
    }
    return chart;
}

} // namespace velmora::chart
