/*
 * Turns loosely typed product JSON into a QVariantMap whose ids, flags and prices have fixed
 * types, and derives from such maps what is to be shown. normalize comes first: collectSeries,
 * filter and the price and text helpers read its keys and rely on the types it set. Scalars that
 * cannot be read fall back to a default, while a product or list entry that is not an object
 * throws TypeError. The image URL and the layout functions at the end work on their arguments
 * alone.
 */
#include "product.h"

#include "services/errors.h"
#include "utils/console_log.h"

#include <algorithm>
#include <cmath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>

namespace velmora::product {

namespace {

const QString kId = QStringLiteral("id");

QJsonObject requireObject(const QJsonValue& value, const char* what) {
    if (!value.isObject())
        throw TypeError(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
    return value.toObject();
}

// A list that is absent or of another type counts as empty, so normalize still writes its key.
QJsonArray listOrEmpty(const QJsonValue& value) {
    return value.isArray() ? value.toArray() : QJsonArray();
}

// Coerces each entry of a list with fix, which receives the entry as an object and may drop it (nullopt).
template <typename Fix> QVariantList coerceEntries(const QJsonValue& list, const char* what, Fix fix) {
    // One entry that is not an object throws and loses the whole product; a nullopt from fix drops
    // just that entry.
    QVariantList out;
    for (const QJsonValue& entry : listOrEmpty(list)) {
        if (auto fixed = fix(requireObject(entry, what)))
            out.append(*fixed);
    }
    return out;
}

// Absent and null keep their absence; any other value its text form.
void copyText(const QJsonObject& from, QVariantMap& to, const QString& key) {
    const QJsonValue value = from.value(key);
    if (!value.isUndefined() && !value.isNull())
        to.insert(key, textForm(value));
}

} // namespace

QString textForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // toVariant gives a LongLong for a number held as an integer. Printing it directly,
        // without a double in between, keeps every digit of large ids.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        const double d = value.toDouble();
        // The fewest digits that read back as the same double, so 19.9 stays "19.9".
        QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // A double keeps its fraction in its text form: 12.0, not 12.
        if (std::isfinite(d) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    // Going through a QVariant lets one call serve both lists and objects.
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    }
    return {};
}

// Gives the fallback instead of throwing when there is no plain integer to read: "42" gives 42 and
// "+7" gives 7, while "4.0", " 42" and true give the fallback.
qint64 coerceInt(const QJsonValue& value, qint64 fallback) {
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.isDouble()) {
        // An integer of the answer; a number with a fraction has no integer text form.
        const QVariant number = value.toVariant();
        return number.typeId() == QMetaType::LongLong ? number.toLongLong() : fallback;
    }
    if (!value.isString())
        return fallback; // true, false, lists and maps
    // A decimal integer: an optional sign, then digits only.
    const QString text = value.toString();
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Catches the empty string (0 characters, digits from 0) and a lone sign (1 character, digits
    // from 1).
    if (text.size() == digitsFrom)
        return fallback;
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return fallback;
    // With only digits left, the conversion can fail just by overflow: "9223372036854775808" is
    // one past the largest qint64 and gives the fallback.
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok);
    return ok ? parsed : fallback;
}

double coerceDouble(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull())
        return 0.0;
    bool ok = false;
    // The text form gives numbers and numeric strings one path: " 12.50 " becomes 12.5. Booleans,
    // lists and words do not parse and end as 0, and the finite test keeps "inf" and "nan" out of
    // the prices.
    const double parsed = textForm(value).trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : 0.0;
}

QVariantMap normalize(const QJsonValue& value) {
    const QJsonObject product = requireObject(value, "a product");
    // Keys that are coerced below are not converted twice.
    static const QSet<QString> coerced{kId,
                                       QStringLiteral("is_featured"),
                                       QStringLiteral("series"),
                                       QStringLiteral("models"),
                                       QStringLiteral("tech_params"),
                                       QStringLiteral("images"),
                                       QStringLiteral("list_price"),
                                       QStringLiteral("discount_price")};
    // Members without a coercion are copied as they are; the coerced keys are written afterwards,
    // so they exist in the result even when the answer lacks them.
    QVariantMap out;
    for (auto it = product.constBegin(); it != product.constEnd(); ++it)
        if (!coerced.contains(it.key()))
            out.insert(it.key(), it.value().toVariant());
    out.insert(kId, coerceInt(product.value(kId)));
    out.insert(QStringLiteral("is_featured"), coerceInt(product.value(QStringLiteral("is_featured"))));

    out.insert(QStringLiteral("series"), coerceEntries(product.value(QStringLiteral("series")), "a series entry",
                                                       [](const QJsonObject& entry) -> std::optional<QVariantMap> {
                                                           // Starts from a full copy, so members other than id
                                                           // and name survive unchanged.
                                                           QVariantMap fixed = entry.toVariantMap();
                                                           const qint64 id = coerceInt(entry.value(kId));
                                                           // Dropped without a positive id, because
                                                           // collectSeries and filter tell series apart by id
                                                           // alone.
                                                           if (id <= 0)
                                                               return std::nullopt;
                                                           fixed.insert(kId, id);
                                                           const QJsonValue name = entry.value(QStringLiteral("name"));
                                                           fixed.insert(QStringLiteral("name"),
                                                                        name.isUndefined() || name.isNull()
                                                                            ? QStringLiteral("未知系列")
                                                                            : textForm(name));
                                                           return fixed;
                                                       }));
    out.insert(QStringLiteral("models"), coerceEntries(product.value(QStringLiteral("models")), "a model entry",
                                                       [](const QJsonObject& entry) -> std::optional<QVariantMap> {
                                                           QVariantMap fixed = entry.toVariantMap();
                                                           // Unlike a series, a model is kept whatever its id
                                                           // turns out to be.
                                                           fixed.insert(kId, coerceInt(entry.value(kId)));
                                                           return fixed;
                                                       }));
    out.insert(QStringLiteral("tech_params"),
               coerceEntries(product.value(QStringLiteral("tech_params")), "a parameter entry",
                             [](const QJsonObject& entry) -> std::optional<QVariantMap> {
                                 QVariantMap fixed = entry.toVariantMap();
                                 fixed.insert(kId, coerceInt(entry.value(kId)));
                                 // Only the type is settled here: the entries stay in the answer's
                                 // order and are not sorted by this number.
                                 fixed.insert(QStringLiteral("sort_order"),
                                              coerceInt(entry.value(QStringLiteral("sort_order"))));
                                 return fixed;
                             }));
    out.insert(QStringLiteral("images"), coerceEntries(product.value(QStringLiteral("images")), "an image entry",
                                                       [](const QJsonObject& entry) -> std::optional<QVariantMap> {
                                                           // Built up from nothing, not copied, so an image
                                                           // carries no members beyond id, url and caption.
                                                           QVariantMap fixed;
                                                           const qint64 id = coerceInt(entry.value(kId));
                                                           fixed.insert(kId, id);
                                                           copyText(entry, fixed, QStringLiteral("url"));
                                                           copyText(entry, fixed, QStringLiteral("caption"));
                                                           // copyText skips a null url, so this one test covers
                                                           // both absent and null. An empty url passes, and
                                                           // proxyImageUrl answers it with an empty string.
                                                           if (id <= 0 || !fixed.contains(QStringLiteral("url")))
                                                               return std::nullopt;
                                                           return fixed;
                                                       }));
    out.insert(QStringLiteral("list_price"), coerceDouble(product.value(QStringLiteral("list_price"))));
    // An unreadable discount becomes 0, which hasDiscount takes as no discount.
    out.insert(QStringLiteral("discount_price"), coerceDouble(product.value(QStringLiteral("discount_price"))));
    return out;
}

// Gathers the distinct series of normalized products. The first name met for an id wins: id 3 as
// "B" and later as "A" yields one entry, "B".
QList<ProductSeries> collectSeries(const QVariantList& products) {
    QList<ProductSeries> series;
    QSet<qint64> seen;
    for (const QVariant& product : products) {
        for (const QVariant& entry : product.toMap().value(QStringLiteral("series")).toList()) {
            const QVariantMap map = entry.toMap();
            const qint64 id = map.value(kId).toLongLong();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            series.append({id, map.value(QStringLiteral("name")).toString()});
        }
    }
    // Code unit by code unit, no locale collation; equal names keep their order of appearance.
    std::stable_sort(series.begin(), series.end(),
                     [](const ProductSeries& a, const ProductSeries& b) { return a.name < b.name; });
    return series;
}

QVariantList filter(const QVariantList& products, qint64 seriesId) {
    if (seriesId == ProductSeries::kAll)
        return products;
    QVariantList out;
    for (const QVariant& product : products) {
        const QVariantList series = product.toMap().value(QStringLiteral("series")).toList();
        // any_of asks only whether a match exists, so a product that lists the series twice is
        // still returned once, and products keep their order.
        if (std::any_of(series.begin(), series.end(),
                        [&](const QVariant& entry) { return entry.toMap().value(kId).toLongLong() == seriesId; }))
            out.append(product);
    }
    return out;
}

// Keeps only the file name of the source and passes it to the image script under baseUrl: "img/b
// c.png" ends as "get_image.php?filename=b%20c.png". An empty result means there is no usable
// name.
QString proxyImageUrl(const QString& baseUrl, const QString& sourceUrl) {
    if (sourceUrl.isEmpty())
        return {}; // no path, so no file name
    // Tolerant, as browsers are: a space in the path is read as %20.
    const QUrl source(sourceUrl, QUrl::TolerantMode);
    if (!source.isValid()) {
        ConsoleLog::print(QStringLiteral("Error parsing original image URL '") + sourceUrl + QStringLiteral("': ") +
                          source.errorString());
        return {};
    }
    // The last segment of the path as it is written, then decoded: an encoded "/" stays part of the name.
    const QString path = source.path(QUrl::FullyEncoded);
    const QString segment =
        path.isEmpty() ? QString() : QUrl::fromPercentEncoding(path.section(QLatin1Char('/'), -1).toUtf8());
    // A path that ends in "/" has an empty last segment and so names no file.
    if (segment.isEmpty())
        return {};
    // encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ) as %XX of its UTF-8 bytes.
    const QByteArray encoded = segment.toUtf8().toPercentEncoding("!*'()");
    const QString separator = baseUrl.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return baseUrl + separator + QStringLiteral("get_image.php?filename=") + QString::fromLatin1(encoded);
}

// Two decimals and no grouping of thousands: 1234.5 gives "¥1234.50".
QString price(double value) {
    return QStringLiteral("¥") + QString::number(value, 'f', 2);
}

// A missing key reads as 0, as it does in discountPrice.
double listPrice(const QVariantMap& product) {
    return product.value(QStringLiteral("list_price")).toDouble();
}

double discountPrice(const QVariantMap& product) {
    return product.value(QStringLiteral("discount_price")).toDouble();
}

// The discount must be above 0 and strictly below the list price: with a list price of 100, 80
// counts but 0 and 100 do not. shownPrice depends on this test to choose between the two.
bool hasDiscount(const QVariantMap& product) {
    const double discount = discountPrice(product);
    return discount > 0 && discount < listPrice(product);
}

double shownPrice(const QVariantMap& product) {
    return hasDiscount(product) ? discountPrice(product) : listPrice(product);
}

// Only exactly 1 counts as featured; a missing key reads as 0.
bool isFeatured(const QVariantMap& product) {
    return product.value(QStringLiteral("is_featured")).toLongLong() == 1;
}

// Names appear in the product's own order; a product without series gives an empty string.
QString seriesLine(const QVariantMap& product) {
    QStringList names;
    for (const QVariant& entry : product.value(QStringLiteral("series")).toList())
        names << entry.toMap().value(QStringLiteral("name")).toString();
    return names.join(QStringLiteral(", "));
}

// A number or other non-text value is not converted but gives the fallback, whereas an empty
// string is returned as it is.
QString text(const QVariantMap& map, const QString& key, const QString& fallback) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : fallback;
}

int crossAxisCount(double windowWidth) {
    // The cast cuts off the fraction: a width of 1280 gives 1260 / 232 = 5.43, so 5 columns. Below
    // 252 the quotient is under 1, and the next line keeps at least one column.
    const int count = int((windowWidth - 32 + 12) / 232);
    return count <= 0 ? 1 : count;
}

double cellHeight(double cellWidth) {
    // The 12 is taken off before dividing and put back after, so the ratio applies to the rest
    // alone: a width of 232 gives 220 / 0.68 + 12, about 335.5.
    return (cellWidth - 12) / 0.68 + 12;
}

DialogGeometry detailDialogGeometry(double windowWidth, double windowHeight) {
    // Half of the height left over by 85 %, but no less than 20: a window 800 high gives 60, one
    // 200 high gives 15, raised to 20.
    const double margin = std::max((windowHeight - 0.85 * windowHeight) / 2, 20.0);
    // The height follows from the margin, 800 - 120 = 680, and is held at 0 for windows under 40
    // high, where the two margins exceed the window. The width is capped: 1000 gives 950, cut to
    // 800.
    return {std::min(0.95 * windowWidth, 800.0), std::max(0.0, windowHeight - 2 * margin), margin};
}

} // namespace velmora::product
