// What the device chart draws: its line runs unbroken through every pixel column between the first and the last
// point, without holes, stays where the readings put it and is about three pixels thick, whether it has a few
// points (hourly averages, one stroked line) or a day of readings a minute (drawn as separate segments), in one
// colour or with the dialog's gradient, at one or two device pixels per pixel; the area under it is tinted and the
// area above is not.
#include "widgets/line_chart.h"

#include <algorithm>
#include <cmath>
#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace velmora;

namespace {

constexpr double kBand = 45;       // the chart's default left band, used when there are no value labels
constexpr double kBottomBand = 30; // its default bottom band

// The test draws in colours that cannot be mistaken for one another: a blue line (red to blue with a gradient)
// over a green fill on white. A pixel of the line itself has little green and much red or blue; the fill, the
// white ground and the grey border all have much green.
bool isLine(QRgb pixel) {
    return qGreen(pixel) < 100 && qRed(pixel) + qBlue(pixel) > 200;
}

struct Drawn {
    QImage image;          // in device pixels
    QList<QPointF> pixels; // the points where the chart should have put them, in device pixels
};

Drawn draw(const QList<double>& values, QSize size, bool gradient = false, qreal ratio = 1) {
    QVariantList points;
    double low = values.first(), high = values.first();
    for (qsizetype i = 0; i < values.size(); ++i) {
        points.append(QPointF(double(i), values[i]));
        low = std::min(low, values[i]);
        high = std::max(high, values[i]);
    }
    const double yMin = low - 1, yMax = high + 1;
    const double xMax = double(values.size() - 1);
    LineChart chart;
    chart.setSize(size);
    chart.setProperty("animationMs", 0);
    chart.setProperty("lineColor", QColor(0, 0, 255));
    if (gradient)
        chart.setProperty("lineStartColor", QColor(255, 0, 0));
    chart.setProperty("fillTopColor", QColor(0, 255, 0, 77));
    chart.setProperty("fillBottomColor", QColor(0, 255, 0, 0));
    chart.setChartData({{"points", points}, {"xMin", 0.0}, {"xMax", xMax}, {"yMin", yMin}, {"yMax", yMax}});
    Drawn out{QImage((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied), {}};
    out.image.setDevicePixelRatio(ratio);
    out.image.fill(Qt::white);
    QPainter painter(&out.image);
    chart.paintChart(&painter);
    painter.end();
    const QRectF area(kBand, 1, size.width() - kBand - 1, size.height() - kBottomBand - 1);
    for (qsizetype i = 0; i < values.size(); ++i)
        out.pixels.append(QPointF(area.left() + i / xMax * area.width(),
                                  area.bottom() - (values[i] - yMin) / (yMax - yMin) * area.height()) *
                          ratio);
    return out;
}

// The lowest and highest y the line takes between x = from and x = to.
std::pair<double, double> lineSpan(const QList<QPointF>& pixels, double from, double to) {
    double low = 1e9, high = -1e9;
    auto at = [&](double x) {
        const auto next =
            std::lower_bound(pixels.begin(), pixels.end(), x, [](const QPointF& p, double v) { return p.x() < v; });
        if (next == pixels.begin())
            return next->y();
        if (next == pixels.end())
            return pixels.last().y();
        const QPointF a = *(next - 1), b = *next;
        return a.y() + (b.y() - a.y()) * (x - a.x()) / std::max(1e-9, b.x() - a.x());
    };
    for (double y : {at(from), at(to)}) {
        low = std::min(low, y);
        high = std::max(high, y);
    }
    for (const QPointF& p : pixels)
        if (p.x() > from && p.x() < to) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    return {low, high};
}

QList<double> noisyDay() {
    QList<double> out;
    quint32 seed = 12345;
    for (int i = 0; i < 1441; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.append(40 + 12 * std::sin(i / 229.0) + double(seed >> 24) / 255.0 * 3);
    }
    return out;
}

} // namespace

class TestLineChart : public QObject {
    Q_OBJECT

  private slots:
    void lineFollowsTheReadings_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("gradient");
        QTest::addColumn<qreal>("ratio");
        QList<double> hourly, spikes, flat(1440, 5.0);
        for (int i = 0; i < 24; ++i)
            hourly.append(20 + 8 * std::sin(i / 3.0));
        for (int i = 0; i < 600; ++i)
            spikes.append(i % 2 ? 10 : 0);
        QTest::newRow("hourly averages, home chart") << hourly << QSize(584, 230) << false << 1.0;
        QTest::newRow("hourly averages, dialog gradient") << hourly << QSize(900, 156) << true << 1.0;
        QTest::newRow("a noisy day a minute, home chart") << noisyDay() << QSize(584, 230) << false << 1.0;
        QTest::newRow("a noisy day a minute, dialog gradient") << noisyDay() << QSize(900, 156) << true << 1.0;
        QTest::newRow("a noisy day a minute, twice the pixels") << noisyDay() << QSize(900, 156) << true << 2.0;
        QTest::newRow("sharp spikes") << spikes << QSize(900, 156) << false << 1.0;
        QTest::newRow("flat readings") << flat << QSize(900, 156) << true << 1.0;
        QTest::newRow("flat readings, twice the pixels") << flat << QSize(900, 156) << false << 2.0;
    }
    void lineFollowsTheReadings() {
        QFETCH(QList<double>, values);
        QFETCH(QSize, size);
        QFETCH(bool, gradient);
        QFETCH(qreal, ratio);
        const Drawn drawn = draw(values, size, gradient, ratio);
        const int first = int(std::ceil(drawn.pixels.first().x() + 2 * ratio));
        const int last = int(std::floor(drawn.pixels.last().x() - 2 * ratio));
        const double reach = 2.5 * ratio; // half the width, and a pixel of smoothing
        int thick = 0, columns = 0;
        for (int x = first; x <= last; ++x) {
            // A line three pixels wide also covers the columns next to its path.
            const auto [low, high] = lineSpan(drawn.pixels, x - 1.5 * ratio, x + 1 + 1.5 * ratio);
            int top = -1, bottom = -1;
            for (int y = 0; y < drawn.image.height(); ++y)
                if (isLine(drawn.image.pixel(x, y))) {
                    if (top < 0)
                        top = y;
                    bottom = y;
                }
            if (top < 0)
                QFAIL(qPrintable(QStringLiteral("no line in column %1").arg(x)));
            if (top < low - reach || bottom > high + reach)
                QFAIL(qPrintable(QStringLiteral("column %1: line at %2..%3, readings at %4..%5")
                                     .arg(x)
                                     .arg(top)
                                     .arg(bottom)
                                     .arg(low)
                                     .arg(high)));
            // Between them the line is unbroken: every pixel is at least touched by it (the fill and the ground
            // keep all their green), but for the corner of a square end from the next column, which may stand a
            // pixel or two apart from the rest of this one.
            int untouched = 0;
            for (int y = top; y <= bottom; ++y) {
                untouched = qGreen(drawn.image.pixel(x, y)) >= 250 ? untouched + 1 : 0;
                if (untouched > 2 * ratio)
                    QFAIL(qPrintable(QStringLiteral("column %1: a gap in the line at %2").arg(x).arg(y)));
            }
            if (high - low < 0.5) { // flat here: the line's own thickness
                thick += bottom - top + 1;
                ++columns;
            }
        }
        // The dialog's line runs from its start colour at the left to its colour at the right.
        const auto lineColourAt = [&](int x) { // its most solid pixel in that column
            QRgb best = qRgb(255, 255, 255);
            for (int y = 0; y < drawn.image.height(); ++y)
                if (const QRgb pixel = drawn.image.pixel(x, y); isLine(pixel) && qGreen(pixel) < qGreen(best))
                    best = pixel;
            return best;
        };
        const QRgb left = lineColourAt(first), right = lineColourAt(last);
        if (gradient)
            QVERIFY2(qRed(left) > qBlue(left) && qBlue(right) > qRed(right),
                     qPrintable(QString::number(left, 16) + " " + QString::number(right, 16)));
        else
            QVERIFY2(qRed(left) < 60 && qRed(right) < 60,
                     qPrintable(QString::number(left, 16) + " " + QString::number(right, 16)));
        if (columns > 0) {
            const double average = double(thick) / columns / ratio;
            QVERIFY2(average >= 2 && average <= 4, qPrintable(QString::number(average)));
        }
    }

    void areaUnderTheLineIsTinted() {
        const Drawn drawn = draw(QList<double>(1440, 5.0), {900, 156});
        const QPointF middle = drawn.pixels[720];
        const QRgb below = drawn.image.pixel(int(middle.x()), int(middle.y()) + 12);
        const QRgb above = drawn.image.pixel(int(middle.x()), int(middle.y()) - 12);
        QVERIFY2(qRed(below) < 250 && qGreen(below) == 255 && !isLine(below), qPrintable(QString::number(below, 16)));
        QCOMPARE(above, qRgb(255, 255, 255));
    }
};

QTEST_MAIN(TestLineChart)
#include "tst_line_chart.moc"
