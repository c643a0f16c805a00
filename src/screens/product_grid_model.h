#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// The product cards of the selected series, with the values each card shows.
class ProductGridModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the product screen's state")

  public:
    enum Role {
        ProductRole = Qt::UserRole + 1,
        NameRole,
        FeaturedRole,
        SeriesLineRole,
        BriefIntroRole,
        PriceRole,
        ListPriceRole,
        HasDiscountRole,
        ImageUrlRole,
    };

    explicit ProductGridModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setBaseUrl(const QString& baseUrl) { m_baseUrl = baseUrl; }
    // Shows another series' products: the grid starts again from its first card.
    void reset(const QVariantList& products);
    // The same series after a reload: rows are kept, changed in place, added or removed at the end.
    void replace(const QVariantList& products);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap productAt(int row) const;

  private:
    QVariantList m_products;
    QString m_baseUrl;
};

} // namespace velmora
