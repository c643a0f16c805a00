/*
 * Encodes a text into a module matrix when the text changes and paints that matrix scaled to the
 * item. Painting only reads the stored matrix, so resizing needs no new encoding.
 */
#include "qr_code_item.h"

#include <QPainter>

namespace velmora {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    // Replaced before textChanged, because valid and modules are read from the matrix and notify
    // through that signal.
    m_matrix = text.isEmpty() ? std::nullopt : encodeQr(text);
    emit textChanged();
    update();
}

void QrCodeItem::setMargin(qreal margin) {
    if (qFuzzyCompare(m_margin, margin))
        return;
    m_margin = margin;
    emit marginChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter) {
    if (!m_matrix || m_matrix->width == 0)
        return;
    // The code stays square: an item of 220 by 200 with margin 10 leaves a side of 180, drawn from
    // the top left.
    const qreal side = std::min(width(), height()) - 2 * m_margin;
    if (side <= 0)
        return;
    const qreal module = side / m_matrix->width;
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::black);
    for (int y = 0; y < m_matrix->width; ++y)
        for (int x = 0; x < m_matrix->width; ++x)
            if (m_matrix->at(x, y))
                // Each module reaches to its neighbour's edge, so no hairline gaps appear between them.
                painter->drawRect(
                    QRectF(m_margin + x * module, m_margin + y * module, module + 0.01, module + 0.01).toAlignedRect());
}

} // namespace velmora
