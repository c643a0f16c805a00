#pragma once

#include "models/ai_device_detail_data.h"
#include "models/data_point.h"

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
    double bottomBand = 30;    // height of the time labels' band

    QVariantMap toVariant() const; // for the LineChart item
};

// The home chart of a device's 24-hour averages; none when no entry has a value ("无图表数据点"). Prints a console
// line for every time that does not parse.
std::optional<LineChartData> buildHomeChart(const QList<ChartDataPoint>& averages,
                                            const std::optional<QString>& unitSymbol);

// ---- the detail dialog's charts ----

struct DetailScale {
    Range range;
    double step = 0.1;
    double horizontalInterval = 0.1;
    bool operator==(const DetailScale&) const = default;
};

// From the finite values (not empty): a margin, the low end held at -0.1, both ends on multiples of a step.
DetailScale detailScale(const QList<double>& finiteValues);
double detailVerticalInterval(int count);
double detailBottomLabelInterval(int count);
// Dates are shown when the last point lies at least 21 whole hours after the first.
bool detailShowsDates(const QList<DataPoint>& points);
bool detailShowsBottomLabel(double v, double interval, double xMax, int count);
bool detailShowsLeftLabel(double v, const DetailScale& scale);
QString detailLeftLabel(double v, double interval);

// What one chart section of the dialog shows.
enum class DetailSection { NoData, InvalidData, Chart };
DetailSection detailSectionKind(const QList<DataPoint>& points);
// The chart of a section that has finite values.
LineChartData buildDetailChart(const QList<DataPoint>& points, const QString& unitSymbol);

// The on/off table's shape for a width: columns of equal share, filled column after column.
struct TableShape {
    int columns = 1;
    int rows = 0;
    bool operator==(const TableShape&) const = default;
};
TableShape onOffTableShape(double width, int records);

} // namespace velmora::chart
