// The products tab's state against a scripted product service: the request, every failure row, tabs and filtering,
// reloads, the grid model, and the detail dialog's values.
#include "product_fixture.h"
#include "screens/product_list_screen.h"
#include "support/console_capture.h"
#include "support/test_server.h"
#include "widgets/navigator.h"
#include "widgets/product_detail_dialog.h"
#include "widgets/url_launcher.h"

#include "widgets/app_setup.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// The state is given only the folder from base() and has to arrive at this path by itself, so the
// two must change together.
const char* kPath = "/harvane/product_api/get_products.php";

} // namespace

// The list tests script an answer on a local server, build a ProductListScreenState, wait for its
// finished signal and then read its properties and grid model. Nothing is called to start the
// first load: constructing the state is enough, so the answer must be scripted before that. Spies
// are attached before control returns to the event loop, because the answer arrives there.
// detailValues works without the server and feeds the dialog state directly.
class TestProductScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> server;

    // Usable only after init() has made the server, so it is called inside the tests and not kept
    // in a member.
    QString base() const { return server->baseUrl() + "/harvane/product_api"; }

    // A state whose first load has finished.
    std::unique_ptr<ProductListScreenState> loaded() {
        // The spy is attached after construction and still catches the signal, which holds only
        // while a load ends through the event loop and not inside the constructor.
        auto state = std::make_unique<ProductListScreenState>(base());
        QSignalSpy finished(state.get(), &ProductListScreenState::finished);
        // A null pointer tells the caller about the timeout. QVERIFY cannot be used here, because
        // it leaves the function without a value; the callers check the pointer instead.
        if (!finished.wait(5000))
            return nullptr;
        return state;
    }

    // Keeps the order of the list, so comparing the result checks the order of the products as
    // well as which ones are there. A product without a name would show up as an empty string.
    static QStringList names(const QVariantList& products) {
        QStringList out;
        for (const QVariant& p : products)
            out << p.toMap().value("name").toString();
        return out;
    }

  private slots:
    // Qt Test calls this before each test function and again before each data row. The new server
    // has no scripts and no recorded requests, so nothing carries over from one row to the next.
    void init() { server = std::make_unique<TestServer>(); }

    void requestAndGoodAnswer() {
        server->on(kPath, ScriptedResponse::json(kCatalogue));
        auto state = loaded();
        QVERIFY(state);
        // value(0) gives an empty request when nothing was recorded, so the method check below
        // fails with a message instead of the list access stopping the program.
        const RecordedRequest request = server->requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.header("content-type").startsWith("application/x-www-form-urlencoded"));
        // The request is a form post without any fields, and the next check shows that it carries
        // no login either.
        QVERIFY(request.body.isEmpty());
        QVERIFY(request.header("authorization").isEmpty());

        QVERIFY(!state->isLoading());
        QCOMPARE(state->error(), QString());
        QCOMPARE(state->body(), ProductListScreenState::Grid);
        QVERIFY(state->showTabs());
        // "全部" comes first, then one tab for each of the two series in the catalogue. "通用件"
        // belongs to no series and adds no tab.
        QCOMPARE(state->seriesTabs().size(), 3);
        QCOMPARE(state->seriesTabs()[0].toMap().value("name").toString(), QStringLiteral("全部"));
        QCOMPARE(state->seriesTabs()[1].toMap().value("name").toString(), QStringLiteral("废气"));
        QCOMPARE(names(state->displayedProducts()), (QStringList{"脱硫塔", "监测仪", "通用件"}));

        ProductGridModel* grid = state->products();
        // The tester stays connected to the model until the test ends, so the tab changes further
        // down are also checked for correct row and reset signals, not only for their final row
        // counts. It is declared after the state and therefore destroyed before the model it
        // watches.
        QAbstractItemModelTester tester(grid, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex first = grid->index(0);
        // The roles return finished display text, with the currency sign and two decimals. This
        // product sells at 150.00 against a list price of 200.00, which is the case where the
        // discount role must be true.
        QCOMPARE(grid->data(first, ProductGridModel::PriceRole).toString(), QStringLiteral("¥150.00"));
        QCOMPARE(grid->data(first, ProductGridModel::ListPriceRole).toString(), QStringLiteral("¥200.00"));
        QVERIFY(grid->data(first, ProductGridModel::HasDiscountRole).toBool());
        QVERIFY(grid->data(first, ProductGridModel::FeaturedRole).toBool());
        QCOMPARE(grid->data(first, ProductGridModel::SeriesLineRole).toString(), QStringLiteral("废气"));
        // The file name goes into the query percent-encoded: "a b.png" becomes "a%20b.png".
        QCOMPARE(grid->data(first, ProductGridModel::ImageUrlRole).toString(),
                 base() + "/get_image.php?filename=a%20b.png");
        // A product without a picture gives an empty address, not a link with an empty file name,
        // so no request is made for it.
        QCOMPARE(grid->data(grid->index(2), ProductGridModel::ImageUrlRole).toString(), QString());

        // A tab filters; the product without series shows only under "全部".
        state->_handleTabSelection(2); // "监测"
        // Tab positions and series ids are different numbers: the tab at position 2 stands for the
        // series with id 5.
        QCOMPARE(state->selectedSeriesId(), 5);
        QCOMPARE(names(state->displayedProducts()), QStringList{"监测仪"});
        QCOMPARE(grid->rowCount(), 1);
        state->_handleTabSelection(0);
        QCOMPARE(grid->rowCount(), 3);

        // A card opens the detail dialog with its product.
        QSignalSpy details(Navigator::instance(), &Navigator::productDetailsRequested);
        // "全部" is selected again by now, so index 1 is the second of three products. Under the tab
        // chosen before, the grid had just one row.
        state->_showProductDetailDialog(1);
        QCOMPARE(details.size(), 1);
        QCOMPARE(details[0][0].toMap().value("name").toString(), QStringLiteral("监测仪"));
    }

    // A reload keeps the chosen series while it exists (with its tab), and falls back to "全部" when it is gone.
    void reloadKeepsTheSeries() {
        server->on(kPath, ScriptedResponse::json(kCatalogue));
        auto state = loaded();
        QVERIFY(state);
        // Attached after the first load, so it watches how both reloads change the rows.
        QAbstractItemModelTester tester(state->products(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        state->_handleTabSelection(1);
        // Made after the first load, so it counts reloads only. Each later wait() needs a new
        // signal and is not satisfied by an earlier one.
        QSignalSpy finished(state.get(), &ProductListScreenState::finished);
        state->refresh();
        QVERIFY(finished.wait(5000));
        // Tab 1 stands for series id 2. The id is what must survive the reload, and the tab
        // position has to follow it.
        QCOMPARE(state->selectedSeriesId(), 2);
        QCOMPARE(state->selectedTabIndex(), 1);
        QCOMPARE(names(state->displayedProducts()), QStringList{"脱硫塔"});

        // Scripting the same path again replaces the answer. The only product now has no series,
        // so id 2 no longer exists and the choice must go back to "全部".
        server->on(kPath, ScriptedResponse::json(R"({"success": true, "products": [{"id": 9, "name": "新品"}]})"));
        state->refresh();
        QVERIFY(finished.wait(5000));
        QCOMPARE(state->selectedSeriesId(), ProductSeries::kAll);
        // The position has to be reset together with the id: with no series left, position 1 would
        // point past the last tab.
        QCOMPARE(state->selectedTabIndex(), 0);
        QCOMPARE(names(state->displayedProducts()), QStringList{"新品"});
    }

    // A null "products" in a successful answer means an empty catalogue, while an object in its
    // place is a failure, as a row of failures_data shows. The "全部" tab stays even with nothing to
    // list.
    void emptyCatalogue() {
        server->on(kPath, ScriptedResponse::json(R"({"success": true, "products": null})"));
        auto state = loaded();
        QVERIFY(state);
        QVERIFY(state->isEmpty());
        QCOMPARE(state->body(), ProductListScreenState::Empty);
        QVERIFY(state->showTabs());
        QCOMPARE(state->seriesTabs().size(), 1);
    }

    // The five failure rows: what the page shows, and the red snack bar.
    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("refused");
        // This text and the next one are compared as prefixes, because what follows them, such as
        // the network layer's or the parser's own message, can vary.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("snack");
        // Transport and HTTP errors put a general text on the page and the reason in the snack
        // bar. Answers with status 200 put their reason on the page and raise no snack bar. The
        // status 0 here is unused, since this row scripts no answer.
        QTest::newRow("no connection") << 0 << QByteArray() << true << "无法加载产品列表"
                                       << "网络请求错误: ";
        QTest::newRow("404 not JSON") << 404 << QByteArray("<html>gone</html>") << false << "无法加载产品列表"
                                      << "请求失败 (404)";
        QTest::newRow("500 with error") << 500 << QByteArray(R"({"error":"数据库维护中"})") << false
                                        << "无法加载产品列表"
                                        << "数据库维护中";
        // Without a body there is no reason to quote, so only the general page text appears.
        QTest::newRow("204") << 204 << QByteArray() << false << "无法加载产品列表"
                             << "";
        // Only the JSON value true counts as success. The text "true" is treated as a refusal, and
        // the answer's own error text is shown.
        QTest::newRow("success as text") << 200 << QByteArray(R"({"success":"true","error":"暂停服务"})") << false
                                         << "暂停服务"
                                         << "";
        // An empty error text is taken as it is; the default text of the next row is used only
        // when the field is absent.
        QTest::newRow("refusal with empty text") << 200 << QByteArray(R"({"success":false,"error":""})") << false << ""
                                                 << "";
        QTest::newRow("refusal without text")
            << 200 << QByteArray(R"({"success":false})") << false << "获取产品列表失败"
            << "";
        QTest::newRow("products not a list") << 200 << QByteArray(R"({"success":true,"products":{}})") << false
                                             << "解析产品数据失败: \"products\" is not a list"
                                             << "";
        QTest::newRow("not JSON") << 200 << QByteArray("oops") << false << "解析产品数据失败: "
                                  << "";
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, refused);
        QFETCH(QString, error);
        QFETCH(QString, snack);
        // Made before the state, so that messages written during the load are caught.
        ConsoleCapture console;
        QString url = base();
        // The refused row points the state at a port from closedPort(), so the connection itself
        // fails. The other rows get a scripted answer.
        if (refused)
            url = QStringLiteral("http://127.0.0.1:%1/harvane/product_api").arg(TestServer::closedPort());
        else
            server->on(kPath, ScriptedResponse::json(body, status));
        ProductListScreenState state(url);
        // The state is built here and not through loaded(), which would return only after the
        // load, when the snack bar signal had already passed.
        QSignalSpy snacks(&state, &ProductListScreenState::snackBar);
        QSignalSpy finished(&state, &ProductListScreenState::finished);
        QVERIFY(finished.wait(5000));
        QVERIFY(!state.isLoading());
        QCOMPARE(state.body(), ProductListScreenState::Failed); // even when the refusal's text is empty
        QVERIFY2(state.error().startsWith(error), qPrintable(state.error()));
        QVERIFY(!state.showTabs());
        if (snack.isEmpty()) {
            QCOMPARE(snacks.size(), 0);
        } else {
            // One failure raises one snack bar. Its first argument is the text and its third is
            // the kind, which must be "error" for the red one.
            QCOMPARE(snacks.size(), 1);
            QVERIFY2(snacks[0][0].toString().startsWith(snack), qPrintable(snacks[0][0].toString()));
            QCOMPARE(snacks[0][2].toString(), QStringLiteral("error"));
        }
        // Rows whose page text begins with "解析" are parse failures, and those must also leave a
        // line on the console for diagnosis.
        if (error.startsWith("解析"))
            QVERIFY(console.anyContains("Error parsing products: "));
        // A failed load ends once, just like a good one; a second signal would satisfy a later
        // wait too early.
        QCOMPARE(finished.size(), 1);
    }

    // A failed reload keeps the catalogue it had; the page hides it behind the error.
    void failedReloadKeepsProducts() {
        server->on(kPath, ScriptedResponse::json(kCatalogue));
        auto state = loaded();
        QVERIFY(state);
        server->on(kPath, ScriptedResponse::json("{}", 503));
        QSignalSpy finished(state.get(), &ProductListScreenState::finished);
        state->refresh();
        QVERIFY(finished.wait(5000));
        QCOMPARE(state->error(), QStringLiteral("无法加载产品列表"));
        // The kept products are read through allProducts(), not through what the page displays at
        // that moment.
        QCOMPARE(state->allProducts().size(), 3);
    }

    // Pictures shown by the interface are kept in the disk cache, so a later visit loads them from disk.
    void picturesAreCachedOnDisk() {
        ScriptedResponse picture = pictureResponse();
        // The header lets the picture be stored and reused for 86400 seconds, which is one day.
        picture.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=86400")));
        server->on("/harvane/product_api/get_image.php", picture);

        // Locals are destroyed in reverse order: the item, the component and the engine go before
        // the folder that holds the cache is removed.
        QTemporaryDir cache;
        QQmlEngine engine;
        // Installed before the component exists, so the picture's request already goes through the
        // disk cache.
        installImageCache(engine, cache.path());
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nImage { asynchronous: true }", QUrl());
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setProperty("source", base() + "/get_image.php?filename=p.png");
        // The image loads asynchronously, so its status is polled while the event loop runs.
        QTRY_COMPARE(item->property("status").toInt(), 1); // Image.Ready
        auto cachedFiles = [&] {
            // The search includes subfolders, because the cache does not put its files directly
            // into the given folder alone.
            QDirIterator it(cache.path(), QDir::Files, QDirIterator::Subdirectories);
            int n = 0;
            for (; it.hasNext(); it.next())
                ++n;
            return n;
        };
        // Polled as well, since a picture can be ready before its cache file is written.
        QTRY_VERIFY(cachedFiles() > 0);
    }

    void detailValues() {
        // The raw JSON goes through normalize() first, because the dialog expects the same map
        // that the list hands over.
        const QVariantMap p = product::normalize(QJsonDocument::fromJson(kDetailProduct).object());
        ProductDetailDialogState details;
        details.setProduct(p);
        QCOMPARE(details.title(), QStringLiteral("泵"));
        QVERIFY(details.featured());
        QCOMPARE(details.seriesLine(), QStringLiteral("A, B"));
        // A model without a name is still listed, under a substitute text.
        QCOMPARE(details.models()[1].toMap().value("name").toString(), QStringLiteral("未知型号"));
        QStringList order;
        for (const QVariant& param : details.params())
            order << param.toMap().value("name").toString();
        // "z" comes first, so the parameters are not simply sorted by name.
        QCOMPARE(order, (QStringList{"z", "a", "b", "c"}));
        QVERIFY(!details.hasDescription());
        QCOMPARE(details.scenarios(), QStringLiteral("暂无应用场景说明。"));

        // Only http and https shop links are opened.
        QList<QUrl> opened;
        // Links land in this list instead of a browser. Returning true reports the link as opened.
        UrlLauncher::setOpener([&](const QUrl& url) {
            opened << url;
            return true;
        });
        QSignalSpy snacks(&details, &ProductDetailDialogState::snackBar);
        // Having a link is enough to enable buying; its scheme is checked only when it is
        // launched. That is why canBuy() is true here although the launch is refused.
        QVERIFY(details.canBuy());
        details._launchURL();
        QVERIFY(opened.isEmpty());
        QCOMPARE(snacks.value(0).value(0).toString(), QStringLiteral("无法打开链接: javascript:alert(1)"));
        // A copy of the product with only the link changed, so the accepted case differs from the
        // refused one in nothing else.
        QVariantMap shop = p;
        shop.insert("purchase_link", "https://shop.example/p/1");
        details.setProduct(shop);
        details._launchURL();
        QCOMPARE(opened, QList<QUrl>{QUrl("https://shop.example/p/1")});

        // An empty map has neither name nor link: the title falls back to a general one, and
        // launching does nothing, so the count of opened links stays at 1.
        QVariantMap bare;
        details.setProduct(bare);
        QCOMPARE(details.title(), QStringLiteral("产品详情"));
        QVERIFY(!details.canBuy());
        details._launchURL();
        QCOMPARE(opened.size(), 1);
    }
};

// A full GUI application, because the QML Image in picturesAreCachedOnDisk needs one.
QTEST_MAIN(TestProductScreen)
#include "tst_product_screen.moc"
