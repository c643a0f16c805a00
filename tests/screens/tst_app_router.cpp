// Route generation: which page a name leads to, the name it is registered under, and the console lines.
#include "screens/app_router.h"
#include "support/console_capture.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Every row makes one call to the static AppRouter::generate and checks the page, the registered
// name and the console output together, so a route that lands correctly but logs differently still
// fails.
class TestAppRouter : public QObject {
    Q_OBJECT
  private slots:
    void generate_data() {
        QTest::addColumn<QVariant>("name"); // invalid = no name
        QTest::addColumn<bool>("fileViewer");
        QTest::addColumn<QVariant>("registeredAs"); // invalid = no name of its own
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("root") << QVariant("/") << false << QVariant() << QStringList{"Routing to: /"};
        QTest::newRow("none") << QVariant() << false << QVariant() << QStringList{"Routing to: null"};
        QTest::newRow("file viewer") << QVariant("/file-viewer/123") << true << QVariant("/file-viewer/123")
                                     << QStringList{"Routing to: /file-viewer/123", "Extracted fileId: 123"};
        // Only the text after the last slash becomes the id, here 34 and not 12, while the route
        // is registered under the whole path.
        QTest::newRow("last piece decides") << QVariant("/file-viewer/12/34") << true << QVariant("/file-viewer/12/34")
                                            << QStringList{"Routing to: /file-viewer/12/34", "Extracted fileId: 34"};
        // A trailing slash leaves an empty last piece. That is no valid id, so the route falls
        // through to the unknown-route case and takes the name "/".
        QTest::newRow("empty id") << QVariant("/file-viewer/") << false << QVariant("/")
                                  << QStringList{"Routing to: /file-viewer/",
                                                 "Extracted fileId: ", "Invalid file ID in route: /file-viewer/",
                                                 "Unknown route encountered: /file-viewer/. Navigating to MainScreen."};
        QTest::newRow("text id") << QVariant("/file-viewer/abc") << false << QVariant("/")
                                 << QStringList{
                                        "Routing to: /file-viewer/abc", "Extracted fileId: abc",
                                        "Invalid file ID in route: /file-viewer/abc",
                                        "Unknown route encountered: /file-viewer/abc. Navigating to MainScreen."};
        QTest::newRow("unknown") << QVariant("/settings") << false << QVariant("/")
                                 << QStringList{"Routing to: /settings",
                                                "Unknown route encountered: /settings. Navigating to MainScreen."};
    }
    void generate() {
        QFETCH(QVariant, name);
        QFETCH(bool, fileViewer);
        QFETCH(QVariant, registeredAs);
        QFETCH(QStringList, lines);
        // Must exist before generate runs, since the lines compared below are the ones printed
        // during that call.
        ConsoleCapture console;
        const Route route =
            AppRouter::generate(name.isValid() ? std::optional<QString>(name.toString()) : std::nullopt);
        QCOMPARE(route.page == Route::FileViewerPage, fileViewer);
        QCOMPARE(route.name.has_value(), registeredAs.isValid());
        // A route without a name holds an empty optional, which must not be dereferenced.
        if (registeredAs.isValid())
            QCOMPARE(*route.name, registeredAs.toString());
        // Comparing whole lists makes an extra, absent or reordered line fail as well.
        QCOMPARE(console.lines, lines);
    }
};

// No GUI application object is created, because choosing a route needs no window.
QTEST_GUILESS_MAIN(TestAppRouter)
#include "tst_app_router.moc"
