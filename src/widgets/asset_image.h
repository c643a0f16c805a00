#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// A still image from the app's own resources, drawn directly. Image would start Qt Quick's pixmap reader, whose
// thread and network stack cost about 9 MB before the first frame, for one small logo.
class AssetImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY sourceChanged)

  public:
    explicit AssetImage(QQuickItem* parent = nullptr);

    QString source() const { return m_source; }
    void setSource(const QString& source);
    bool ready() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

  signals:
    void sourceChanged();

  private:
    QString m_source;
    QImage m_image;
};

} // namespace velmora
