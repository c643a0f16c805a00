#pragma once

#include "models/product.h"
#include "product_grid_model.h"
#include "services/http_client.h"

#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// State of the products tab: the catalogue, its series tabs, the selected series and the load state. Lives exactly
// as long as its page, and loads the catalogue when it is made.
class ProductListScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadStateChanged)
    Q_PROPERTY(QString error READ error NOTIFY loadStateChanged)
    Q_PROPERTY(bool showTabs READ showTabs NOTIFY loadStateChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY loadStateChanged)
    Q_PROPERTY(QVariantList seriesTabs READ seriesTabs NOTIFY loadStateChanged)
    Q_PROPERTY(qint64 selectedSeriesId READ selectedSeriesId NOTIFY selectionChanged)
    Q_PROPERTY(int selectedTabIndex READ selectedTabIndex NOTIFY selectionChanged)
    Q_PROPERTY(velmora::ProductListScreenState::Body body READ body NOTIFY loadStateChanged)
    Q_PROPERTY(velmora::ProductGridModel* products READ products CONSTANT)

  public:
    // What the page's body shows, by the first rule that applies.
    enum Body { Loading, Failed, Empty, Grid };
    Q_ENUM(Body)

    explicit ProductListScreenState(QObject* parent = nullptr);
    explicit ProductListScreenState(QString baseUrl, QObject* parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    QString error() const { return m_error.value_or(QString()); }
    bool showTabs() const { return !m_isLoading && !m_error && !m_seriesTabs.isEmpty(); }
    bool isEmpty() const { return m_products.isEmpty(); }
    Body body() const { return m_isLoading ? Loading : m_error ? Failed : m_products.isEmpty() ? Empty : Grid; }
    QVariantList seriesTabs() const;
    qint64 selectedSeriesId() const { return m_selectedSeriesId; }
    int selectedTabIndex() const;
    ProductGridModel* products() { return &m_grid; }
    const QVariantList& allProducts() const { return m_products; }
    const QVariantList& displayedProducts() const { return m_displayedProducts; }

    Q_INVOKABLE static int calculateCrossAxisCount(double windowWidth) { return product::crossAxisCount(windowWidth); }
    Q_INVOKABLE static double cellHeight(double cellWidth) { return product::cellHeight(cellWidth); }

    // The catalogue: loaded at creation and by pull-to-refresh. finished is emitted when a load ends.
    Q_INVOKABLE void refresh() { _fetchProducts(); }
    QCoro::Task<void> _fetchProducts();
    // The user picked the tab at index.
    Q_INVOKABLE void _handleTabSelection(int index);
    // A card was pressed: the detail dialog for its product.
    Q_INVOKABLE void _showProductDetailDialog(int row);

    // Posts form fields; nullopt when no answer arrived. Failures are shown in the red snack bar.
    QCoro::Task<std::optional<HttpResponse>> _makeAuthenticatedPostRequest(QString url,
                                                                           QList<QPair<QString, QString>> fields);

  signals:
    void loadStateChanged();
    void selectionChanged();
    void finished();
    void snackBar(const QString& text, int durationMs, const QString& tone);

  private:
    void _filterProducts(bool keepRows);
    void _showErrorSnackbar(const QString& message);
    void setFailed(const QString& error);

    QString m_baseUrl;
    QVariantList m_products;
    QVariantList m_displayedProducts;
    QList<ProductSeries> m_seriesTabs{ProductSeries::all()};
    qint64 m_selectedSeriesId = ProductSeries::kAll;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    ProductGridModel m_grid;
};

} // namespace velmora
