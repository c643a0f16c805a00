// The product catalogue as it arrives: every product coerced to its fixed shape, series collected and filtered.
#include "models/product.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::product;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QJsonArray list = document.isArray() ? document.array() : QJsonArray{document.object()};
    QVariantList products;
    for (const QJsonValue& value : list) {
        try {
            const QVariantMap product = normalize(value);
            products << product;
            seriesLine(product);
            shownPrice(product);
            hasDiscount(product);
        } catch (const std::exception&) {
            // a product or entry that is not an object: the catalogue is refused as a whole
        }
    }
    for (const velmora::ProductSeries& series : collectSeries(products))
        filter(products, series.id);
    return 0;
}
