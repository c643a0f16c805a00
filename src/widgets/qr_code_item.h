#pragma once

#include "utils/qr_code.h"

#include <optional>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// A QR code of text: black modules on a transparent ground inside a blank margin. valid is false when the text
// cannot be encoded; nothing is drawn then.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)

  public:
    explicit QrCodeItem(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    qreal margin() const { return m_margin; }
    void setMargin(qreal margin);
    bool valid() const { return m_matrix.has_value(); }
    int modules() const { return m_matrix ? m_matrix->width : 0; }

    void paint(QPainter* painter) override;

  signals:
    void textChanged();
    void marginChanged();

  private:
    QString m_text;
    qreal m_margin = 10;
    std::optional<QrMatrix> m_matrix;
};

} // namespace velmora
