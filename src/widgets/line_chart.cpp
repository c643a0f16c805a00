/*
 * Draws a series of points as a line chart with grid, axis labels, a filled area and a tooltip.
 * setChartData unpacks the map that describes the chart and, if the point counts match, starts an
 * animation from the line shown so far. paint renders the chart into a cached image and draws the
 * tooltip over it, so whatever changes the chart's look has to clear m_cache. Pointer events
 * choose the hovered index, and they share plotArea and toPixel with the drawing code, which keeps
 * the tooltip and the line aligned.
 */
#include "line_chart.h"

#include <cmath>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace velmora {

namespace {

const QColor kGrid(0xe0, 0xe0, 0xe0);
const QColor kBorder(0xbd, 0xbd, 0xbd);
// Segments shorter than this, on average, are drawn as separate lines rather than one stroked polyline.
constexpr double kDenseSegment = 3;

// A missing "points" key gives an empty list, and the chart then has its frame but no line.
QList<QPointF> pointsOf(const QVariantMap& data) {
    QList<QPointF> out;
    for (const QVariant& p : data.value(QStringLiteral("points")).toList())
        out.append(p.toPointF());
    return out;
}

// Grid lines at the multiples of interval inside [min, max].
QList<double> gridValues(double min, double max, double interval) {
    QList<double> out;
    // A missing interval reads as 0 and so draws no grid; without this test it would be a divisor
    // of zero below.
    if (interval <= 0 || max <= min)
        return out;
    // With min 12, max 31 and interval 5, k starts at ceil(2.4) = 3 and the lines are 15, 20, 25
    // and 30. The 1e-9 slack keeps a line that lies exactly on min or max despite rounding, and
    // the cap of 500 bounds the work when the interval is tiny against the range.
    for (double k = std::ceil(min / interval - 1e-9); k * interval <= max + interval * 1e-9 && out.size() < 500; ++k)
        out.append(k * interval);
    return out;
}

// The points in pixels, at most four per pixel column (the first, the lowest, the highest and the last, in order):
// a day of readings a minute draws as fast as a few hundred points and looks the same.
QPolygonF pixelPolyline(const QList<QPointF>& pixels) {
    QPolygonF out;
    out.reserve(pixels.size());
    qsizetype i = 0;
    // Each pass handles one run of neighbouring points in the same column, so the points are
    // expected in x order. For y values 50, 60, 80, 20, 40 in one column, the indices 0, 2, 3 and
    // 4 are kept and 60 is dropped.
    while (i < pixels.size()) {
        const double column = std::floor(pixels[i].x());
        qsizetype end = i;
        qsizetype low = i, high = i;
        while (end < pixels.size() && std::floor(pixels[end].x()) == column) {
            // Pixel y grows downwards, so the lowest point on screen has the greatest y.
            if (pixels[end].y() > pixels[low].y())
                low = end;
            if (pixels[end].y() < pixels[high].y())
                high = end;
            ++end;
        }
        const qsizetype last = end - 1;
        // Taking min and max of the two indices keeps the points in their original order, so the
        // line does not run backwards. Equal indices are then neighbours, and comparing with the
        // previous one removes them: a column with a single point yields that point once.
        QList<qsizetype> keep{i, std::min(low, high), std::max(low, high), last};
        qsizetype previous = -1;
        for (qsizetype k : keep) {
            if (k != previous)
                out.append(pixels[k]);
            previous = k;
        }
        i = end;
    }
    return out;
}

} // namespace

LineChart::LineChart(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // A QQuickItem gets no hover or mouse events unless it asks for them.
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_cache = QImage(); // the last step drawn may not be the end
        update();
    });
    // paint compares only the size of the cached image, so a change of colour or other style has
    // to drop it here.
    connect(this, &LineChart::styleChanged, this, [this] {
        m_cache = QImage();
        update();
    });
}

void LineChart::setChartData(const QVariantMap& data) {
    // Setting equal data again leaves a running animation and the cached picture alone.
    if (data == m_data)
        return;
    // Has to come before m_points is replaced. If an animation is still running, this gives the
    // half-way positions, so the next one continues from there without a jump.
    m_from = shownPoints();
    m_data = data;
    m_points = pointsOf(data);
    m_xMin = data.value(QStringLiteral("xMin")).toDouble();
    m_xMax = data.value(QStringLiteral("xMax")).toDouble();
    m_yMin = data.value(QStringLiteral("yMin")).toDouble();
    m_yMax = data.value(QStringLiteral("yMax")).toDouble();
    m_band = leftBandFor(data);
    // Without this key the bottom band keeps its earlier height.
    if (data.contains(QStringLiteral("bottomBand")))
        m_bottomBand = data.value(QStringLiteral("bottomBand")).toDouble();
    // A shorter series may no longer have the hovered point. An index that still fits is kept and
    // now refers to the new point at that place.
    if (m_hovered >= m_points.size()) {
        m_hovered = -1;
        emit hoveredIndexChanged();
    }
    // The line moves from where it was when the points pair up; otherwise it is simply drawn anew.
    m_animation.stop();
    if (m_from.size() == m_points.size() && m_animationMs > 0 && !m_points.isEmpty()) {
        m_animation.setDuration(m_animationMs);
        m_animation.start();
    }
    m_cache = QImage();
    emit chartDataChanged();
    update();
}

QList<QPointF> LineChart::shownPoints() const {
    // The size check also protects m_from[i] in the loop below. Outside an animation the line is
    // simply at its target.
    if (m_animation.state() != QAbstractAnimation::Running || m_from.size() != m_points.size())
        return m_points;
    // The blend is done in data units: a y going from 10 to 20 is 12.5 at t = 0.25. The axis
    // ranges do not blend, so the old positions are already drawn on the new scale in the first
    // step.
    const double t = m_animation.currentValue().toDouble();
    QList<QPointF> out;
    for (qsizetype i = 0; i < m_points.size(); ++i)
        out.append(m_from[i] + (m_points[i] - m_from[i]) * t);
    return out;
}

// A value label with its unit can be wider than the band: the band then grows, so no label is cut.
qreal LineChart::leftBandFor(const QVariantMap& data) const {
    // The pixel size has to match the one paintChart uses for labels, or the measured width would
    // be wrong. A widest label of 31.2 gives 32 + 6 = 38, unless m_leftBand is larger. As
    // m_leftBand itself is not changed, the band can shrink again with later data.
    QFont font;
    font.setPixelSize(10);
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QVariant& label : data.value(QStringLiteral("leftLabels")).toList())
        widest = std::max(widest, metrics.horizontalAdvance(label.toMap().value(QStringLiteral("text")).toString()));
    return std::max(m_leftBand, std::ceil(widest) + 6);
}

// One pixel is left at the top and right for the border. An item of 300 by 200 with bands of 38
// and 30 gives a plot 261 wide and 169 high, with its bottom at y = 170. The lower limit of 1
// keeps the area from turning negative in an item smaller than its bands.
QRectF LineChart::plotArea() const {
    return QRectF(m_band, 1, std::max(1.0, width() - m_band - 1), std::max(1.0, height() - m_bottomBand - 1));
}

// An empty range must not divide by zero: with no x range the point goes to the middle, and with
// no y range the span counts as 1. Since y is flipped, the value 25 in a range of 0 to 100 lands
// at 170 - 0.25 * 169 = 127.75 when the plot is 169 high and ends at 170.
QPointF LineChart::toPixel(const QPointF& value, const QRectF& area) const {
    const double xSpan = m_xMax > m_xMin ? m_xMax - m_xMin : 1;
    const double ySpan = m_yMax > m_yMin ? m_yMax - m_yMin : 1;
    const double x = m_xMax > m_xMin ? (value.x() - m_xMin) / xSpan : 0.5;
    return {area.left() + x * area.width(), area.bottom() - (value.y() - m_yMin) / ySpan * area.height()};
}

void LineChart::paint(QPainter* painter) {
    // The chart itself is kept as a picture while neither its data, its size nor its look changes, so moving the
    // pointer along it only draws the tooltip again.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The size is in device pixels, so a window moving to a screen with another scale also makes
    // the picture be drawn again.
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    const bool animating = m_animation.state() == QAbstractAnimation::Running;
    if (animating || m_cache.size() != pixels || m_cache.isNull()) {
        m_cache = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // Lets paintChart work in item units while the image holds the full device resolution.
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        // A painter on an image starts with a default font, so the item's font has to be handed
        // over.
        cachePainter.setFont(painter->font());
        paintChart(&cachePainter);
    }
    painter->drawImage(QPointF(0, 0), m_cache);
    paintTooltip(painter);
}

// The order sets what covers what: grid, labels and border first, then the filled area, and the
// line last.
void LineChart::paintChart(QPainter* painter) {
    const QRectF area = plotArea();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = painter->font();
    font.setPixelSize(10);
    painter->setFont(font);

    // Grid.
    painter->setPen(QPen(kGrid, 0.5));
    for (double v : gridValues(m_yMin, m_yMax, m_data.value(QStringLiteral("horizontalInterval")).toDouble())) {
        const double y = toPixel({m_xMin, v}, area).y();
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    for (double v : gridValues(m_xMin, m_xMax, m_data.value(QStringLiteral("verticalInterval")).toDouble())) {
        const double x = toPixel({v, m_yMin}, area).x();
        painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }

    // Labels.
    painter->setPen(m_labelColor);
    const QFontMetricsF metrics(font);
    for (const QVariant& label : m_data.value(QStringLiteral("leftLabels")).toList()) {
        const QVariantMap l = label.toMap();
        const double y = toPixel({m_xMin, l.value(QStringLiteral("at")).toDouble()}, area).y();
        // The text box is 16 high and centred on the value's height; its width stops 4 short of
        // the plot, which leaves a gap before the border.
        painter->drawText(QRectF(0, y - 8, m_band - 4, 16), Qt::AlignLeft | Qt::AlignVCenter,
                          l.value(QStringLiteral("text")).toString());
    }
    for (const QVariant& label : m_data.value(QStringLiteral("bottomLabels")).toList()) {
        const QVariantMap l = label.toMap();
        const double x = toPixel({l.value(QStringLiteral("at")).toDouble(), m_yMin}, area).x();
        const QString text = l.value(QStringLiteral("text")).toString();
        // Centred under its place, but kept inside the item (the first and last labels sit at the ends).
        const double half = std::min(40.0, metrics.horizontalAdvance(text.section(QLatin1Char('\n'), 0, 0)) / 2 + 2);
        // In an item 300 wide, a label with half = 17 placed at x = 299 starts at 266 instead of
        // 282. The inner max keeps the upper bound from falling below 0, which std::clamp does not
        // allow.
        const double left = std::clamp(x - half, 0.0, std::max(0.0, width() - 2 * half));
        painter->drawText(QRectF(left, area.bottom() + 8, 2 * half, m_bottomBand - 8), Qt::AlignHCenter | Qt::AlignTop,
                          text);
    }

    // Border.
    painter->setPen(QPen(kBorder, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(area);

    // The line and the area under it.
    const QList<QPointF> points = shownPoints();
    // line.last() and line.first() below need at least one point.
    if (!points.isEmpty()) {
        QList<QPointF> pixels;
        pixels.reserve(points.size());
        for (const QPointF& p : points)
            pixels.append(toPixel(p, area));
        const QPolygonF line = pixelPolyline(pixels);
        QPolygonF fill = line;
        // Two corners on the bottom edge, under the last and the first point, close the line into
        // the area to fill.
        fill << QPointF(line.last().x(), area.bottom()) << QPointF(line.first().x(), area.bottom());
        QLinearGradient fillGradient(area.topLeft(), area.bottomLeft());
        fillGradient.setColorAt(0, m_fillTopColor);
        fillGradient.setColorAt(1, m_fillBottomColor);
        painter->save();
        // Keeps the wide pen and any values outside the axis range within the plot; the save and
        // restore around it end the clipping.
        painter->setClipRect(area);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fillGradient);
        painter->drawPolygon(fill);
        QPen pen(m_lineColor, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // An invalid start colour means a line in one colour. Otherwise the colour changes between
        // 10% and 90% of the plot's width and is constant outside that.
        if (m_lineStartColor.isValid()) {
            QLinearGradient lineGradient(area.topLeft(), area.topRight());
            lineGradient.setColorAt(0.1, m_lineStartColor);
            lineGradient.setColorAt(0.9, m_lineColor);
            pen.setBrush(lineGradient);
        }
        painter->setBrush(Qt::NoBrush);
        const bool opaque =
            m_lineColor.alpha() == 255 && (!m_lineStartColor.isValid() || m_lineStartColor.alpha() == 255);
        // In a plot 261 wide, 600 points average 261 / 599 = 0.44 and take the fast way, while 50
        // points average 5.3 and stay a polyline. The size test comes first and also keeps the
        // divisor above zero.
        if (opaque && line.size() > 2 && area.width() / double(line.size() - 1) < kDenseSegment) {
            // Dense readings (a day of them a minute): the joins of segments shorter than the line is wide cannot be
            // told apart, and the separate segments with square ends (which cover the joins) are drawn several
            // times faster than one stroked polyline. Only for opaque colours: the overlaps would show otherwise.
            pen.setCapStyle(Qt::SquareCap);
            painter->setPen(pen);
            QList<QLineF> segments;
            segments.reserve(line.size() - 1);
            for (qsizetype i = 1; i < line.size(); ++i)
                segments.append(QLineF(line[i - 1], line[i]));
            painter->drawLines(segments);
        } else {
            painter->setPen(pen);
            painter->drawPolyline(line);
        }
        painter->restore();
    }
}

void LineChart::paintTooltip(QPainter* painter) {
    // Uses the positions being shown, so that during an animation the marker and the box travel
    // with the line.
    const QList<QPointF> points = shownPoints();
    if (m_hovered < 0 || m_hovered >= points.size())
        return;
    const QRectF area = plotArea();
    painter->setRenderHint(QPainter::Antialiasing);
    QFont font = painter->font();
    font.setPixelSize(10);
    const QFontMetricsF metrics(font);
    const QPointF at = toPixel(points[m_hovered], area);
    if (m_indicator) {
        QColor dash = m_lineColor;
        dash.setAlphaF(0.5);
        QPen pen(dash, 2, Qt::CustomDashLine);
        pen.setDashPattern({2, 2}); // 4 on, 4 off at width 2
        painter->setPen(pen);
        painter->drawLine(QPointF(at.x(), area.top()), QPointF(at.x(), area.bottom()));
        painter->setPen(QPen(Qt::white, 1));
        painter->setBrush(m_lineColor);
        painter->drawEllipse(at, 5, 5);
    }
    // Titles and times are matched to the points by index; where a list is too short, value()
    // returns an empty string.
    const QString title = m_data.value(QStringLiteral("tooltipTitles")).toStringList().value(m_hovered);
    const QString time = m_data.value(QStringLiteral("tooltipTimes")).toStringList().value(m_hovered);
    QFont bold = font;
    bold.setPixelSize(12);
    bold.setBold(true);
    const QFontMetricsF boldMetrics(bold);
    // Limits the box to 120 in all, 88 for text and 16 of padding on either side. A longer title
    // is elided when it is drawn.
    const double textWidth =
        std::min(120.0 - 32, std::max(boldMetrics.horizontalAdvance(title), metrics.horizontalAdvance(time)));
    const double boxHeight = boldMetrics.height() + (time.isEmpty() ? 0 : metrics.height()) + 16;
    // The box is centred 16 above the point, moves below it when the top would cut it off, and is
    // then pushed inside the sides. For a point at (20, 40) and a box of 92 by 42, the top would
    // be -18, so it becomes 56, and the left edge moves from -26 to 0.
    QRectF box(at.x() - (textWidth + 32) / 2, at.y() - 16 - boxHeight, textWidth + 32, boxHeight);
    if (box.top() < 0)
        box.moveTop(at.y() + 16);
    box.moveLeft(std::clamp(box.left(), 0.0, std::max(0.0, width() - box.width())));
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0x45, 0x5a, 0x64, 230));
    painter->drawRoundedRect(box, m_tooltipRadius, m_tooltipRadius);
    painter->setFont(bold);
    painter->setPen(Qt::white);
    const QRectF inner = box.adjusted(16, 8, -16, -8);
    const Qt::Alignment textAlignment = (m_tooltipLeftAligned ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter;
    painter->drawText(QRectF(inner.left(), inner.top(), inner.width(), boldMetrics.height()),
                      Qt::AlignHCenter | Qt::AlignVCenter,
                      boldMetrics.elidedText(title, Qt::ElideRight, inner.width()));
    if (!time.isEmpty()) {
        painter->setFont(font);
        painter->setPen(QColor(0xe0, 0xe0, 0xe0));
        painter->drawText(QRectF(inner.left(), inner.top() + boldMetrics.height(), inner.width(), metrics.height()),
                          textAlignment, time);
    }
}

// Only the horizontal distance counts, so the pointer need not be near the line. The search uses
// the final points, not the animated ones; a tie goes to the earlier point, and an empty series
// gives -1, which hides the tooltip.
void LineChart::hoverAt(const QPointF& position) {
    int nearest = -1;
    double best = 0;
    const QRectF area = plotArea();
    for (qsizetype i = 0; i < m_points.size(); ++i) {
        const double distance = std::abs(toPixel(m_points[i], area).x() - position.x());
        if (nearest < 0 || distance < best) {
            nearest = int(i);
            best = distance;
        }
    }
    // Signals and repaints only when another point is nearest, not for every small movement of the
    // pointer.
    if (nearest != m_hovered) {
        m_hovered = nearest;
        emit hoveredIndexChanged();
        update();
    }
}

void LineChart::hoverMoveEvent(QHoverEvent* event) {
    hoverAt(event->position());
}

void LineChart::hoverLeaveEvent(QHoverEvent*) {
    if (m_hovered >= 0) {
        m_hovered = -1;
        emit hoveredIndexChanged();
        update();
    }
}

// Leaving the event accepted makes this item receive the moves that follow while the button is
// held, so dragging moves the tooltip too.
void LineChart::mousePressEvent(QMouseEvent* event) {
    hoverAt(event->position());
}

void LineChart::mouseMoveEvent(QMouseEvent* event) {
    hoverAt(event->position());
}

} // namespace velmora
