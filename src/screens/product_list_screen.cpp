/*
 * Loads the product catalogue over HTTP, derives the series tabs from it and keeps the grid on the
 * chosen series. A load posts a form, parses the answer into a Catalogue, then updates products,
 * tabs and grid before it signals; a failed load goes through setFailed instead. Picking a tab
 * only filters the products already held, without a new request. The object can be destroyed while
 * a request is under way, so the coroutines check a QPointer before they touch members again.
 */
#include "product_list_screen.h"

#include "services/errors.h"
#include "utils/console_log.h"
#include "utils/settings.h"
#include "widgets/navigator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace velmora {

namespace {

// The catalogue request has no time limit of its own; this only keeps a dead connection from waiting forever.
constexpr std::chrono::hours kNoLimit{24};

// The catalogue of a good answer, or the refusal's text. Throws on an unreadable answer.
struct Catalogue {
    bool success = false;
    QVariantList products;
    std::optional<QString> refusal;
};

// Outside the coroutine: GCC 12 cannot keep string-literal arrays in a coroutine frame.
HttpHeaders formHeaders() {
    return {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"}};
}

// A value such as "a b" is written as "a%20b". An empty field list, as the catalogue request
// passes, gives an empty body.
QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
    QUrlQuery form;
    form.setQueryItems(fields);
    return form.toString(QUrl::FullyEncoded).toUtf8();
}

Catalogue parseCatalogue(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw FormatException(parseError.errorString());
    if (!doc.isObject())
        throw TypeError(QStringLiteral("the answer is not an object"));
    const QJsonObject answer = doc.object();
    Catalogue catalogue;
    // Only the JSON value true counts as success; 1, "true" or a missing member leads to the
    // refusal branch.
    catalogue.success = answer.value(QStringLiteral("success")) == QJsonValue(true);
    if (catalogue.success) {
        const QJsonValue products = answer.value(QStringLiteral("products"));
        // A missing or null list is accepted and gives an empty catalogue, because toArray returns
        // an empty array for it. Any other type is refused here, since toArray would silently turn
        // it into no products.
        if (!products.isUndefined() && !products.isNull() && !products.isArray())
            throw TypeError(QStringLiteral("\"products\" is not a list"));
        for (const QJsonValue& p : products.toArray())
            catalogue.products.append(product::normalize(p));
        return catalogue;
    }
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull() && !error.isString())
        throw TypeError(QStringLiteral("\"error\" is not text"));
    // Without an error text refusal stays unset, and _fetchProducts falls back to its own message.
    if (error.isString())
        catalogue.refusal = error.toString();
    return catalogue;
}

} // namespace

ProductListScreenState::ProductListScreenState(QObject* parent)
    : ProductListScreenState(Settings::current().productServiceUrl(), parent) {}

ProductListScreenState::ProductListScreenState(QString baseUrl, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)) {
    m_grid.setBaseUrl(m_baseUrl);
    // Made by QML or a test: the first load starts once the maker has finished setting up.
    QTimer::singleShot(0, this, [this] { _fetchProducts(); });
}

QVariantList ProductListScreenState::seriesTabs() const {
    QVariantList tabs;
    for (const ProductSeries& s : m_seriesTabs)
        tabs.append(QVariantMap{{QStringLiteral("id"), s.id}, {QStringLiteral("name"), s.name}});
    return tabs;
}

int ProductListScreenState::selectedTabIndex() const {
    // The value searched for has no name, so finding a named series depends on ProductSeries
    // equality looking at the id alone. The contains check in _fetchProducts depends on the same
    // rule.
    const auto it = std::find(m_seriesTabs.begin(), m_seriesTabs.end(), ProductSeries{m_selectedSeriesId, {}});
    return it == m_seriesTabs.end() ? 0 : int(it - m_seriesTabs.begin());
}

QCoro::Task<std::optional<HttpResponse>>
ProductListScreenState::_makeAuthenticatedPostRequest(QString url, QList<QPair<QString, QString>> fields) {
    QPointer<ProductListScreenState> self(this);
    std::optional<HttpResponse> response;
    QString failure;
    try {
        response = co_await HttpClient::send(QUrl(url), "POST", formHeaders(), formBody(fields), kNoLimit);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // If the page went away during the request, nothing is shown and no member is touched; the
    // caller makes the same check on its own pointer.
    if (!self)
        co_return response;
    if (!response) {
        _showErrorSnackbar(QStringLiteral("网络请求错误: ") + failure);
        co_return std::nullopt;
    }
    // An error status is reported but the response is still returned, so the caller has to check
    // the status itself. A 404 without a JSON "error" text shows "请求失败 (404)" here, and
    // _fetchProducts then sets its own load error.
    if (response->status >= 400) {
        QString message = QStringLiteral("请求失败 (%1)").arg(response->status);
        const QJsonDocument doc = QJsonDocument::fromJson(response->body);
        if (doc.isObject() && doc.object().value(QStringLiteral("error")).isString())
            message = doc.object().value(QStringLiteral("error")).toString();
        _showErrorSnackbar(message);
    }
    co_return response;
}

QCoro::Task<void> ProductListScreenState::_fetchProducts() {
    QPointer<ProductListScreenState> self(this);
    m_isLoading = true;
    m_error.reset();
    emit loadStateChanged();

    const std::optional<HttpResponse> response =
        co_await _makeAuthenticatedPostRequest(m_baseUrl + QStringLiteral("/get_products.php"), {});
    if (!self)
        co_return;
    // Stricter than the snack bar rule above: a 204 raises no snack bar but still fails the load.
    if (!response || response->status != 200) {
        setFailed(QStringLiteral("无法加载产品列表"));
        co_return;
    }
    try {
        const Catalogue catalogue = parseCatalogue(response->body);
        if (!catalogue.success) {
            setFailed(catalogue.refusal.value_or(QStringLiteral("获取产品列表失败")));
            co_return;
        }
        // Must be read before m_products is overwritten, as it tells whether an earlier load had
        // already filled the list.
        const bool reload = !m_products.isEmpty();
        m_products = catalogue.products;
        m_seriesTabs = {ProductSeries::all()};
        m_seriesTabs.append(product::collectSeries(m_products));
        // A reload keeps the chosen series when it still exists, with its tab selected; otherwise "全部", and the
        // grid starts again from the top.
        const bool seriesKept = m_seriesTabs.contains(ProductSeries{m_selectedSeriesId, {}});
        if (!seriesKept)
            m_selectedSeriesId = ProductSeries::kAll;
        // The load state is settled before the grid changes and the signals go out, so listeners
        // reading body() or showTabs() see the finished load.
        m_isLoading = false;
        m_error.reset();
        _filterProducts(reload && seriesKept);
        emit loadStateChanged();
        emit selectionChanged();
        emit finished();
    } catch (const std::exception& e) {
        // C++ exceptions carry no stack trace; the line ends where the trace would follow.
        ConsoleLog::print(QStringLiteral("Error parsing products: ") + errorText(e) + QStringLiteral(" \n"));
        setFailed(QStringLiteral("解析产品数据失败: ") + errorText(e));
    }
}

// Products and grid rows of an earlier load stay in place; body() still reports Failed because it
// tests the error before the product list.
void ProductListScreenState::setFailed(const QString& error) {
    m_error = error;
    m_isLoading = false;
    emit loadStateChanged();
    emit finished();
}

void ProductListScreenState::_filterProducts(bool keepRows) {
    m_displayedProducts = product::filter(m_products, m_selectedSeriesId);
    if (keepRows)
        m_grid.replace(m_displayedProducts);
    else
        m_grid.reset(m_displayedProducts);
}

void ProductListScreenState::_handleTabSelection(int index) {
    if (index < 0 || index >= m_seriesTabs.size())
        return;
    const qint64 id = m_seriesTabs[index].id;
    // Picking the current tab again leaves the model alone; a reset would rebuild the grid for the
    // same rows.
    if (id == m_selectedSeriesId)
        return;
    m_selectedSeriesId = id;
    _filterProducts(false);
    emit selectionChanged();
}

void ProductListScreenState::_showProductDetailDialog(int row) {
    const QVariantMap productMap = m_grid.productAt(row);
    // productAt gives an empty map for a row that no longer exists, for example after a reload
    // shortened the list, and no dialog opens then.
    if (!productMap.isEmpty())
        Navigator::instance()->openProductDetails(productMap);
}

void ProductListScreenState::_showErrorSnackbar(const QString& message) {
    emit snackBar(message, 4000, QStringLiteral("error"));
}

} // namespace velmora
