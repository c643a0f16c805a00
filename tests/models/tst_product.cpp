// The catalogue's rules: coercion of every product value, series tabs, filtering, the image proxy URL, prices and
// the grid and dialog sizes.
#include "models/product.h"
#include "services/errors.h"
#include "support/console_capture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace velmora;

namespace {

// Text that does not parse, or whose root is not an object, becomes an empty object here, so a
// typo in a fixture shows up as missing values and not as a parse error.
QVariantMap normalized(const char* json) {
    return product::normalize(QJsonDocument::fromJson(json).object());
}

} // namespace

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, which fills the table that QFETCH reads row by row. The class has no fields: each test
// builds its input from literals, so the tests can be reordered or run alone.
class TestProduct : public QObject {
    Q_OBJECT

  private slots:
    // One row per rule of the coercion table; the value is read back as JSON-like text.
    void coercion_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("id as text") << QByteArray(R"({"id":"12"})") << "id" << QVariant(qlonglong(12));
        QTest::newRow("id as number") << QByteArray(R"({"id":12})") << "id" << QVariant(qlonglong(12));
        QTest::newRow("id not a number") << QByteArray(R"({"id":"abc"})") << "id" << QVariant(qlonglong(0));
        // The fraction is not cut to 12. A number that is not whole counts as no id, which is 0.
        QTest::newRow("id with a fraction") << QByteArray(R"({"id":12.5})") << "id" << QVariant(qlonglong(0));
        QTest::newRow("id missing") << QByteArray(R"({})") << "id" << QVariant(qlonglong(0));
        QTest::newRow("id null") << QByteArray(R"({"id":null})") << "id" << QVariant(qlonglong(0));
        QTest::newRow("featured 1") << QByteArray(R"({"is_featured":1})") << "is_featured" << QVariant(qlonglong(1));
        QTest::newRow("featured '1'") << QByteArray(R"({"is_featured":"1"})") << "is_featured"
                                      << QVariant(qlonglong(1));
        // A JSON true does not count as 1, so a service that answered with booleans would get no
        // product featured.
        QTest::newRow("featured true") << QByteArray(R"({"is_featured":true})") << "is_featured"
                                       << QVariant(qlonglong(0));
        QTest::newRow("featured missing") << QByteArray(R"({})") << "is_featured" << QVariant(qlonglong(0));
        QTest::newRow("price text") << QByteArray(R"({"list_price":"199.5"})") << "list_price" << QVariant(199.5);
        QTest::newRow("price number") << QByteArray(R"({"list_price":128000})") << "list_price" << QVariant(128000.0);
        QTest::newRow("price empty") << QByteArray(R"({"list_price":""})") << "list_price" << QVariant(0.0);
        QTest::newRow("price missing") << QByteArray(R"({})") << "discount_price" << QVariant(0.0);
        // The leading 12 is not salvaged: text that is not a number from end to end gives 0.0.
        QTest::newRow("price garbage") << QByteArray(R"({"discount_price":"12abc"})") << "discount_price"
                                       << QVariant(0.0);
        // A member that should be a list but is not turns into an empty list without an error. A
        // bad entry inside a real list is treated more strictly, see unreadableEntries.
        QTest::newRow("series not a list") << QByteArray(R"({"series":"x"})") << "series" << QVariant(QVariantList{});
        QTest::newRow("models not a list") << QByteArray(R"({"models":{}})") << "models" << QVariant(QVariantList{});
        QTest::newRow("params null") << QByteArray(R"({"tech_params":null})") << "tech_params"
                                     << QVariant(QVariantList{});
        QTest::newRow("images missing") << QByteArray(R"({})") << "images" << QVariant(QVariantList{});
        QTest::newRow("name kept") << QByteArray(R"({"name":"泵"})") << "name" << QVariant(QStringLiteral("泵"));
    }
    void coercion() {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariantMap p = product::normalize(QJsonDocument::fromJson(json).object());
        // QVariant compares numbers by value across types, so an id held as the real number 12.0
        // would pass this line. The type check after it is what catches that.
        QCOMPARE(p.value(key), expected);
        QCOMPARE(p.value(key).typeId(), expected.typeId()); // an id stays an integer, a price a real number
    }

    void entries() {
        const QVariantMap p = normalized(R"({
            "series": [{"id": 0, "name": "零"}, {"id": "0"}, {"id": "3"}, {"id": 4, "name": 7}],
            "models": [{"id": "5", "model_name": "M"}],
            "tech_params": [{"id": "1", "sort_order": "2"}, {"id": 2}],
            "images": [{"id": 1}, {"id": 0, "url": "a.png"}, {"id": "2", "url": "b.png", "caption": "图"},
                       {"id": 3, "url": 17}]})");
        const QVariantList series = p.value("series").toList();
        QCOMPARE(series.size(), 2); // ids 0 and '0' are dropped
        // Index 0 is the entry with id "3": the two before it are gone and the rest keep their
        // order. It came without a name, so the next line expects the placeholder.
        QCOMPARE(series[0].toMap().value("id"), QVariant(qlonglong(3)));
        QCOMPARE(series[0].toMap().value("name"), QVariant(QStringLiteral("未知系列")));
        // A name that is a number is turned into text, 7 into "7", and not replaced by the
        // placeholder.
        QCOMPARE(series[1].toMap().value("name"), QVariant(QStringLiteral("7")));
        QCOMPARE(p.value("models").toList()[0].toMap().value("id"), QVariant(qlonglong(5)));
        QCOMPARE(p.value("tech_params").toList()[0].toMap().value("sort_order"), QVariant(qlonglong(2)));
        QCOMPARE(p.value("tech_params").toList()[1].toMap().value("sort_order"), QVariant(qlonglong(0)));
        const QVariantList images = p.value("images").toList();
        QCOMPARE(images.size(), 2); // no url, or id 0: dropped
        // The whole map is compared, so an extra or a missing member in the normalized image fails
        // here, not just a wrong value.
        QCOMPARE(images[0].toMap(), (QVariantMap{{"id", qlonglong(2)}, {"url", "b.png"}, {"caption", "图"}}));
        QCOMPARE(images[1].toMap().value("url"), QVariant(QStringLiteral("17")));
    }

    // Answers the catalogue cannot be read from.
    void unreadableEntries_data() {
        // Each row is an array because the test hands its first element to normalize. In the last
        // two rows that element is an object with one bad entry in a list, so the failure must
        // come from the check on entries.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("product not an object") << QByteArray("[1]");
        QTest::newRow("series entry not an object") << QByteArray(R"([{"series": [3]}])");
        QTest::newRow("image entry not an object") << QByteArray(R"([{"images": ["a.png"]}])");
    }
    void unreadableEntries() {
        QFETCH(QByteArray, json);
        const QJsonArray list = QJsonDocument::fromJson(json).array();
        QVERIFY_THROWS_EXCEPTION(TypeError, product::normalize(list.first()));
    }

    // The first product names id 3 "B", so the later "Z" is ignored. Sorting by name then gives
    // the ids 5, 3, 9, 7. The last check uses 4294967297, which is 2^32 + 1 and would come out as
    // 1 if cut to 32 bits.
    void seriesFirstNameWinsSortedByCodeUnits() {
        const QVariantList products{
            normalized(R"({"series": [{"id": 3, "name": "B"}]})"),
            normalized(R"({"series": [{"id": 3, "name": "Z"}, {"id": 5, "name": "A"}]})"),
            normalized(R"({"series": [{"id": 9, "name": "a"}, {"id": 7, "name": "废气"}]})"),
        };
        const QList<ProductSeries> series = product::collectSeries(products);
        QStringList names;
        for (const ProductSeries& s : series)
            names << s.name;
        // Upper case before lower case before CJK: code units, no collation.
        QCOMPARE(names, (QStringList{"A", "B", "a", "废气"}));
        QCOMPARE(series[1].id, 3);
        // Two series are equal when their ids are, whatever the names. The hashes must then agree
        // too, or QSet and QHash would keep both as separate keys.
        QVERIFY((ProductSeries{3, "X"} == ProductSeries{3, "Y"}));
        QCOMPARE(qHash(ProductSeries{3, "X"}), qHash(ProductSeries{3, "Y"}));
        // Ids beyond 32 bits are kept.
        QCOMPARE(
            product::collectSeries({normalized(R"({"series": [{"id": "4294967297", "name": "大"}]})")}).value(0).id,
            qint64(4294967297));
    }

    void filtering() {
        const QVariantList products{
            normalized(R"({"id": 1, "series": [{"id": 3, "name": "A"}]})"),
            normalized(R"({"id": 2})"),
            normalized(R"({"id": 3, "series": [{"id": 4, "name": "B"}, {"id": 3, "name": "A"}]})"),
        };
        // Reduces a filtered list to its ids in list order, so the comparisons below also check
        // that filtering does not reorder products.
        auto ids = [](const QVariantList& list) {
            QList<int> out;
            for (const QVariant& p : list)
                out << p.toMap().value("id").toInt();
            return out;
        };
        // Product 2 has no series, yet kAll still returns it.
        QCOMPARE(ids(product::filter(products, ProductSeries::kAll)), (QList<int>{1, 2, 3}));
        // Product 3 matches although id 3 is its second series: a match anywhere in the list is
        // enough.
        QCOMPARE(ids(product::filter(products, 3)), (QList<int>{1, 3}));
        QCOMPARE(ids(product::filter(products, 4)), (QList<int>{3}));
        QCOMPARE(ids(product::filter(products, 99)), QList<int>{});
    }

    void proxyUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        const QString base = "http://h/harvane/product_api";
        // This row and the next expect the same URL. The name is decoded before it is encoded
        // again; encoding it as it stands would turn %20 into %2520.
        QTest::newRow("encoded space") << base << "http://x/uploads/2024/pump%201.png"
                                       << base + "/get_image.php?filename=pump%201.png";
        QTest::newRow("raw space") << base << "http://x/uploads/pump 1.png"
                                   << base + "/get_image.php?filename=pump%201.png";
        QTest::newRow("chinese") << base << "https://x/a/泵.png" << base + "/get_image.php?filename=%E6%B3%B5.png";
        QTest::newRow("kept marks") << base << "http://x/a/b-_.!~*'().png"
                                    << base + "/get_image.php?filename=b-_.!~*'().png";
        // The last path segment has to be cut off before decoding. Decoded first, a%2Fb.png would
        // become a/b.png and only b.png would be left.
        QTest::newRow("encoded slash stays in the name")
            << base << "http://x/a/a%2Fb.png" << base + "/get_image.php?filename=a%2Fb.png";
        // These must stay encoded in the result: a bare & would end the filename parameter, and a
        // bare + is commonly read as a space in a query.
        QTest::newRow("reserved encoded")
            << base << "http://x/a/a%2Bb%26c.png" << base + "/get_image.php?filename=a%2Bb%26c.png";
        QTest::newRow("query and fragment dropped")
            << base << "http://x/a/p.png?v=2#top" << base + "/get_image.php?filename=p.png";
        // A base ending in a slash must not lead to a double slash before get_image.php.
        QTest::newRow("base with slash") << base + "/"
                                         << "http://x/p.png" << base + "/get_image.php?filename=p.png";
        QTest::newRow("relative") << base << "uploads/p.png" << base + "/get_image.php?filename=p.png";
        // Without a file name there is nothing to ask the proxy for, so the result is empty rather
        // than a URL with an empty filename. The two rows below follow the same rule.
        QTest::newRow("path ends in slash") << base << "http://x/uploads/"
                                            << "";
        QTest::newRow("no path") << base << "http://x"
                                 << "";
        QTest::newRow("empty") << base << ""
                               << "";
    }
    void proxyUrl() {
        QFETCH(QString, base);
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(product::proxyImageUrl(base, source), expected);
    }

    void unparsableSourceIsReported() {
        test::ConsoleCapture console;
        // The bracket opens an IPv6 host that is never closed, so the URL is invalid. The result
        // is empty as for a missing name, but here a line is printed as well. The capture has to
        // exist before this call to record it.
        QCOMPARE(product::proxyImageUrl("http://h", "http://[bad/p.png"), QString());
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines[0].startsWith("Error parsing original image URL 'http://[bad/p.png': "));
    }

    void prices_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("discount");
        QTest::newRow("discounted") << QByteArray(R"({"list_price":200,"discount_price":150})") << "¥150.00" << true;
        // A discount price of 0 means there is none. Taken as a price, it would be below 200 and
        // the product would show as ¥0.00.
        QTest::newRow("no discount price")
            << QByteArray(R"({"list_price":200,"discount_price":0})") << "¥200.00" << false;
        // A discount price above the list price is ignored, both for the price shown and for the
        // discount mark.
        QTest::newRow("discount above list")
            << QByteArray(R"({"list_price":200,"discount_price":250})") << "¥200.00" << false;
        QTest::newRow("fraction") << QByteArray(R"({"list_price":"199.5"})") << "¥199.50" << false;
        QTest::newRow("none") << QByteArray(R"({})") << "¥0.00" << false;
    }
    void prices() {
        QFETCH(QByteArray, json);
        QFETCH(QString, shown);
        QFETCH(bool, discount);
        const QVariantMap p = product::normalize(QJsonDocument::fromJson(json).object());
        // shownPrice picks the number and price formats it with two decimals, so 199.5 becomes
        // ¥199.50. Both read the normalized product, which is why a text price works here.
        QCOMPARE(product::price(product::shownPrice(p)), shown);
        QCOMPARE(product::hasDiscount(p), discount);
    }

    void columns_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("300") << 300.0 << 1;
        // 483 and 484 are the two sides of the step from one column to two, so a rounding change
        // shows up here first.
        QTest::newRow("483") << 483.0 << 1;
        QTest::newRow("484") << 484.0 << 2;
        QTest::newRow("800") << 800.0 << 3;
        QTest::newRow("1280") << 1280.0 << 5;
        // Even a width too small for a card gives one column, since a grid cannot be laid out with
        // none.
        QTest::newRow("10") << 10.0 << 1;
    }
    void columns() {
        QFETCH(double, width);
        QFETCH(int, columns);
        QCOMPARE(product::crossAxisCount(width), columns);
    }

    // The spacing is taken off the width before the ratio is applied and added again to the
    // height: 232 - 12 = 220, 220 / 0.68 is about 323.53, and 12 more gives about 335.53.
    void cellHeight() {
        // A 232-wide cell holds a 220-wide card, 220 / 0.68 high, and 12 of spacing below it.
        QCOMPARE(product::cellHeight(232), 220 / 0.68 + 12);
        // At 12 the spacing uses up the whole width, so the card has no height and just the 12 of
        // spacing is left.
        QCOMPARE(product::cellHeight(12), 12.0);
    }

    void dialogGeometry_data() {
        QTest::addColumn<double>("windowWidth");
        QTest::addColumn<double>("windowHeight");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("top");
        // The width stops at 800. The height is 85% of 700, which is 595, and the remaining 105 is
        // split evenly, so the top is 52.5.
        QTest::newRow("wide") << 1000.0 << 700.0 << 800.0 << 595.0 << 52.5;
        // Below the width limit the dialog takes 95% of the window: 600 * 0.95 = 570.
        QTest::newRow("narrow") << 600.0 << 700.0 << 570.0 << 595.0 << 52.5;
        // 85% of 200 would be 170 and leave 15 above and below. The expected 160 keeps a margin of
        // 20 on both sides instead.
        QTest::newRow("very low") << 600.0 << 200.0 << 570.0 << 160.0 << 20.0;
    }
    void dialogGeometry() {
        QFETCH(double, windowWidth);
        QFETCH(double, windowHeight);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, top);
        const product::DialogGeometry g = product::detailDialogGeometry(windowWidth, windowHeight);
        QCOMPARE(g.width, width);
        QCOMPARE(g.height, height);
        QCOMPARE(g.top, top);
    }
};

// Starts a QCoreApplication, so the test needs no display. The moc file has to be included after
// the class because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProduct)
#include "tst_product.moc"
