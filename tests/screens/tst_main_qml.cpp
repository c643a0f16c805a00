// Loads the real application window: no QML warnings, the initial route decides the first page, and only the
// selected tab's page (and its state) exists.
#include "product_fixture.h"
#include "providers/auth_provider.h"
#include "screens/device_list_model.h"
#include "screens/file_list_page.h"
#include "screens/markdown_block_model.h"
#include "screens/product_list_screen.h"
#include "support/auth_fixture.h"
#include "support/console_capture.h"
#include "support/test_server.h"
#include "utils/settings.h"
#include "widgets/ai_device_detail_dialog.h"
#include "widgets/app_setup.h"
#include "widgets/navigator.h"
#include "widgets/url_launcher.h"

#include "utils/wait_for.h"
#include <QBuffer>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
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

    // Items made by repeaters, list views and popups are found through the item tree, not the object tree.
    static QQuickItem* itemNamed(QQuickWindow* window, const QString& name) {
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* from) -> QQuickItem* {
            for (QQuickItem* child : from->childItems()) {
                if (child->objectName() == name)
                    return child;
                if (QQuickItem* found = walk(child))
                    return found;
            }
            return nullptr;
        };
        return walk(window->contentItem());
    }

    // The text items on screen (the chat's blocks are text edits), in item order.
    static QList<QQuickItem*> textEdits(QQuickWindow* window) {
        QList<QQuickItem*> edits;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* from) {
            for (QQuickItem* item : from->childItems()) {
                if (QByteArray(item->metaObject()->className()).startsWith("QQuickTextEdit") && item->isVisible())
                    edits << item;
                walk(item);
            }
        };
        walk(window->contentItem());
        return edits;
    }

    // One event of the chat service's stream carrying `text`.
    static QByteArray sseChunk(const QString& text) {
        const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}},
                                                                   {"finish_reason", QJsonValue()}}}}};
        return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
    }

    // The window on the chat page once it has settled; null when it did not get there.
    QQuickWindow* loadChat() {
        QQuickWindow* window = load("/");
        if (!window)
            return nullptr;
        window->requestActivate();
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        Navigator::instance()->openChat();
        const bool settled =
            QTest::qWaitFor([&] { return find("aiChatScreenState") && !find("rootStack")->property("busy").toBool(); });
        return settled ? window : nullptr;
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

    void iconsComeFromTheFontCompiledIn() {
        QVERIFY(load("/"));
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Velmora\nMaterialIcon { name: \"home\"; size: 24 }",
                          QUrl("qrc:/Velmora/IconProbe.qml"));
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY2(icon, qPrintable(component.errorString()));
        // Drawn from the app's own copy under its own family, never from a system-installed copy of the font.
        const QFont font = icon->property("font").value<QFont>();
        QCOMPARE(font.family(), QStringLiteral("Velmora Icons"));
        QCOMPARE(QFontInfo(font).family(), font.family());
        // The icon's name shapes to one glyph of that font (its ligature), as wide as the icon, not to the word.
        QTextLayout layout(QStringLiteral("home"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), font.family());
        QCOMPARE(runs.first().glyphIndexes().size(), 1);
        QVERIFY(runs.first().glyphIndexes().first() != 0);
        QVERIFY2(icon->property("contentWidth").toReal() <= 24.5,
                 qPrintable(icon->property("contentWidth").toString()));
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
        QTRY_COMPARE(viewer->property("errorMessage").toString(), QStringLiteral("此页面仅限浏览器访问。"));
        QCOMPARE(viewer->property("loading").toBool(), false);
        QCOMPARE(find("viewerError")->property("text").toString(), QStringLiteral("错误: 此页面仅限浏览器访问。"));
    }

    // The archive page with its entries, the options sheet with the QR code, and every dialog of the archive: the
    // rename, folder, loading, error, download progress and image preview dialogs, all without a QML warning.
    void archivePageAndDialogs() {
        using velmora::test::ScriptedResponse;
        velmora::test::AuthFixture fixture;
        fixture.server.on(fixture.path("/login.php"), ScriptedResponse::ok(velmora::test::AuthFixture::session(
                                                          "qml-token-4", "13800000000", "绿源")));
        QJsonArray files{QJsonObject{{"id", 1}, {"name", "现场.png"}, {"access_password", "AB12"}, {"folder", "环评"}},
                         QJsonObject{{"id", 2}, {"name", "报告.pdf"}, {"formattedSize", "2 KB"}}};
        fixture.server.on(
            fixture.path("/list_files.php"),
            ScriptedResponse::ok(QJsonObject{
                {"folders", QJsonArray{QJsonObject{{"name", "环评"}, {"isFolder", true}, {"fileCount", 1}}}},
                {"files", files},
                {"folderHint", "本类别共 2 个文件"}}));
        QImage png(40, 30, QImage::Format_RGB32);
        png.fill(Qt::darkCyan);
        QByteArray pngBytes;
        QBuffer buffer(&pngBytes);
        png.save(&buffer, "PNG");
        ScriptedResponse slow;
        slow.body = pngBytes + QByteArray(100000, '\0');
        slow.chunked = true;
        slow.chunkSize = 1000;
        slow.chunkDelayMs = 20;
        fixture.server.enqueue(fixture.path("/download_file.php"), slow);
        ScriptedResponse image;
        image.body = pngBytes;
        fixture.server.on(fixture.path("/download_file.php"), image);
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("a.ini")),
                                              std::make_unique<CredentialStore>(fixture.service));
        velmora::waitFor(auth->login("13800000000", "pw"));
        QQuickWindow* window = load("/");
        QVERIFY(window);
        Navigator::instance()->openFileList(QStringLiteral("环保手续"),
                                            {QStringLiteral("环评"), QStringLiteral("排污许可")}, true);
        QTRY_VERIFY(find("fileListPageState"));
        QObject* state = find("fileListPageState");
        QTRY_COMPARE(state->property("mainArea").toInt(), int(FileListPageState::Entries));
        QTRY_VERIFY(itemNamed(window, "hintText") && itemNamed(window, "hintText")->isVisible());
        const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        auto shot = [&](const char* name) {
            if (!shots.isEmpty())
                window->grabWindow().save(shots + "/archive_" + name + ".png");
        };
        shot("list");

        // A tap on the image's row opens its sheet with the QR code and the password.
        QQuickItem* imageRow = nullptr;
        QTRY_VERIFY((imageRow = [&]() -> QQuickItem* {
            std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* from) -> QQuickItem* {
                for (QQuickItem* child : from->childItems()) {
                    if (child->objectName() == "fileRow" && child->property("name").toString() == "现场.png")
                        return child;
                    if (QQuickItem* found = walk(child))
                        return found;
                }
                return nullptr;
            };
            return walk(window->contentItem());
        }()));
        QTest::qWait(450); // the entry animation
        QTest::mouseClick(window, Qt::LeftButton, {}, imageRow->mapToScene({40, imageRow->height() / 2}).toPoint());
        QTRY_VERIFY(find("fileOptionsSheet") && find("fileOptionsSheet")->property("opened").toBool());
        QQuickItem* qr = itemNamed(window, "qrCode");
        QVERIFY(qr);
        QVERIFY(qr->property("valid").toBool());
        QCOMPARE(itemNamed(window, "accessPassword")->property("text").toString(), QStringLiteral("AB12"));
        QVERIFY(itemNamed(window, "copyPasswordButton")->isVisible());
        QVERIFY(!itemNamed(window, "noPassword")->isVisible());
        shot("sheet");

        // "移入子文件夹..." offers the other sub-folder.
        QMetaObject::invokeMethod(find("fileOptionsSheet"), "close");
        QMetaObject::invokeMethod(state, "sheetAction", Q_ARG(QString, "moveToSubfolder"));
        QTRY_VERIFY(find("folderSelectionDialog")->property("opened").toBool());
        QCOMPARE(find("folderSelectionDialog")->property("candidates").toStringList(), QStringList{"排污许可"});
        shot("folders");
        QMetaObject::invokeMethod(find("folderSelectionDialog"), "close");

        // The rename dialog for a picked file.
        const QString picked = dir.filePath("报告.终稿.pdf");
        QFile pickedFile(picked);
        QVERIFY(pickedFile.open(QIODevice::WriteOnly));
        pickedFile.write("x");
        pickedFile.close();
        QMetaObject::invokeMethod(state, "filePicked", Q_ARG(QUrl, QUrl::fromLocalFile(picked)), Q_ARG(QString, ""));
        QTRY_VERIFY(find("renameDialog")->property("opened").toBool());
        QCOMPARE(itemNamed(window, "renameField")->property("text").toString(), QStringLiteral("报告.终稿"));
        QCOMPARE(itemNamed(window, "suffixNote")->property("text").toString(),
                 QStringLiteral("后缀 \".pdf\" 将自动保留"));
        shot("rename");
        QMetaObject::invokeMethod(find("renameDialog"), "close");

        // A download shows its progress dialog while it runs; the error dialog reports its cancellation.
        auto* pageState = qobject_cast<FileListPageState*>(state);
        QMetaObject::invokeMethod(state, "openEntry", Q_ARG(int, 2)); // the PDF (the folder comes first)
        QTRY_VERIFY(find("fileOptionsSheet")->property("opened").toBool());
        // Without an access password: the notice, and no copy button.
        QTRY_VERIFY(!itemNamed(window, "copyPasswordButton")->isVisible());
        QVERIFY(itemNamed(window, "noPassword")->isVisible());
        QCOMPARE(itemNamed(window, "qrCode")->width(), 160.0);
        QCOMPARE(itemNamed(window, "qrCode")->property("margin").toReal(), 10.0);
        QMetaObject::invokeMethod(find("fileOptionsSheet"), "close");
        QMetaObject::invokeMethod(state, "sheetAction", Q_ARG(QString, "download"));
        QTRY_VERIFY(find("downloadProgressDialog")->property("opened").toBool());
        // Sent without a Content-Length: the bar stays at its start until the end.
        QTest::qWait(200);
        QCOMPARE(itemNamed(window, "downloadPercent")->property("text").toString(), QStringLiteral("0.0 %"));
        QVERIFY(pageState->downloading());
        shot("download");
        pageState->cancelDownload();
        QTRY_VERIFY(find("operationErrorDialog")->property("opened").toBool());
        QCOMPARE(itemNamed(window, "operationErrorMessage")->property("text").toString(), QStringLiteral("下载已取消"));
        QTRY_VERIFY(!find("downloadProgressDialog")->property("opened").toBool());
        shot("error");
        // Its "确定" closes it.
        QQuickItem* ok = itemNamed(window, "errorOkButton");
        QTest::mouseClick(window, Qt::LeftButton, {}, ok->mapToScene({ok->width() / 2, ok->height() / 2}).toPoint());
        QTRY_VERIFY(!find("operationErrorDialog")->property("opened").toBool());

        // The image preview shows the picture.
        QMetaObject::invokeMethod(state, "openEntry", Q_ARG(int, 1)); // the image
        QTRY_VERIFY(find("fileOptionsSheet")->property("opened").toBool());
        QMetaObject::invokeMethod(find("fileOptionsSheet"), "close");
        QMetaObject::invokeMethod(state, "sheetAction", Q_ARG(QString, "preview"));
        QTRY_VERIFY(find("imagePreviewDialog")->property("opened").toBool());
        QTRY_COMPARE(itemNamed(window, "previewImage")->property("status").toInt(), 1); // Image.Ready
        shot("preview");
        QMetaObject::invokeMethod(find("imagePreviewDialog"), "close");
        QTRY_VERIFY(!find("imagePreviewDialog")->property("opened").toBool());
        QTRY_VERIFY(!find("fileOptionsSheet")->property("visible").toBool());
        Navigator::instance()->back();
        QTRY_COMPARE(find("rootStack")->property("depth").toInt(), 1);
        QTRY_VERIFY(!find("fileListPageState"));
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
                          velmora::test::ScriptedResponse::ok(velmora::test::AuthFixture::session(
                              "qml-token-1", "13800000000", "绿源环保科技有限公司")));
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
        if (!signedIn) {
            // Signed out, the page closes itself and asks the user to sign in.
            QTRY_COMPARE(find("rootStack")->property("depth").toInt(), 1);
            auto snack = [&] {
                QQuickItem* text = itemNamed(window, "snackBarText");
                return text ? text->property("text").toString() : QString();
            };
            QTRY_COMPARE(snack(), QStringLiteral("请先登录以进行维护操作"));
        }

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

    // The device section with chips and a drawn chart, a chip pressed, and the detail dialog with its charts and
    // table: all through the real items, without a QML warning.
    void devicesAndDetailDialog() {
        using velmora::test::ScriptedResponse;
        velmora::test::AuthFixture fixture;
        fixture.server.on(fixture.path("/login.php"), ScriptedResponse::ok(velmora::test::AuthFixture::session(
                                                          "qml-token-3", "13800000000", "绿源")));
        QJsonArray list; // enough chips for two rows
        for (const char* sensor : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"})
            list.append(QJsonObject{{"machine_id", "M"},
                                    {"sensor_id", sensor},
                                    {"name", QStringLiteral("设备%1").arg(sensor)},
                                    {"status", "正常"},
                                    {"latest_time", "2026-12-15 08:30:00"}});
        fixture.server.on(fixture.path("/get_ai_devices.php"), ScriptedResponse::ok(QJsonObject{{"devices", list}}));
        QJsonArray points, records;
        for (int i = 0; i < 24; ++i)
            points.append(QJsonObject{{"time", QStringLiteral("2026-12-15 %1:00:00").arg(i, 2, 10, QLatin1Char('0'))},
                                      {"value", 40 + i % 7}});
        for (int i = 0; i < 7; ++i)
            records.append(
                QJsonObject{{"time", QStringLiteral("2026-12-1%1 08:00:00").arg(i)}, {"state", i % 2 ? "off" : "on"}});
        fixture.server.on(fixture.path("/get_ai_device_details.php"),
                          ScriptedResponse::ok(QJsonObject{{"unit_symbol", "mg/m³"},
                                                           {"averages_1h", points},
                                                           {"averages_24h", points},
                                                           {"on_off_records_14d", records}}));
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("v.ini")),
                                              std::make_unique<CredentialStore>(fixture.service));
        velmora::waitFor(auth->login("13800000000", "pw"));
        QQuickWindow* window = load("/");
        QVERIFY(window);
        auto item = [&](const QString& name) { return itemNamed(window, name); };
        QTRY_VERIFY(item("deviceChart") && item("deviceChart")->isVisible());
        QCOMPARE(item("chartTitle")->property("text").toString(), QStringLiteral("设备A - 24小时运行情况"));
        QVERIFY(!item("deviceChart")->property("chartData").toMap().value("points").toList().isEmpty());

        // The second chip, pressed with the pointer, loads its own chart.
        QQuickItem* second = nullptr;
        QTRY_VERIFY([&] {
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* from) {
                for (QQuickItem* child : from->childItems()) {
                    if (child->property("name").toString() == QStringLiteral("设备B") &&
                        child->property("selected").isValid())
                        second = child;
                    walk(child);
                }
            };
            walk(window->contentItem());
            return second != nullptr;
        }());
        QTest::qWait(400); // the chips' area grows into place

        // Status icons appear at full size; a new status swaps the icon in from nothing.
        QList<QQuickItem*> icons;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* from) {
            for (QQuickItem* child : from->childItems()) {
                if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("StatusIcon")))
                    icons << child;
                collect(child);
            }
        };
        collect(window->contentItem());
        QCOMPARE(icons.size(), 13); // twelve chips and the chart area's status row
        for (QQuickItem* icon : std::as_const(icons))
            QCOMPARE(icon->scale(), 1.0);
        icons.first()->setProperty("status", QStringLiteral("维护中"));
        QVERIFY(icons.first()->scale() < 1.0);
        QTRY_COMPARE(icons.first()->scale(), 1.0);

        // The gap under a chip of the first row (rows lie further apart than chips) is not part of it.
        QVERIFY(second->y() + second->height() < second->parentItem()->height()); // a row below it
        QTest::mouseClick(window, Qt::LeftButton, {},
                          second->mapToScene({second->width() / 2, second->height() - 2}).toPoint());
        QTest::qWait(100);
        QVERIFY(!second->property("selected").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {},
                          second->mapToScene({second->width() / 2, second->height() / 2}).toPoint());
        QTRY_COMPARE(item("chartTitle")->property("text").toString(), QStringLiteral("设备B - 24小时运行情况"));
        QTRY_VERIFY(second->property("selected").toBool());
        // The selected chip keeps its status icon in the status colour; only its name is in the on-primary colour.
        QList<QQuickItem*> secondIcons;
        std::function<void(QQuickItem*)> iconsOf = [&](QQuickItem* from) {
            for (QQuickItem* child : from->childItems()) {
                if (QString::fromLatin1(child->metaObject()->className()).startsWith(QLatin1String("StatusIcon")))
                    secondIcons << child;
                iconsOf(child);
            }
        };
        iconsOf(second);
        QCOMPARE(secondIcons.size(), 1);
        QCOMPARE(secondIcons.first()->property("color").value<QColor>(),
                 DeviceStatusLook::of(QStringLiteral("正常")).iconColor);

        QQuickItem* button = item("deviceDetailsButton");
        QVERIFY(button);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
        QTRY_VERIFY(find("deviceDetailDialogState"));
        QTRY_COMPARE(find("deviceDetailDialogState")->property("content").toInt(),
                     int(AiDeviceDetailDialogState::Loaded));
        QTest::qWait(300);
        QMetaObject::invokeMethod(find("deviceDetailDialog"), "close");
        QTRY_VERIFY(!find("deviceDetailDialogState"));
    }

    // Sizes, colours and spacing of the home tab that review found wrong, read off the real items.
    void homeTabDetails() {
        velmora::test::AuthFixture fixture;
        fixture.server.on(fixture.path("/login.php"),
                          velmora::test::ScriptedResponse::ok(velmora::test::AuthFixture::session(
                              "qml-token-2", "13800000000", "绿源环保科技有限公司")));
        auto slow = velmora::test::ScriptedResponse::error("x");
        slow.delayMs = 3000;
        fixture.server.on(fixture.path("/login_with_code.php"), slow);
        fixture.server.on(fixture.path("/find_account_update.php"), slow);
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("d.ini")),
                                              std::make_unique<CredentialStore>(fixture.service));
        velmora::waitFor(auth->login("13800000000", "pw"));
        QQuickWindow* window = load("/");
        QVERIFY(window);
        window->resize(600, 800);
        QTRY_VERIFY(find("homeScreenState"));
        auto item = [&](const QString& name) { return itemNamed(window, name); };
        // A main button's ring while its request runs: white, 18 px, and gone when the answer is in.
        auto expectWhiteRingWhileBusy = [&](const QString& name) {
            QTRY_VERIFY(item(name) && item(name)->isVisible());
            QCOMPARE(item(name)->width(), 18.0);
            QCOMPARE(item(name)->property("color").value<QColor>(), QColor("white"));
            QTRY_VERIFY(!item(name)->isVisible());
        };
        auto sceneRect = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };

        // One column: 16 between the ledger card and the AI card.
        QTRY_COMPARE(sceneRect(item("aiCard")).top() - sceneRect(item("ledgerCard")).bottom(), 16.0);
        // The avatar is a circle of radius 20.
        QCOMPARE(item("avatar")->width(), 40.0);
        QCOMPARE(item("avatar")->height(), 40.0);

        // The products tab switches between its outlined and filled icon.
        QCOMPARE(item("tabIcon1")->property("name").toString(), QStringLiteral("storefront"));
        QMetaObject::invokeMethod(find("mainScreenState"), "_onItemTapped", Q_ARG(int, 1));
        QTRY_COMPARE(item("tabIcon1")->property("name").toString(), QStringLiteral("store"));
        QMetaObject::invokeMethod(find("mainScreenState"), "_onItemTapped", Q_ARG(int, 0));
        QTRY_VERIFY(find("homeScreenState"));

        // The user sheet puts "退出登录" beside its icon.
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(item("avatar")).center().toPoint());
        QTRY_VERIFY(item("logoutLabel") && find("userSheet")->property("opened").toBool());
        QVERIFY(sceneRect(item("logoutLabel")).left() - sceneRect(item("logoutIcon")).right() <= 16.5);
        QMetaObject::invokeMethod(find("userSheet"), "close");
        QTRY_VERIFY(!find("userSheet")->property("visible").toBool());

        // The maintenance list has dividers between rows, none under the last.
        Navigator::instance()->openMaintenance();
        QTRY_COMPARE(find("categoryList")->property("count").toInt(), 6);
        std::function<void(QQuickItem*, QList<QQuickItem*>&)> collect = [&](QQuickItem* from, QList<QQuickItem*>& out) {
            for (QQuickItem* child : from->childItems()) {
                if (child->objectName() == QLatin1String("rowDivider"))
                    out << child;
                collect(child, out);
            }
        };
        QList<QQuickItem*> dividers;
        QTRY_COMPARE((dividers.clear(), collect(item("categoryList"), dividers), dividers.size()), 6);
        int shown = 0;
        for (QQuickItem* d : dividers)
            shown += d->isVisible() ? 1 : 0;
        QCOMPARE(shown, 5);
        Navigator::instance()->back();

        // The sign-in dialog: the other tab's label grey, and a white 18 px ring in place of the icon while signing in.
        Navigator::instance()->openLoginDialog(false);
        QTRY_VERIFY(find("loginDialogState"));
        QObject* passwordTab = find("passwordTab");
        QCOMPARE(passwordTab->property("checked").toBool(), false);
        QCOMPARE(passwordTab->property("contentItem").value<QObject*>()->property("color").value<QColor>(),
                 QColor("#757575"));
        QObject* login = find("loginDialogState");
        login->setProperty("phone", "13800000000");
        login->setProperty("code", "123456");
        QMetaObject::invokeMethod(login, "_submitLogin");
        expectWhiteRingWhileBusy("loginRing");
        QMetaObject::invokeMethod(find("loginDialog"), "close");
        QTRY_VERIFY(!find("loginDialogState"));

        // The find-account dialog's "确定" ring: white and 18 px.
        Navigator::instance()->openFindAccountDialog();
        QTRY_VERIFY(find("findAccountDialogState"));
        QObject* recovery = find("findAccountDialogState");
        const QStringList values{"LY2024", "139", "123456", "abcdef", "abcdef"};
        const char* names[] = {"authCode", "newPhone", "code", "newPassword", "confirmPassword"};
        for (int i = 0; i < 5; ++i)
            recovery->setProperty(names[i], values[i]);
        // Labels stay above filled fields, so "新密码" and "确认新密码" can be told apart.
        QTest::qWait(50);
        for (const QString& label : {QStringLiteral("新密码"), QStringLiteral("确认新密码")}) {
            bool labelShown = false;
            for (QQuickItem* i : find("findAccountDialog")->findChildren<QQuickItem*>())
                labelShown |= i->property("text").toString() == label && i->isVisible() && i->opacity() > 0;
            QVERIFY2(labelShown, qPrintable(label));
        }
        QMetaObject::invokeMethod(recovery, "_submitFindAccount");
        expectWhiteRingWhileBusy("confirmRing");
        QMetaObject::invokeMethod(find("findAccountDialog"), "close");
        QTRY_VERIFY(!find("findAccountDialogState"));
        engine.reset();
        auth.reset();
        auth = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(dir.filePath("p.ini")),
                                              std::make_unique<CredentialStore>("VELMORA-qml-test"));
    }

    // The products tab with its grid, and the detail dialog with 0, 1 and 3 images, without a QML warning.
    void productsTabAndDetails() {
        velmora::test::TestServer server;

        server.on("/harvane/product_api/get_products.php",
                  velmora::test::ScriptedResponse::json(velmora::test::kImageCounts));
        server.on("/harvane/product_api/get_image.php", velmora::test::pictureResponse());
        Settings settings = Settings::defaults();
        settings.productBaseUrl = server.baseUrl();
        Settings::setCurrent(settings);
        QQuickWindow* window = load("/");
        QVERIFY(window);
        QMetaObject::invokeMethod(find("mainScreenState"), "_onItemTapped", Q_ARG(int, 1));
        QTRY_VERIFY(find("productListScreenState"));
        QTRY_VERIFY(!find("productListScreenState")->property("isLoading").toBool());
        QTRY_COMPARE(
            itemNamed(window, "productGrid") ? itemNamed(window, "productGrid")->property("count").toInt() : -1, 3);
        QTest::qWait(300);
        const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            window->grabWindow().save(shots + "/products.png");
        auto* state = qobject_cast<ProductListScreenState*>(find("productListScreenState"));
        for (int row : {2, 1, 0}) { // 0, 1 and 3 images
            state->_showProductDetailDialog(row);
            QTRY_VERIFY(find("productDetailDialog") && find("productDetailDialog")->property("opened").toBool());
            const bool arrows = itemNamed(window, "nextImage") && itemNamed(window, "nextImage")->isVisible();
            QCOMPARE(arrows, row == 0);
            if (row == 2) {
                // A product with nothing but a name: every section says it has nothing.
                QStringList shown;
                for (QQuickItem* i : find("productDetailDialog")->findChildren<QQuickItem*>())
                    if (i->isVisible())
                        shown << i->property("text").toString();
                for (const char* empty : {"暂无可选型号", "暂无图片或详细介绍", "暂无技术参数", "暂无应用场景说明。"})
                    QVERIFY2(shown.contains(QString::fromUtf8(empty)), empty);
            }
            if (!shots.isEmpty())
                window->grabWindow().save(shots + QStringLiteral("/product_details_%1.png").arg(row));
            QMetaObject::invokeMethod(find("productDetailDialog"), "close");
            QTRY_VERIFY(!find("productDetailDialog"));
        }
        Settings::setCurrent(Settings::defaults());
    }

    // The chat page through its real items: Enter sends, the answer's Markdown is drawn (bold, inline code, a code
    // block, a link that opens), and the stop button shows while an answer streams and ends it.
    void chatPage() {
        test::TestServer chat;
        const QString path = QStringLiteral("/v1/chat/completions");
        test::ScriptedResponse answer{200, {}, {}};
        for (const QString& piece :
             {QStringLiteral("**Bold** and `inline`"), QStringLiteral(" code.\n\n```\nint x = 1;\n```"),
              QStringLiteral("\n\nSee [the site](https://example.com/guide).")})
            answer.body += sseChunk(piece);
        answer.body += "data: [DONE]\n\n";
        answer.chunked = true;
        answer.chunkSize = 25;
        answer.chunkDelayMs = 5;
        chat.enqueue(path, answer);
        test::ScriptedResponse endless{200, {}, {}};
        for (int i = 0; i < 400; ++i)
            endless.body += sseChunk(QStringLiteral("w%1 ").arg(i));
        endless.chunked = true;
        endless.chunkSize = 40;
        endless.chunkDelayMs = 25;
        endless.delayMs = 500; // the head comes late: a while of waiting first
        chat.on(path, endless);
        Settings settings = Settings::defaults();
        settings.chatBaseUrl = chat.baseUrl();
        Settings::setCurrent(settings);
        QList<QUrl> opened;
        UrlLauncher::setOpener([&opened](const QUrl& url) {
            opened << url;
            return true;
        });

        QQuickWindow* window = loadChat();
        QVERIFY(window);
        QObject* state = find("aiChatScreenState");
        auto centre = [](QQuickItem* item) {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };
        auto type = [window](const char* text) {
            for (const char* c = text; *c; ++c)
                QTest::keyClick(window, *c);
        };
        auto* input = qobject_cast<QQuickItem*>(find("chatInput"));
        auto* send = qobject_cast<QQuickItem*>(find("sendButton"));
        QVERIFY(input && send);
        QVERIFY(!send->isEnabled());

        QTest::mouseClick(window, Qt::LeftButton, {}, centre(input));
        QTRY_VERIFY(input->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return); // nothing to send
        QCOMPARE(chat.requests().size(), 0);
        type("hello");
        QTRY_VERIFY(send->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(chat.requests().size(), 1);
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(!input->hasActiveFocus());
        QTRY_VERIFY(state->property("currentAiMessageId").toString().isEmpty());

        // The answer's blocks, as drawn.
        QList<QQuickItem*> edits;
        QTRY_VERIFY([&] {
            edits = textEdits(window);
            return edits.size() >= 4; // question, prose, code, link paragraph
        }());
        auto editWith = [&](const QString& fragment) -> QQuickItem* {
            for (QQuickItem* edit : edits)
                if (edit->property("text").toString().contains(fragment))
                    return edit;
            return nullptr;
        };
        QQuickItem* prose = editWith(QStringLiteral("Bold"));
        QVERIFY(prose);
        QVERIFY(prose->property("text").toString().contains("font-size:14px"));
        QVERIFY(prose->property("selectByMouse").toBool());
        QQuickItem* code = editWith(QStringLiteral("int x = 1;"));
        QVERIFY(code);
        QCOMPARE(code->property("text").toString(), QStringLiteral("int x = 1;"));
        QCOMPARE(code->property("font").value<QFont>().family(), MarkdownBlockModel::codeFontFamily());
        QVERIFY(code->parentItem()->property("border").value<QObject*>()->property("width").toInt() == 1);
        QQuickItem* link = editWith(QStringLiteral("https://example.com/guide"));
        QVERIFY(link);
        QMetaObject::invokeMethod(link, "linkActivated", Q_ARG(QString, QStringLiteral("https://example.com/guide")));
        if (const QString shots = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
            QTest::qWait(400); // the bubble's growth
            window->grabWindow().save(shots + "/chat_answer.png");
        }
        QCOMPARE(opened, QList<QUrl>{QUrl("https://example.com/guide")});

        // The send button, then the stop button while the answer streams.
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(input));
        type("more");
        QTRY_VERIFY(send->isEnabled());
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(send));
        QTRY_COMPARE(chat.requests().size(), 2);
        auto* stop = qobject_cast<QQuickItem*>(find("stopButton"));
        QVERIFY(stop);
        // Waiting: the thinking indicator, no stop button; the first piece of the body brings the button.
        QVERIFY(state->property("isWaiting").toBool());
        QVERIFY(!stop->isVisible());
        QTRY_VERIFY(stop->isVisible());
        QVERIFY(!send->isEnabled());
        QTRY_VERIFY(state->property("hasVisibleContent").toBool());
        QTRY_VERIFY(!find("rootStack")->property("busy").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(stop));
        QTRY_VERIFY(!stop->isVisible());
        QVERIFY(!state->property("isStreaming").toBool());
        QVERIFY(state->property("currentAiMessageId").toString().isEmpty());
        QVERIFY(console->contains(QStringLiteral("Stream done.")) == false);

        // Leaving mid-answer.
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(input));
        type("again");
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(stop->isVisible());
        const qsizetype linesBefore = console->lines.size();
        Navigator::instance()->back();
        QTRY_VERIFY(!find("aiChatScreenState"));
        QTest::qWait(300);
        QCOMPARE(console->lines.mid(linesBefore), QStringList());
        Settings::setCurrent(Settings::defaults());
        UrlLauncher::setOpener([](const QUrl&) { return true; });
    }

    // A long answer draws only the blocks near the viewport; a block scrolled away keeps its size, so the list
    // does not jump, and is drawn again when it comes back.
    void longAnswerDrawsWhatIsNearTheViewport() {
        test::TestServer chat;
        QByteArray body;
        QString answer;
        for (int i = 1; i <= 120; ++i)
            answer += QStringLiteral("Paragraph %1 of the answer, long enough to wrap onto a second line in the "
                                     "bubble.\n\n```\ncode %1\n```\n\n")
                          .arg(i);
        body = sseChunk(answer) + "data: [DONE]\n\n";
        chat.enqueue(QStringLiteral("/v1/chat/completions"), test::ScriptedResponse{200, {}, body});
        Settings settings = Settings::defaults();
        settings.chatBaseUrl = chat.baseUrl();
        Settings::setCurrent(settings);

        QQuickWindow* window = loadChat();
        QVERIFY(window);
        auto* input = qobject_cast<QQuickItem*>(find("chatInput"));
        auto* list = qobject_cast<QQuickItem*>(find("chatMessageList"));
        QVERIFY(input && list);
        input->forceActiveFocus();
        for (const char* c = "long"; *c; ++c)
            QTest::keyClick(window, *c);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(find("aiChatScreenState")->property("currentAiMessageId").toString().isEmpty());

        auto drawn = [&](const QString& fragment) {
            for (QQuickItem* edit : textEdits(window))
                if (edit->property("text").toString().contains(fragment))
                    return true;
            return false;
        };
        // The newest text is at the bottom, on screen; the answer's opening is far above and not drawn.
        QTRY_VERIFY(drawn(QStringLiteral("code 120")));
        QTRY_VERIFY(!drawn(QStringLiteral("Paragraph 1 of")));
        QVERIFY2(textEdits(window).size() < 120, qPrintable(QString::number(textEdits(window).size())));
        QTest::qWait(400); // the bubble's growth
        // Every one of the 240 blocks is at least a line high, drawn or not.
        const qreal height = list->property("contentHeight").toReal();
        QVERIFY2(height > 240 * 20, qPrintable(QString::number(height)));

        // To the top: the opening is drawn, the end released (all but the last two blocks, which may still grow), and
        // every block keeps its size.
        for (int step = 0; step < 200 && !drawn(QStringLiteral("Paragraph 1 of")); ++step) {
            QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, 4000));
            QTest::qWait(50);
        }
        QTRY_VERIFY(drawn(QStringLiteral("Paragraph 1 of")));
        QTRY_VERIFY(!drawn(QStringLiteral("Paragraph 118 of")));
        QCOMPARE(list->property("contentHeight").toReal(), height);
        Settings::setCurrent(Settings::defaults());
    }

    void unknownRouteOpensMainScreen() {
        QVERIFY(load("/settings"));
        QVERIFY(find("mainScreen"));
        QVERIFY(console->contains("Unknown route encountered: /settings. Navigating to MainScreen."));
    }
};

QTEST_MAIN(TestMainQml)
#include "tst_main_qml.moc"
