#include "asset_image.h"

#include <QPainter>

namespace velmora {

AssetImage::AssetImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void AssetImage::setSource(const QString& source) {
    if (m_source == source)
        return;
    m_source = source;
    m_image = QImage(source);
    if (!m_image.isNull())
        setImplicitSize(m_image.width(), m_image.height());
    emit sourceChanged();
    update();
}

void AssetImage::paint(QPainter* painter) {
    if (m_image.isNull())
        return;
    // Keep the aspect ratio, fitted to the item and aligned to its start.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(QPointF(0, (height() - scaled.height()) / 2), scaled), m_image);
}

} // namespace velmora
