/*
 * Turns readings into value ranges, grid intervals, axis labels and tooltips for two line charts
 * with separate rules, and picks the shape of a table. Both chart builders use a reading's index
 * as its x, collect the finite values, derive the range and intervals from them, then pass the
 * positions from axisValues() through a filter that decides which get a label. The range functions
 * need at least one finite value, which the builders or their callers must ensure first. Nothing
 * is kept between calls.
 */
#include "chart_scales.h"

#include "console_log.h"
#include "service_time.h"

#include <algorithm>
#include <cmath>
#include <QPointF>

namespace velmora::chart {

// Distance from v to the nearest multiple on either side: with interval 1, -0.3 becomes 0.7 and
// gives 0.3. An interval of zero or less gives 0, so the callers' tolerance tests then pass.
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
    // Keeps a multiple that equals an end, apart from rounding, from being listed twice. Each
    // value is k * interval rather than a running sum, so errors do not add up.
    const double epsilon = interval * 1e-9;
    for (double k = std::ceil(min / interval - 1e-9); k * interval < max - epsilon; ++k)
        if (k * interval > min + epsilon)
            out.append(k * interval);
    if (max > min)
        out.append(max);
    return out;
}

// Adds a tenth of the spread, at least 0.1, on both sides: 20 to 24 gives 19.6 to 24.4. The list
// must not be empty, because the extremes are dereferenced.
Range homeValueRange(const QList<double>& values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const double min = *lo, max = *hi;
    const double margin = std::max((max - min) * 0.1, 0.1);
    Range r{min - margin, max + margin};
    // The margin alone must not take an axis of non-negative readings below zero.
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

// Aims at about five steps, in whole indexes so that each label falls on an entry: 24 plotted
// points give ceil(4.8) = 5.
double homeBottomLabelInterval(int plottedCount) {
    return plottedCount <= 5 ? 1 : std::ceil(plottedCount / 5.0);
}

// The right end gets its label even off the interval: with step 5 and end 23, the labels stand at
// 0, 5, 10, 15, 20 and 23.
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
            {QStringLiteral("tooltipTimes"), tooltipTimes},
            {QStringLiteral("bottomBand"), bottomBand}};
}

std::optional<LineChartData> buildHomeChart(const QList<ChartDataPoint>& averages,
                                            const std::optional<QString>& unitSymbol) {
    const QString unit = unitSymbol.value_or(QString());
    QList<std::optional<QDateTime>> times;
    LineChartData chart;
    QList<double> values;
    for (qsizetype i = 0; i < averages.size(); ++i) {
        const ChartDataPoint& entry = averages[i];
        // Stored for every entry, even one skipped below, so that times keeps the same indexes as
        // averages and timeAt() can look up by x.
        times.append(parseServiceTimeLocal(entry.time));
        if (!times.last())
            ConsoleLog::print(QStringLiteral("Error parsing chart time: ") + entry.time +
                              QStringLiteral(", using index as fallback x-value"));
        // A missing or non-finite value leaves a gap; later points keep their own index as x.
        if (!entry.value || !std::isfinite(*entry.value))
            continue;
        chart.points.append({double(i), *entry.value});
        values.append(*entry.value);
    }
    // Must come before homeValueRange(), which cannot take an empty list.
    if (chart.points.isEmpty())
        return std::nullopt;

    auto timeAt = [&](double x, const QString& format) {
        const qsizetype p = qsizetype(std::trunc(x));
        if (p < 0 || p >= times.size() || !times[p])
            return QString();
        return times[p]->toString(format);
    };
    const int plotted = int(chart.points.size());
    // Counts all entries, not just the plotted ones, so the axis also covers gaps at the end.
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
    for (double v : axisValues(chart.y.bottom, chart.y.top, chart.horizontalInterval)) {
        const QString text = QString::number(v, 'f', 1) + QLatin1Char(' ') + unit;
        // Flat readings put several grid lines within one decimal: each text is shown once.
        if (homeShowsLeftLabel(v, chart.horizontalInterval, chart.y) &&
            (chart.leftLabels.isEmpty() || chart.leftLabels.last().text != text))
            chart.leftLabels.append({v, text});
    }
    // One title and one time per plotted point, in the same order; an unreadable time adds an
    // empty string, which keeps the lists aligned.
    for (const Point& p : chart.points) {
        chart.tooltipTitles.append(QString::number(p.y, 'f', 2) + QLatin1Char(' ') + unit);
        chart.tooltipTimes.append(timeAt(p.x, QStringLiteral("HH:mm")));
    }
    return chart;
}

// Rounds the padded range outwards to whole steps. For 20 to 24 the margin is 0.4, the step 0.5,
// the range 19.5 to 24.5 and the interval 1.25. The list must not be empty.
DetailScale detailScale(const QList<double>& finiteValues) {
    const auto [lo, hi] = std::minmax_element(finiteValues.begin(), finiteValues.end());
    const double d = *hi - *lo;
    const double margin = std::abs(d) >= 0.000001 ? std::max(std::abs(d) * 0.1, 0.2) : 0.5;
    // The axis starts no lower than -0.1, which leaves a sliver under readings of 0;
    // detailShowsLeftLabel() hides the label there.
    const double low = std::max(*lo - margin, -0.1);
    const double high = *hi + margin;
    DetailScale scale;
    scale.step = std::abs(high - low) >= 2 ? 0.5 : 0.1;
    // Multiples computed with a little room, so 0.7 / 0.1 = 6.9999... still counts as 7.
    scale.range.bottom = std::floor(low / scale.step + 1e-9) * scale.step;
    scale.range.top = std::ceil(high / scale.step - 1e-9) * scale.step;
    if (scale.range.bottom >= scale.range.top)
        scale.range.top = scale.range.bottom + scale.step;
    double interval = (scale.range.top - scale.range.bottom) / 4;
    if (interval <= 0.000001)
        interval = scale.step;
    // Grid lines are never closer than one step: a range of 0.3 would give 0.075 and is raised to
    // 0.1.
    scale.horizontalInterval = std::max(interval, scale.step);
    return scale;
}

double detailVerticalInterval(int count) {
    if (count < 2)
        return 1;
    const double interval = (count - 1) / 5.0;
    return interval > 0 ? interval : 1;
}

// Unlike the grid interval, never below 1, since labels take their time from a point's index: 3
// points give 1, not 0.4.
double detailBottomLabelInterval(int count) {
    return count > 1 ? std::max(1.0, (count - 1) / 5.0) : 1;
}

// Compares only the first and last point, so the list must run forward in time. The division drops
// part hours: 20 h 59 min counts as 20 and shows no dates.
bool detailShowsDates(const QList<DataPoint>& points) {
    return points.size() >= 2 && points.first().time.secsTo(points.last().time) / 3600 >= 21;
}

// The index check also protects buildDetailChart(), which reads the point at the rounded v.
bool detailShowsBottomLabel(double v, double interval, double xMax, int count) {
    const qint64 p = std::llround(v);
    if (p < 0 || p >= count)
        return false;
    double remainder = std::fmod(v, interval);
    if (remainder < 0)
        remainder += interval;
    // The second test catches a multiple that rounding left just below its exact value, where the
    // remainder is almost a whole interval.
    return remainder < 0.1 || interval - remainder < 1e-9 || (std::abs(v - xMax) < 0.000001 && p == count - 1);
}

bool detailShowsLeftLabel(double v, const DetailScale& scale) {
    if (std::abs(v - scale.range.top) < 0.000001)
        return false;
    return !(std::abs(v - scale.range.bottom) < 0.000001 && std::abs(scale.range.bottom + 0.1) < 0.000001);
}

QString detailLeftLabel(double v, double interval) {
    return QString::number(v, 'f', interval < 0.1 ? 2 : 1);
}

// Only the Chart result guarantees the finite value that buildDetailChart() needs for its scale.
DetailSection detailSectionKind(const QList<DataPoint>& points) {
    if (points.isEmpty())
        return DetailSection::NoData;
    const bool anyFinite =
        std::any_of(points.begin(), points.end(), [](const DataPoint& p) { return std::isfinite(p.value); });
    return anyFinite ? DetailSection::Chart : DetailSection::InvalidData;
}

LineChartData buildDetailChart(const QList<DataPoint>& points, const QString& unitSymbol) {
    LineChartData chart;
    QList<double> finite;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const double value = points[i].value;
        // A non-finite reading is drawn at 0 to keep its index, but stays out of the scale and
        // reads "N/A" in its tooltip.
        chart.points.append({double(i), std::isfinite(value) ? value : 0.0});
        if (std::isfinite(value))
            finite.append(value);
    }
    const int count = int(points.size());
    const DetailScale scale = detailScale(finite);
    chart.y = scale.range;
    chart.xMax = count > 1 ? count - 1 : 0;
    chart.horizontalInterval = scale.horizontalInterval;
    chart.verticalInterval = detailVerticalInterval(count);
    // On the grid lines (the multiples of the interval) and at the bottom, like the time axis.
    for (double v : axisValues(scale.range.bottom, scale.range.top, scale.horizontalInterval))
        if (detailShowsLeftLabel(v, scale))
            chart.leftLabels.append({v, detailLeftLabel(v, scale.horizontalInterval)});
    const bool dates = detailShowsDates(points);
    // Labels with a date take two lines and need the taller band.
    chart.bottomBand = dates ? 36 : 22;
    const double interval = detailBottomLabelInterval(count);
    const QString format = dates ? QStringLiteral("MM-dd\nHH:mm") : QStringLiteral("HH:mm");
    for (double v : axisValues(0, chart.xMax, interval))
        if (detailShowsBottomLabel(v, interval, chart.xMax, count))
            chart.bottomLabels.append({v, points[std::llround(v)].time.toString(format)});
    for (const DataPoint& p : points) {
        const QString value = std::isfinite(p.value) ? QString::number(p.value, 'f', 1) : QStringLiteral("N/A");
        chart.tooltipTitles.append(value + QLatin1Char(' ') + unitSymbol);
        chart.tooltipTimes.append(p.time.toString(QStringLiteral("HH:mm:ss")));
    }
    return chart;
}

// Fits one column per 220 of width, then gives up columns until three or more records fill at
// least three rows: width 900 with 5 records goes from 4 columns to 2, with 3 rows.
TableShape onOffTableShape(double width, int records) {
    TableShape shape;
    shape.columns = std::max(1, int(std::floor(width / 220)));
    // Division rounded up; columns never falls below 1, so the divisor is never zero.
    auto rowsFor = [records](int columns) { return (records + columns - 1) / columns; };
    if (records >= 3)
        while (shape.columns > 1 && rowsFor(shape.columns) < 3)
            --shape.columns;
    shape.rows = rowsFor(shape.columns);
    return shape;
}

} // namespace velmora::chart
