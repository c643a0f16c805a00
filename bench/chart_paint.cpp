// Painting the device charts with 1,440 points each (a reading a minute for a day): the home chart alone, and the
// detail dialog's three charts, as one frame each, drawn whole and drawn for a moving pointer. Prints the median
// and the slowest of 200 frames.
// Target: well under 16 ms a frame.
#include "utils/chart_scales.h"
#include "widgets/line_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <vector>

using namespace velmora;

namespace {

QList<double> readings(int count) {
    QList<double> out;
    for (int i = 0; i < count; ++i)
        out.append(40 + 12 * std::sin(i / 229.0) + 0.3 * std::sin(i / 3.1));
    return out;
}

// Both in milliseconds; slowest shows a single bad frame that the median would hide.
struct Frame {
    double median = 0;
    double slowest = 0;
};

// full: the whole chart is drawn (new data, a new size); otherwise the kept picture and the tooltip, as while the
// pointer moves along the chart.
Frame measure(std::vector<std::unique_ptr<LineChart>>& charts, QImage& image, bool full) {
    std::vector<double> times;
    for (int frame = 0; frame < 200; ++frame) {
        image.fill(Qt::white);
        // Started after the fill, so clearing the image is not counted; setting up and ending the
        // painter is.
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&image);
        // Charts are stacked by their own heights: three of 156 are drawn at 0, 156 and 312. The
        // save and restore around each one keep the shifts from adding up, since y is already the
        // offset from the top.
        double y = 0;
        for (auto& chart : charts) {
            painter.save();
            painter.translate(0, y);
            if (full)
                chart->paintChart(&painter);
            else
                chart->paint(&painter);
            painter.restore();
            y += chart->height();
        }
        painter.end();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 200 sorted times this is index 100, the upper of the two middle values, not their mean.
    return {times[times.size() / 2], times.back()};
}

} // namespace

int main(int argc, char* argv[]) {
    // Has to come before QGuiApplication, which picks its platform plugin when constructed; a
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QList<double> values = readings(1440);

    QList<ChartDataPoint> homePoints;
    QList<DataPoint> detailPoints;
    const QDateTime start(QDate(2026, 12, 14), QTime(20, 0));
    for (int i = 0; i < values.size(); ++i) {
        // The home chart takes its times as text, the detail chart as QDateTime. Both run a minute
        // apart from 20:00 to 19:59 the next day, so the data crosses midnight.
        homePoints.append({start.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), values[i]});
        detailPoints.append({start.addSecs(i * 60), values[i]});
    }

    // Each scale is built and timed once, with the conversion to a QVariantMap counted in, so
    // these two figures are single samples and not medians.
    QElapsedTimer build;
    build.start();
    const QVariantMap home = chart::buildHomeChart(homePoints, QStringLiteral("mg/m³"))->toVariant();
    const double homeBuild = double(build.nsecsElapsed()) / 1e6;
    build.restart();
    const QVariantMap detail = chart::buildDetailChart(detailPoints, QStringLiteral("mg/m³")).toVariant();
    const double detailBuild = double(build.nsecsElapsed()) / 1e6;

    std::vector<std::unique_ptr<LineChart>> homeChart;
    homeChart.push_back(std::make_unique<LineChart>());
    homeChart[0]->setSize({584, 230});
    homeChart[0]->setProperty("animationMs", 0);
    homeChart[0]->setChartData(home);
    QImage homeImage(584, 230, QImage::Format_ARGB32_Premultiplied);

    std::vector<std::unique_ptr<LineChart>> dialogCharts;
    for (int i = 0; i < 3; ++i) {
        auto chart = std::make_unique<LineChart>();
        chart->setSize({900, 156});
        chart->setProperty("indicator", true);
        chart->setProperty("animationMs", 0);
        chart->setProperty("lineStartColor", QColor(0x4d, 0xb6, 0xac));
        chart->setChartData(detail);
        dialogCharts.push_back(std::move(chart));
    }
    QImage dialogImage(900, 3 * 156, QImage::Format_ARGB32_Premultiplied);

    const Frame homeFrame = measure(homeChart, homeImage, true);
    const Frame dialogFrame = measure(dialogCharts, dialogImage, true);
    const Frame homeHover = measure(homeChart, homeImage, false);
    const Frame dialogHover = measure(dialogCharts, dialogImage, false);
    std::printf("deciding the scales of 1,440 points: home %.2f ms, detail %.2f ms\n", homeBuild, detailBuild);
    std::printf("home chart, 1,440 points: median %.2f ms, slowest %.2f ms a frame (target well under 16 ms)\n",
                homeFrame.median, homeFrame.slowest);
    std::printf("detail dialog, 3 charts of 1,440 points: median %.2f ms, slowest %.2f ms a frame\n",
                dialogFrame.median, dialogFrame.slowest);
    std::printf("drawn again without a data change (the kept picture): home %.2f ms, dialog %.2f ms (median)\n",
                homeHover.median, dialogHover.median);
    return 0;
}
