#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <QVariantMap>

namespace velmora {

// What the product detail dialog shows of one normalised product, and its purchase action.
class ProductDetailDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap product READ product WRITE setProduct NOTIFY productChanged)
    Q_PROPERTY(QString title READ title NOTIFY productChanged)
    Q_PROPERTY(bool featured READ featured NOTIFY productChanged)
    Q_PROPERTY(QString seriesLine READ seriesLine NOTIFY productChanged)
    Q_PROPERTY(QVariantList models READ models NOTIFY productChanged)
    Q_PROPERTY(QVariantList images READ images NOTIFY productChanged)
    Q_PROPERTY(QString description READ description NOTIFY productChanged)
    Q_PROPERTY(bool hasDescription READ hasDescription NOTIFY productChanged)
    Q_PROPERTY(QVariantList params READ params NOTIFY productChanged)
    Q_PROPERTY(QString scenarios READ scenarios NOTIFY productChanged)
    Q_PROPERTY(QString price READ price NOTIFY productChanged)
    Q_PROPERTY(QString listPrice READ listPrice NOTIFY productChanged)
    Q_PROPERTY(bool hasDiscount READ hasDiscount NOTIFY productChanged)
    Q_PROPERTY(bool canBuy READ canBuy NOTIFY productChanged)

  public:
    explicit ProductDetailDialogState(QObject* parent = nullptr);

    QVariantMap product() const { return m_product; }
    void setProduct(const QVariantMap& product);

    QString title() const;
    bool featured() const;
    QString seriesLine() const;
    QVariantList models() const; // {name, remark}
    QVariantList images() const; // {url (the proxy's), caption}
    QString description() const; // untrimmed; empty when only white space
    bool hasDescription() const { return !description().isEmpty(); }
    QVariantList params() const; // {name, content}, by "sort_order"
    QString scenarios() const;
    QString price() const;
    QString listPrice() const;
    bool hasDiscount() const;
    bool canBuy() const;

    // The dialog's width, height and top margin in a window of that size.
    Q_INVOKABLE static QVariantMap geometry(double windowWidth, double windowHeight);
    // "立即购买": opens the shop page in the browser (http and https only).
    Q_INVOKABLE void _launchURL();

  signals:
    void productChanged();
    void snackBar(const QString& text, int durationMs, const QString& tone);

  private:
    QVariantMap m_product;
    QString m_baseUrl;
};

} // namespace velmora
