// Loads the real application window: no QML warnings, the initial route decides the first page, and only the
// selected tab's page (and its state) exists.
#include "providers/auth_provider.h"
#include "support/console_capture.h"
#include "widgets/app_setup.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace velmora;

namespace {

QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << message;
}

} // namespace

class TestMainQml : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<AuthProvider> auth;
    std::unique_ptr<QQmlApplicationEngine> engine;
    test::ConsoleCapture* console = nullptr;

    QQuickWindow* load(const QString& route) {
        engine = std::make_unique<QQmlApplicationEngine>();
        exposeToQml(*engine, auth.get());
        engine->setInitialProperties({{"initialRoute", route}});
        engine->load(QUrl("qrc:/Velmora/Main.qml"));
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().value(0));
        if (window && !QTest::qWaitForWindowExposed(window))
            return nullptr;
        return window;
    }

    template <typename T = QObject> T* find(const QString& name) {
        return engine->rootObjects().value(0)->findChild<T*>(name);
    }

private slots:
    void initTestCase() {
        setUpFontsAndStyle();
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("p.ini")),
                                              std::make_unique<CredentialStore>("VELMORA-qml-test"));
        qInstallMessageHandler(collectWarnings);
    }
    void init() {
        warnings.clear();
        console = new test::ConsoleCapture;
    }
    void cleanup() {
        engine.reset();
        delete console;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void windowTitleAndSize() {
        QQuickWindow* window = load("/");
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("VELMORA"));
        QVERIFY(find("mainScreen"));
        QCOMPARE(console->lines.value(0), QStringLiteral("Routing to: /"));
    }

    void tabsKeepOnlyTheVisiblePage() {
        QVERIFY(load("/"));
        auto* state = find("mainScreenState");
        QVERIFY(state);
        QPointer<QObject> firstHome = find("homeScreenState");
        QVERIFY(firstHome);
        QVERIFY(!find("productListScreenState"));

        QMetaObject::invokeMethod(state, "onItemTapped", Q_ARG(int, 1));
        QTRY_VERIFY(firstHome.isNull());
        QVERIFY(find("productListScreenState"));

        // Tapping the selected tab changes nothing.
        QPointer<QObject> products = find("productListScreenState");
        QMetaObject::invokeMethod(state, "onItemTapped", Q_ARG(int, 1));
        QCoreApplication::processEvents();
        QVERIFY(!products.isNull());

        QMetaObject::invokeMethod(state, "onItemTapped", Q_ARG(int, 0));
        QTRY_VERIFY(products.isNull());
        QObject* secondHome = find("homeScreenState");
        QVERIFY(secondHome);
        QVERIFY(secondHome != firstHome.data());
    }

    void initialRouteOpensFileViewer() {
        QVERIFY(load("/file-viewer/42"));
        auto* viewer = find("fileViewerPageState");
        QVERIFY(viewer);
        QCOMPARE(viewer->property("routeName").toString(), QStringLiteral("/file-viewer/42"));
        QVERIFY(!find("mainScreen"));
    }

    void unknownRouteOpensMainScreen() {
        QVERIFY(load("/settings"));
        QVERIFY(find("mainScreen"));
        QVERIFY(console->contains("Unknown route encountered: /settings. Navigating to MainScreen."));
    }
};

QTEST_MAIN(TestMainQml)
#include "tst_main_qml.moc"
