#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <QVariantAnimation>
#include <QVariantList>
#include <QVariantMap>

namespace velmora {

// A line chart drawn from decided data (see chart_scales): grid, border, axis labels in bands at the left and the
// bottom, the line with a gradient fill under it, and a tooltip for the point under the pointer. A change of data
// moves the line to its new place over a short animation.
class LineChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap chartData READ chartData WRITE setChartData NOTIFY chartDataChanged)
    Q_PROPERTY(QColor lineColor MEMBER m_lineColor NOTIFY styleChanged)
    // When valid, the line runs from this colour at the left to lineColor at the right.
    Q_PROPERTY(QColor lineStartColor MEMBER m_lineStartColor NOTIFY styleChanged)
    Q_PROPERTY(QColor fillTopColor MEMBER m_fillTopColor NOTIFY styleChanged)
    Q_PROPERTY(QColor fillBottomColor MEMBER m_fillBottomColor NOTIFY styleChanged)
    Q_PROPERTY(QColor labelColor MEMBER m_labelColor NOTIFY styleChanged)
    Q_PROPERTY(qreal leftBand MEMBER m_leftBand NOTIFY styleChanged)
    Q_PROPERTY(qreal bottomBand MEMBER m_bottomBand NOTIFY styleChanged)
    Q_PROPERTY(qreal tooltipRadius MEMBER m_tooltipRadius NOTIFY styleChanged)
    // The touched point is marked by a dashed vertical line and a dot.
    Q_PROPERTY(bool indicator MEMBER m_indicator NOTIFY styleChanged)
    // The tooltip's lines start at its left edge (otherwise they are centred).
    Q_PROPERTY(bool tooltipLeftAligned MEMBER m_tooltipLeftAligned NOTIFY styleChanged)
    Q_PROPERTY(int animationMs MEMBER m_animationMs NOTIFY styleChanged)
    Q_PROPERTY(int hoveredIndex READ hoveredIndex NOTIFY hoveredIndexChanged)

  public:
    explicit LineChart(QQuickItem* parent = nullptr);

    QVariantMap chartData() const { return m_data; }
    void setChartData(const QVariantMap& data);
    int hoveredIndex() const { return m_hovered; }

    void paint(QPainter* painter) override;
    // The parts: everything but the tooltip (kept as a picture), and the tooltip with its marker.
    void paintChart(QPainter* painter);
    void paintTooltip(QPainter* painter);

  signals:
    void chartDataChanged();
    void styleChanged();
    void hoveredIndexChanged();

  protected:
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QRectF plotArea() const;
    qreal leftBandFor(const QVariantMap& data) const;
    QPointF toPixel(const QPointF& value, const QRectF& area) const;
    void hoverAt(const QPointF& position);
    QList<QPointF> shownPoints() const;

    QVariantMap m_data;
    QList<QPointF> m_points;
    QList<QPointF> m_from; // where the animation starts
    double m_xMin = 0, m_xMax = 1, m_yMin = 0, m_yMax = 1;
    qreal m_band = 45; // the left band, widened to the widest value label
    QVariantAnimation m_animation;
    QImage m_cache;
    int m_hovered = -1;

    QColor m_lineColor{0x00, 0x6a, 0x60};
    QColor m_lineStartColor;
    QColor m_fillTopColor{0x00, 0x6a, 0x60, 77};
    QColor m_fillBottomColor{0x00, 0x6a, 0x60, 0};
    QColor m_labelColor{0, 0, 0, 138};
    qreal m_leftBand = 45;
    qreal m_bottomBand = 30;
    qreal m_tooltipRadius = 4;
    bool m_indicator = false;
    bool m_tooltipLeftAligned = false;
    int m_animationMs = 250;
};

} // namespace velmora
