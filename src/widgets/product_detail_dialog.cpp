/*
 * Turns one product map into the values the detail dialog shows. Nothing is cached: each getter
 * reads the stored map again, so replacing the map and emitting productChanged once refreshes
 * every property. Lists are rebuilt as small maps with fixed keys, and missing texts get a
 * fallback or stay empty. The purchase action reads the same map and reports a failed launch
 * through snackBar.
 */
#include "product_detail_dialog.h"

#include "models/product.h"
#include "url_launcher.h"
#include "utils/settings.h"

#include <algorithm>

namespace velmora {

namespace {

// Serves both as the key read for the title and as the key written in the models and params
// entries.
const QString kName = QStringLiteral("name");

} // namespace

// The service address is read once here, so a later change of the settings does not reach an
// existing object.
ProductDetailDialogState::ProductDetailDialogState(QObject* parent)
    : QObject(parent), m_baseUrl(Settings::current().productServiceUrl()) {}

void ProductDetailDialogState::setProduct(const QVariantMap& product) {
    m_product = product;
    emit productChanged();
}

QString ProductDetailDialogState::title() const {
    return product::text(m_product, kName, QStringLiteral("产品详情"));
}

bool ProductDetailDialogState::featured() const {
    return product::isFeatured(m_product);
}

QString ProductDetailDialogState::seriesLine() const {
    return product::seriesLine(m_product);
}

// Keeps the order of the source list; a missing "models" value gives an empty list.
QVariantList ProductDetailDialogState::models() const {
    QVariantList out;
    for (const QVariant& entry : m_product.value(QStringLiteral("models")).toList()) {
        const QVariantMap model = entry.toMap();
        out.append(QVariantMap{{kName, product::text(model, QStringLiteral("model_name"), QStringLiteral("未知型号"))},
                               {QStringLiteral("remark"), product::text(model, QStringLiteral("remark"), {})}});
    }
    return out;
}

QVariantList ProductDetailDialogState::images() const {
    QVariantList out;
    for (const QVariant& entry : m_product.value(QStringLiteral("images")).toList()) {
        const QVariantMap image = entry.toMap();
        out.append(QVariantMap{
            {QStringLiteral("url"), product::proxyImageUrl(m_baseUrl, image.value(QStringLiteral("url")).toString())},
            {QStringLiteral("caption"), image.value(QStringLiteral("caption")).toString()}});
    }
    return out;
}

QString ProductDetailDialogState::description() const {
    const QString text = product::text(m_product, QStringLiteral("description"));
    // Trimming serves only the test; a text with real content keeps its line breaks and indents.
    return text.trimmed().isEmpty() ? QString() : text;
}

QVariantList ProductDetailDialogState::params() const {
    QVariantList entries = m_product.value(QStringLiteral("tech_params")).toList();
    // Sorts a copy, so the stored product keeps its order. A missing or non-numeric sort_order
    // counts as 0: entries with 2, none and 1 come out as none, 1, 2. The sort is stable, so equal
    // values stay in the order received.
    std::stable_sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
        return a.toMap().value(QStringLiteral("sort_order")).toInt() <
               b.toMap().value(QStringLiteral("sort_order")).toInt();
    });
    QVariantList out;
    for (const QVariant& entry : entries) {
        const QVariantMap param = entry.toMap();
        out.append(QVariantMap{{kName, product::text(param, QStringLiteral("param_name"), {})},
                               {QStringLiteral("content"), product::text(param, QStringLiteral("param_content"), {})}});
    }
    return out;
}

QString ProductDetailDialogState::scenarios() const {
    const QString text = product::text(m_product, QStringLiteral("application_scenarios"));
    return text.trimmed().isEmpty() ? QStringLiteral("暂无应用场景说明。") : text;
}

QString ProductDetailDialogState::price() const {
    return product::price(product::shownPrice(m_product));
}

QString ProductDetailDialogState::listPrice() const {
    return product::price(product::listPrice(m_product));
}

bool ProductDetailDialogState::hasDiscount() const {
    return product::hasDiscount(m_product);
}

// Decides whether a purchase is offered, and also guards _launchURL.
bool ProductDetailDialogState::canBuy() const {
    return !product::text(m_product, QStringLiteral("purchase_link")).isEmpty();
}

// Static, since the size depends on the window alone and not on the product.
QVariantMap ProductDetailDialogState::geometry(double windowWidth, double windowHeight) {
    const product::DialogGeometry g = product::detailDialogGeometry(windowWidth, windowHeight);
    return {{QStringLiteral("width"), g.width}, {QStringLiteral("height"), g.height}, {QStringLiteral("top"), g.top}};
}

void ProductDetailDialogState::_launchURL() {
    if (!canBuy())
        return;
    // The link comes from the product service: only http and https with a host are opened.
    const QString url = product::text(m_product, QStringLiteral("purchase_link"));
    // The launcher returns an error when it fails, so a true result here is the failure case.
    if (UrlLauncher::open(url))
        emit snackBar(QStringLiteral("无法打开链接: ") + url, 4000, QStringLiteral("error"));
}

} // namespace velmora
