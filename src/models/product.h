#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace velmora {

// A series of the catalogue; -1 is the pseudo-series "全部". Equal by id, whatever the names.
struct ProductSeries {
    qint64 id = -1;
    QString name;

    static constexpr qint64 kAll = -1;
    static ProductSeries all() { return {kAll, QStringLiteral("全部")}; }

    bool operator==(const ProductSeries& other) const { return id == other.id; }
    bool operator!=(const ProductSeries& other) const { return id != other.id; }
};

inline size_t qHash(const ProductSeries& series, size_t seed = 0) {
    return ::qHash(series.id, seed);
}

// A product of the catalogue coerced into one fixed shape (see normalize), as a map from the answer's keys.
namespace product {

// The text form of a JSON value: a string as it is, an integer without a fraction, true/false, "null".
QString textForm(const QJsonValue& value);
// The text form parsed as a decimal integer; anything else (absent, null, "abc", "12.5", true) is fallback.
qint64 coerceInt(const QJsonValue& value, qint64 fallback = 0);
// The text form parsed as a decimal number; absent, null, empty or unparsable is 0.0.
double coerceDouble(const QJsonValue& value);

// Coerces one product of the answer. Throws TypeError when the product or one of its entries is not an object.
QVariantMap normalize(const QJsonValue& product);

// Every product's series in order of appearance (the first name of an id wins), sorted by name code unit by code
// unit.
QList<ProductSeries> collectSeries(const QVariantList& products);

// The products of one series in catalogue order; ProductSeries::kAll gives them all.
QVariantList filter(const QVariantList& products, qint64 seriesId);

// The image proxy's URL for a source image URL: the source's last path segment, encoded as a URI component, as
// the "filename" of baseUrl + "/get_image.php". Empty when the source has no file name or cannot be parsed (the
// latter also prints a console line).
QString proxyImageUrl(const QString& baseUrl, const QString& sourceUrl);

// A price as shown: "¥" and exactly two decimals.
QString price(double value);
// Display values shared by the card and the detail dialog.
double listPrice(const QVariantMap& product);
double discountPrice(const QVariantMap& product);
bool hasDiscount(const QVariantMap& product);
double shownPrice(const QVariantMap& product);
bool isFeatured(const QVariantMap& product);
// The series' names joined with ", " (empty without series).
QString seriesLine(const QVariantMap& product);
// A key that must hold text: its text, or fallback when absent or of another type.
QString text(const QVariantMap& map, const QString& key, const QString& fallback = {});

// Grid columns for a window width: the largest n with 232n + 20 <= width, at least 1.
int crossAxisCount(double windowWidth);
// A grid cell holds a card and 12 of spacing; a card is 0.68 as wide as it is high.
double cellHeight(double cellWidth);

// The detail dialog's size and place in a window: width min(0.95w, 800); height 0.85h but leaving at least 20
// above and below.
struct DialogGeometry {
    double width;
    double height;
    double top;
};
DialogGeometry detailDialogGeometry(double windowWidth, double windowHeight);

} // namespace product
} // namespace velmora
