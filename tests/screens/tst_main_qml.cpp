// Loads the real application window: no QML warnings, the initial route decides the first page, and only the
// selected tab's page (and its state) exists.
#include "providers/auth_provider.h"
#include "support/auth_fixture.h"
#include "support/console_capture.h"
#include "widgets/url_launcher.h"
#include "widgets/app_setup.h"
#include "widgets/navigator.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>
#include "utils/wait_for.h"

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
        // Links and the download page are never handed to a real browser from a test.
        UrlLauncher::setOpener([](const QUrl&) { return true; });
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
        // The home screen starts its own work (the update check) once the first frame is on screen.
        QTRY_VERIFY(find("homeScreenState")->property("updateCheckStarted").toBool());
        // The logo asset is shown (the business icon stands in only when it cannot be read).
        QVERIFY(find("logo")->property("ready").toBool());
        find("logo")->setProperty("source", ":/assets/missing.gif");
        QVERIFY(!find("logo")->property("ready").toBool());
    }

    void tabsKeepOnlyTheVisiblePage() {
        QVERIFY(load("/"));
        auto* state = find("mainScreenState");
        QVERIFY(state);
        QPointer<QObject> firstHome = find("homeScreenState");
        QVERIFY(firstHome);
        QVERIFY(!find("productListScreenState"));

        QMetaObject::invokeMethod(state, "_onItemTapped", Q_ARG(int, 1));
        QTRY_VERIFY(firstHome.isNull());
        QVERIFY(find("productListScreenState"));

        // Tapping the selected tab changes nothing.
        QPointer<QObject> products = find("productListScreenState");
        QMetaObject::invokeMethod(state, "_onItemTapped", Q_ARG(int, 1));
        QCoreApplication::processEvents();
        QVERIFY(!products.isNull());

        QMetaObject::invokeMethod(state, "_onItemTapped", Q_ARG(int, 0));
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

    // Every screen and dialog of the home tab at a wide and a narrow window, signed out and signed in, with no
    // QML warning. With VELMORA_SCREENSHOT_DIR set, each is also saved as a PNG for review.
    void screensAndDialogs_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("1280 signed out") << 1280 << false;
        QTest::newRow("600 signed out") << 600 << false;
        QTest::newRow("1280 signed in") << 1280 << true;
        QTest::newRow("600 signed in") << 600 << true;
    }
    void screensAndDialogs() {
        QFETCH(int, width);
        QFETCH(bool, signedIn);
        velmora::test::AuthFixture fixture;
        fixture.server.on(fixture.path("/login.php"),
                          velmora::test::ScriptedResponse::ok(
                              velmora::test::AuthFixture::session("qml-token-1", "13800000000", "绿源环保科技有限公司")));
        fixture.server.on(fixture.path("/logout.php"), velmora::test::ScriptedResponse::ok(QJsonValue()));
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("s.ini")),
                                              std::make_unique<CredentialStore>(fixture.service));
        if (signedIn)
            velmora::waitFor(auth->login("13800000000", "pw"));
        QQuickWindow* window = load("/");
        QVERIFY(window);
        window->resize(width, 800);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
        auto settle = [&](const QString& name) {
            QTest::qWait(400);
            const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                window->grabWindow().save(shots + "/" + name + "_" + tag + ".png");
        };
        QTRY_VERIFY(find("homeScreenState"));
        QCOMPARE(find("homeScreenState")->property("signedIn").toBool(), signedIn);
        settle("home");

        Navigator::instance()->openLoginDialog(false);
        QTRY_VERIFY(find("loginDialogState"));
        settle("login_dialog");
        QMetaObject::invokeMethod(find("loginDialog"), "close");
        QTRY_VERIFY(!find("loginDialogState"));

        Navigator::instance()->openFindAccountDialog();
        QTRY_VERIFY(find("findAccountDialogState"));
        settle("find_account_dialog");
        QMetaObject::invokeMethod(find("findAccountDialog"), "close");
        QTRY_VERIFY(!find("findAccountDialogState"));

        Navigator::instance()->openMaintenance();
        QTRY_VERIFY(find("maintenancePageState"));
        settle("maintenance");

        Navigator::instance()->openUpdateDialog(QStringLiteral("修复问题\n提升性能"));
        QTRY_VERIFY(find("mandatoryUpdateDialog"));
        QObject* updateDialog = find("mandatoryUpdateDialog");
        QTRY_VERIFY(updateDialog->property("opened").toBool());
        QCOMPARE(find("updateText")->property("text").toString(), QStringLiteral("修复问题\n提升性能"));
        settle("update_dialog");
        // Neither Escape nor the back keys close it or leave the page below it.
        const int depth = find("rootStack")->property("depth").toInt();
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
        QTest::qWait(50);
        QVERIFY(updateDialog->property("opened").toBool());
        QCOMPARE(find("rootStack")->property("depth").toInt(), depth);
        engine.reset();
        auth.reset();
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("p.ini")),
                                              std::make_unique<CredentialStore>("VELMORA-qml-test"));
    }

    // The window handles the navigator's requests: a pushed page is left again by Alt+Left, Escape or its back
    // arrow, and the first page is never left.
    void navigatorPushesAndBackKeysLeave() {
        QQuickWindow* window = load("/");
        QVERIFY(window);
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window)); // shortcuts act in the active window only
        QObject* stack = find("rootStack");
        const auto backKeys = std::vector<std::function<void()>>{
            [&] { QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier); },
            [&] { QTest::keyClick(window, Qt::Key_Escape); },
            [&] { Navigator::instance()->back(); },
        };
        for (const auto& goBack : backKeys) {
            Navigator::instance()->openFileList(QStringLiteral("运维记录"), {QStringLiteral("维护维修记录")}, true);
            QTRY_COMPARE(stack->property("depth").toInt(), 2);
            QCOMPARE(find("fileListTitle")->property("text").toString(), QStringLiteral("运维记录"));
            QTRY_VERIFY(!stack->property("busy").toBool());
            goBack();
            QTRY_COMPARE(stack->property("depth").toInt(), 1);
            QTRY_VERIFY(!stack->property("busy").toBool());
        }
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::qWait(50);
        QCOMPARE(stack->property("depth").toInt(), 1);
        QVERIFY(find("mainScreen"));
    }

    void unknownRouteOpensMainScreen() {
        QVERIFY(load("/settings"));
        QVERIFY(find("mainScreen"));
        QVERIFY(console->contains("Unknown route encountered: /settings. Navigating to MainScreen."));
    }
};

QTEST_MAIN(TestMainQml)
#include "tst_main_qml.moc"
