/*
 * Turns a list of product maps into rows for a card grid, working out each shown value when the
 * view asks for its role. The rows are filled by reset, which makes the view start over, or by
 * replace, which reports only what differs. The image role joins in the base URL, so that has to
 * be set before the view reads rows.
 */
#include "product_grid_model.h"

#include "models/product.h"

namespace velmora {

void ProductGridModel::reset(const QVariantList& products) {
    beginResetModel();
    m_products = products;
    endResetModel();
}

// Rows are matched by position, not by product. Going from 5 products to 3 compares rows 0 to 2
// and then removes rows 3 to 4, so a product dropped from the front shows up as changes in the
// rows after it.
void ProductGridModel::replace(const QVariantList& products) {
    const int kept = int(std::min(m_products.size(), products.size()));
    for (int row = 0; row < kept; ++row) {
        if (m_products[row] != products[row]) {
            m_products[row] = products[row];
            // No roles are named, so the view reads all of them again for this row.
            emit dataChanged(index(row), index(row));
        }
    }
    if (products.size() > m_products.size()) {
        beginInsertRows({}, int(m_products.size()), int(products.size()) - 1);
        m_products = products;
        endInsertRows();
    } else if (products.size() < m_products.size()) {
        beginRemoveRows({}, int(products.size()), int(m_products.size()) - 1);
        m_products = products;
        endRemoveRows();
    }
}

int ProductGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_products.size());
}

QVariant ProductGridModel::data(const QModelIndex& index, int role) const {
    // Keeps the row inside m_products, so the lookup below cannot run past the end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariantMap p = m_products[index.row()].toMap();
    switch (role) {
    case ProductRole:
        return p;
    case NameRole:
        return product::text(p, QStringLiteral("name"), QStringLiteral("未知产品"));
    case FeaturedRole:
        return product::isFeatured(p);
    case SeriesLineRole:
        return product::seriesLine(p);
    case BriefIntroRole:
        return product::text(p, QStringLiteral("brief_intro"));
    case PriceRole:
        return product::price(product::shownPrice(p));
    case ListPriceRole:
        return product::price(product::listPrice(p));
    case HasDiscountRole:
        return product::hasDiscount(p);
    case ImageUrlRole: {
        const QVariantList images = p.value(QStringLiteral("images")).toList();
        return images.isEmpty()
                   ? QString()
                   : product::proxyImageUrl(m_baseUrl, images.first().toMap().value(QStringLiteral("url")).toString());
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProductGridModel::roleNames() const {
    return {{ProductRole, "product"},       {NameRole, "name"},
            {FeaturedRole, "featured"},     {SeriesLineRole, "seriesLine"},
            {BriefIntroRole, "briefIntro"}, {PriceRole, "price"},
            {ListPriceRole, "listPrice"},   {HasDiscountRole, "hasDiscount"},
            {ImageUrlRole, "imageUrl"}};
}

QVariantMap ProductGridModel::productAt(int row) const {
    // A row outside the list gives an empty map, which a caller can test with isEmpty.
    return row >= 0 && row < m_products.size() ? m_products[row].toMap() : QVariantMap();
}

} // namespace velmora
