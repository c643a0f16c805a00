// Normalising and grouping a catalogue of 5,000 products, as the products tab does after each load.
// Prints the median and the slowest of 21 runs. Target: under 50 ms.
#include "models/product.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

using namespace velmora;

namespace {

// Builds the answer body with mixed types: product ids and list_price are text, while model ids
// and discount_price are numbers, so normalising meets both kinds. The content depends on count
// alone, so each run parses the same bytes.
QByteArray catalogue(int count) {
    QJsonArray products;
    for (int i = 0; i < count; ++i) {
        // Each product is in two series: one of 40 with text ids 1 to 40, and one of 7 with number
        // ids 100 to 106. Product 41 gets "2" and 106. With 5,000 products all 47 ids occur.
        QJsonArray series{
            QJsonObject{{"id", QString::number(1 + i % 40)}, {"name", QStringLiteral("系列%1").arg(i % 40)}},
            QJsonObject{{"id", 100 + i % 7}, {"name", QStringLiteral("主推%1").arg(i % 7)}}};
        QJsonArray images, params, models;
        for (int k = 0; k < 3; ++k)
            images.append(QJsonObject{{"id", k + 1},
                                      {"url", QStringLiteral("https://img.example/uploads/%1-%2.png").arg(i).arg(k)},
                                      {"caption", QStringLiteral("图%1").arg(k)}});
        // sort_order runs backwards, 4 down to 1 and as text, so the parameters arrive in the
        // reverse of the order they name.
        for (int k = 0; k < 4; ++k)
            params.append(QJsonObject{
                {"id", k}, {"sort_order", QString::number(4 - k)}, {"param_name", "参数"}, {"param_content", "≥95%"}});
        models.append(QJsonObject{{"id", i}, {"model_name", QStringLiteral("VM-%1").arg(i)}, {"remark", "备注"}});
        products.append(QJsonObject{{"id", QString::number(i)},
                                    {"name", QStringLiteral("产品%1").arg(i)},
                                    {"is_featured", i % 5 == 0 ? "1" : "0"},
                                    {"list_price", "12800.5"},
                                    {"discount_price", 11800},
                                    {"series", series},
                                    {"images", images},
                                    {"tech_params", params},
                                    {"models", models},
                                    {"brief_intro", "简介"}});
    }
    return QJsonDocument(QJsonObject{{"success", true}, {"products", products}}).toJson(QJsonDocument::Compact);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QByteArray body = catalogue(5000);
    std::vector<double> runs, parsing;
    int series = 0;
    for (int run = 0; run < 21; ++run) {
        // One timer covers reading, normalising and grouping. It is read after the parse without a
        // restart, so the parse time is part of the run's total.
        QElapsedTimer timer;
        timer.start();
        const QJsonArray list = QJsonDocument::fromJson(body).object().value("products").toArray();
        parsing.push_back(double(timer.nsecsElapsed()) / 1e6);
        QVariantList products;
        products.reserve(list.size());
        for (const QJsonValue& p : list)
            products.append(product::normalize(p));
        series = int(product::collectSeries(products).size());
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    // Sorted apart from runs, so the two medians may come from different runs; with 21 of them
    // index 10 is the exact middle.
    std::sort(parsing.begin(), parsing.end());
    // The JSON reading is Qt's; the rest is ours.
    std::printf(
        "products=5000 series=%d body_bytes=%lld median_ms=%.1f max_ms=%.1f of_which_json_parse_median_ms=%.1f\n",
        series, static_cast<long long>(body.size()), runs[runs.size() / 2], runs.back(), parsing[parsing.size() / 2]);
    return 0;
}
