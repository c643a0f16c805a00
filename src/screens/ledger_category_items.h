#pragma once

#include "models/ledger_categories.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace velmora {

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

inline QStringList subfolderNames(const LedgerCategory& category) {
    QStringList names;
    for (std::string_view sub : category.subfolders)
        names << toQString(sub);
    return names;
}

// The ledger category table as items with the keys "title", "icon" and "subfolders", in table order.
inline QVariantList ledgerCategoryItems() {
    QVariantList items;
    for (const LedgerCategory& c : ledgerCategories())
        items << QVariantMap{{QStringLiteral("title"), toQString(c.title)},
                             {QStringLiteral("icon"), toQString(c.icon)},
                             {QStringLiteral("subfolders"), subfolderNames(c)}};
    return items;
}

} // namespace velmora
