#pragma once

#include "models/ai_device_detail_data.h"

#include <optional>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace velmora::chart {

struct Range {
    double bottom = 0;
    double top = 0;
    bool operator==(const Range&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Label {
    double at = 0;
    QString text;
    bool operator==(const Label&) const = default;
};

// How far v lies from the nearest multiple of interval (0 for a multiple). Values made by adding intervals carry
// rounding errors either way, so a remainder just under the interval counts as near as one just over zero.
double distanceToMultiple(double v, double interval);

// The axis values of [min, max] at an interval: min, the multiples of the interval inside, and max.
QList<double> axisValues(double min, double max, double interval);

// ---- the home screen's 24-hour chart ----

// From the plotted values (not empty): 10 % of the spread (at least 0.1) either way, not below 0 for values that
// are all 0 or more, and at least 0.1 high.
Range homeValueRange(const QList<double>& values);
double homeHorizontalInterval(const Range& range);
double homeVerticalInterval(int plottedCount, double lastX);
double homeBottomLabelInterval(int plottedCount);
bool homeShowsBottomLabel(double v, double interval, double rightEnd);
bool homeShowsLeftLabel(double v, double interval, const Range& range);

// Everything a line chart draws, already decided.
struct LineChartData {
    QList<Point> points;
    double xMin = 0;
    double xMax = 0;
    Range y;
    double horizontalInterval = 1; // between horizontal grid lines
    double verticalInterval = 1;   // between vertical grid lines
    QList<Label> bottomLabels;
    QList<Label> leftLabels;
    QStringList tooltipTitles; // per point
    QStringList tooltipTimes;  // per point

    QVariantMap toVariant() const; // for the LineChart item
};

// The home chart of a device's 24-hour averages; none when no entry has a value ("无图表数据点"). Prints a console
// line for every time that does not parse.
std::optional<LineChartData> buildHomeChart(const QList<ChartDataPoint>& averages,
                                            const std::optional<QString>& unitSymbol);

} // namespace velmora::chart
