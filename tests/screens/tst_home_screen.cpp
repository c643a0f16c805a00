// The home screen's state: header texts per session state, layout rules, gated actions and links.
#include "screens/home_screen.h"
#include "screens/maintenance_category_list_page.h"
#include "services/http_client.h"
#include "support/auth_fixture.h"
#include "widgets/mandatory_update_dialog.h"
#include "widgets/navigator.h"
#include "widgets/url_launcher.h"

#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Checks the state objects behind the home screen, the maintenance page and the update dialog
// without creating a window, by calling their methods and reading their properties and signals.
// Each test, and each row of a data-driven one, gets a fresh fixture whose scripted server answers
// the requests, so a reply has to be registered before the call that needs it. Navigation is
// observed through spies on the shared Navigator, and links through an opener that records URLs
// instead of starting a browser. The account starts signed out, and tests that need a session call
// the sign-in helper first.
class TestHomeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;
    // URLs handed to the opener that init() installs, in call order; cleared before each test so
    // that counts start at zero.
    QList<QUrl> opened;

    // Leaves the provider authenticated against the scripted server. A failed check in here
    // returns from this helper alone: the test is marked as failed, but its caller runs on.
    void signIn() {
        // The last session argument is the name that the header and the user sheet are later
        // expected to show.
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-1234", "13800000000", "绿源环保")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
        QVERIFY(f->provider().isAuthenticated());
    }

  private slots:
    // Qt Test calls this before every test function and every data row. The opener is static, so
    // installing it again also undoes the replacement made by downloadPageFailure().
    void init() {
        f = std::make_unique<AuthFixture>();
        opened.clear();
        UrlLauncher::setOpener([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    // Runs after the test function has returned, so local states that hold a plain pointer to the
    // provider are destroyed before the provider is.
    void cleanup() { f.reset(); }

    // Header text, error line, avatar and sheet for each session state.
    void header_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("statusError");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("ring");
        QTest::addColumn<QString>("sheetName");
        // Matches no branch in header(), so it covers the provider just as the fixture creates it,
        // before any login.
        QTest::newRow("unknown") << "unknown"
                                 << "未登录"
                                 << "" << false << false << "用户";
        QTest::newRow("authenticating") << "authenticating"
                                        << "正在登录..."
                                        << "" << false << true << "用户";
        QTest::newRow("signed in") << "signed in"
                                   << "绿源环保"
                                   << "" << true << false << "绿源环保";
        // The server's message goes to the error line, while the main text stays the same as when
        // signed out.
        QTest::newRow("sign-in failed") << "error"
                                        << "未登录"
                                        << "密码错误" << false << false << "用户";
        // Shows that the Authenticated status alone is not enough: the provider reports it here,
        // yet the header has to look signed out.
        QTest::newRow("authenticated without token") << "no token"
                                                     << "未登录"
                                                     << "" << false << false << "用户";
        QTest::newRow("signed out") << "signed out"
                                    << "未登录"
                                    << "" << false << false << "用户";
    }
    void header() {
        QFETCH(QString, situation);
        QFETCH(QString, statusText);
        QFETCH(QString, statusError);
        QFETCH(bool, signedIn);
        QFETCH(bool, ring);
        QFETCH(QString, sheetName);
        HomeScreenState state;
        // The state is attached before the situation is set up, so its getters have to follow
        // changes the provider makes afterwards.
        state.setAuth(&f->provider());
        if (situation == "authenticating") {
            auto slow = ScriptedResponse::error("x");
            // Keeps the login pending while the comparisons below run; an immediate answer could
            // end the Authenticating state too early.
            slow.delayMs = 300;
            f->server.on(f->path("/login.php"), slow);
            // Not waited for, unlike the other logins. The status is compared straight afterwards,
            // so login() has to set it before it returns.
            f->provider().login("138", "pw");
            QCOMPARE(f->provider().status(), AuthStatus::Authenticating);
        } else if (situation == "signed in") {
            signIn();
        } else if (situation == "error") {
            f->server.on(f->path("/login.php"), ScriptedResponse::error("密码错误"));
            velmora::waitFor(f->provider().login("138", "pw"));
        } else if (situation == "no token") {
            signIn();
            // A refused user-info request after a good login produces the mixed case: status still
            // Authenticated, signedIn() false.
            f->server.on(f->path("/get_user_info.php"), ScriptedResponse::error("服务维护中"));
            velmora::waitFor(f->provider().fetchUserInfo());
            QCOMPARE(f->provider().status(), AuthStatus::Authenticated);
        } else if (situation == "signed out") {
            signIn();
            f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
            velmora::waitFor(f->provider().logout());
        }
        QCOMPARE(state.statusText(), statusText);
        QCOMPARE(state.statusError(), statusError);
        QCOMPARE(state.signedIn(), signedIn);
        QCOMPARE(state.authenticating(), ring);
        QCOMPARE(state.sheetName(), sheetName);
        QCOMPARE(state.expertSubtitle(), signedIn ? QStringLiteral("点击开始对话") : QStringLiteral("请先登录"));
        state.deviceState()->start();
        // Read directly after start() with no event loop in between, so the sign-in hint has to be
        // set synchronously.
        QCOMPARE(state.deviceState()->deviceMessage(), signedIn ? QString() : QStringLiteral("请先登录以查看设备"));
        // Lets the delayed answer of the "authenticating" row arrive before cleanup() destroys the
        // fixture; the other rows pass at once.
        QTRY_VERIFY(f->provider().status() != AuthStatus::Authenticating);
    }

    // The breakpoint is inclusive: 720 gives two columns and tiles up to 200 wide, 719 gives one
    // column and 185.
    void layoutRules() {
        QVERIFY(HomeScreenState::isTwoColumn(720));
        QVERIFY(!HomeScreenState::isTwoColumn(719));
        QCOMPARE(HomeScreenState::tileMaxWidth(720), 200);
        QCOMPARE(HomeScreenState::tileMaxWidth(719), 185);
    }

    // One state object is used signed out and then signed in, so the gate has to be evaluated on
    // each call and not remembered from setAuth().
    void categoriesOpenOnlyWhenSignedIn() {
        HomeScreenState state;
        state.setAuth(&f->provider());
        QSignalSpy files(Navigator::instance(), &Navigator::fileListRequested);
        QSignalSpy maintenance(Navigator::instance(), &Navigator::maintenanceRequested);
        QSignalSpy chat(Navigator::instance(), &Navigator::chatRequested);
        QSignalSpy login(Navigator::instance(), &Navigator::loginDialogRequested);
        state._showFileListViewFromGrid("运维记录");
        state._navigateToMaintenanceList();
        state._openChat();
        QCOMPARE(files.size(), 0);
        QCOMPARE(maintenance.size(), 0);
        QCOMPARE(chat.size(), 0);
        // Signed out, the avatar asks for the sign-in dialog that a tap outside does not close.
        QSignalSpy sheet(&state, &HomeScreenState::userSheetRequested);
        state._onAvatarTapped();
        QCOMPARE(login.size(), 1);
        QCOMPARE(login[0][0].toBool(), false);
        QCOMPARE(sheet.size(), 0);

        signIn();
        state._showFileListViewFromGrid("运维记录");
        state._showFileListViewFromGrid("安全职卫");
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0][0].toString(), QStringLiteral("运维记录"));
        QCOMPARE(files[0][1].toStringList(), (QStringList{"治理设施运行记录", "维护维修记录"}));
        // The grid sends false as the third argument; the same category opened from the
        // maintenance page sends true.
        QCOMPARE(files[0][2].toBool(), false);
        // A category without sub-folders sends an empty list, and the request is still made.
        QCOMPARE(files[1][1].toStringList(), QStringList{});
        state._navigateToMaintenanceList();
        QCOMPARE(maintenance.size(), 1);
        state._openChat();
        QCOMPARE(chat.size(), 1);
        // Signed in, the avatar opens the user sheet instead.
        state._onAvatarTapped();
        QCOMPARE(sheet.size(), 1);
        // Still the one request from the signed-out tap, so the second tap did not also ask for
        // the dialog.
        QCOMPARE(login.size(), 1);
    }

    void maintenancePage() {
        signIn();
        MaintenanceCategoryListPageState page;
        page.setAuth(&f->provider());
        QSignalSpy files(Navigator::instance(), &Navigator::fileListRequested);
        QStringList titles;
        for (const QVariant& c : page.categories())
            titles << c.toMap().value("title").toString();
        QCOMPARE(titles,
                 (QStringList{"环保手续", "运维记录", "安全职卫", "治理工程档案", "环境检测报告", "各类上报表单"}));
        // The argument is an index into categories(): 1 is "运维记录" with two sub-folders, 4 is
        // "环境检测报告" with none.
        page.openCategory(1);
        page.openCategory(4);
        QCOMPARE(files[0][1].toStringList(), (QStringList{"治理设施运行记录", "维护维修记录"}));
        QCOMPARE(files[0][2].toBool(), true);
        QCOMPARE(files[1][1].toStringList(), QStringList{});
    }

    void maintenancePageSignedOut() {
        MaintenanceCategoryListPageState page;
        page.setAuth(&f->provider());
        QSignalSpy close(&page, &MaintenanceCategoryListPageState::closeRequested);
        QSignalSpy snacks(&page, &MaintenanceCategoryListPageState::snackBar);
        QVERIFY(!page.signedIn());
        page.leaveWhenSignedOut(false);
        QCOMPARE(close.size(), 0);
        page.leaveWhenSignedOut(true);
        QCOMPARE(close.size(), 1);
        // Two calls give two messages in total, but only the call with true asked the page to
        // close.
        QCOMPARE(snacks.size(), 2);
        QCOMPARE(snacks[0][0].toString(), QStringLiteral("请先登录以进行维护操作"));
        QCOMPARE(snacks[0][1].toInt(), 2000);
        // The sign-in is read once: signing in later does not change the page.
        signIn();
        QVERIFY(!page.signedIn());
    }

    void links_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://www.example.gov.cn/wjk/" << true;
        QTest::newRow("http with port") << "http://laws.example:8080/#/home" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("custom scheme") << "velmora-update://install" << false;
        // The scheme is allowed, but three slashes leave the host empty, and that alone has to be
        // enough to refuse the link.
        QTest::newRow("no host") << "https:///x" << false;
    }
    // A link either reaches the opener or produces one message, not both. The opener from init()
    // reports success, so a message here means the URL was refused before it was called.
    void links() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        HomeScreenState state;
        QSignalSpy snacks(&state, &HomeScreenState::snackBar);
        state._launchURL(url);
        QCOMPARE(opened.size(), opens ? 1 : 0);
        QCOMPARE(snacks.size(), opens ? 0 : 1);
        if (!opens)
            QCOMPARE(snacks[0][0].toString(), QStringLiteral("无法打开链接: ") + url);
    }

    void toolLinksUseSettings() {
        Settings s = Settings::defaults();
        s.toolCentralBaseUrl = "https://central.example/";
        s.toolProvinceLawBaseUrl = "http://law.example:8080";
        Settings::setCurrent(s);
        HomeScreenState state;
        const QVariantList tools = state.tools();
        QCOMPARE(tools.size(), 5);
        QCOMPARE(tools[0].toMap().value("url").toString(), QStringLiteral("https://central.example/wjk/"));
        QCOMPARE(tools[2].toMap().value("url").toString(), QStringLiteral("https://central.example/ywgz/fgbz/"));
        QCOMPARE(tools[4].toMap().value("url").toString(), QStringLiteral("http://law.example:8080/#/home"));
        state._launchURL(tools[4].toMap().value("url").toString());
        QCOMPARE(opened.value(0), QUrl("http://law.example:8080/#/home"));
    }

    void downloadPageFailure() {
        // Reports every launch as failed, which drives the error path.
        UrlLauncher::setOpener([](const QUrl&) { return false; });
        Settings s = Settings::defaults();
        s.appDownloadUrl = "https://download.example/velmora";
        Settings::setCurrent(s);
        MandatoryUpdateDialogState state;
        QSignalSpy snacks(&state, &MandatoryUpdateDialogState::snackBar);
        ConsoleCapture console;
        state.openDownloadPage();
        // Comparing the whole list also proves that nothing else was logged. The console and the
        // message share the error text and differ in their prefix.
        QCOMPARE(console.lines, QStringList{"Failed to launch URL: Could not launch https://download.example/velmora"});
        QCOMPARE(snacks[0][0].toString(),
                 QStringLiteral("无法打开更新链接: Could not launch https://download.example/velmora"));
    }

    // The update check runs once per home screen state and asks for the dialog only while the state exists.
    void updateCheckPerState() {
        Settings s = Settings::defaults();
        s.updateBaseUrl = f->server.baseUrl();
        Settings::setCurrent(s);
        ScriptedResponse version;
        version.body = "47";
        f->server.on("/updateinfo.php", version);
        // Copied from the version reply, body included, which is why the dialog's text is expected
        // to be "47" as well.
        ScriptedResponse text = version;
        text.delayMs = 200; // still on its way when the leaving state below is deleted
        f->server.on("/updateinfotext.php", text);
        // The spy is on the navigator, which outlives every state, so a dialog asked for by a state that is gone
        // would be seen.
        QSignalSpy update(Navigator::instance(), &Navigator::updateDialogRequested);
        {
            HomeScreenState state;
            state.start();
            QVERIFY(state.updateCheckStarted());
            // A repeated start has to send nothing; an extra check would upset the request count
            // awaited below.
            state.start();
            QTRY_COMPARE(update.size(), 1);
            QCOMPARE(update[0][0].toString(), QStringLiteral("47"));
        }
        auto* leaving = new HomeScreenState;
        leaving->start();
        // Two requests from the first state and two from this one. Once the fourth is in, the text
        // request has reached the server and its delayed answer is still outstanding at the
        // delete.
        QTRY_COMPARE(f->server.requests().size(), 4);
        delete leaving;
        QTest::qWait(1200); // the text answer (200 ms late) has long arrived

        // The one request counted is from the first state; the deleted one added none.
        QCOMPARE(update.size(), 1);
    }

    void pullToRefreshReloadsUser() {
        signIn();
        // Same phone number but another enterprise name, so the header can show the new name only
        // if the user was really reloaded.
        f->server.on(f->path("/get_user_info.php"),
                     ScriptedResponse::ok(QJsonObject{
                         {"userInfo", QJsonObject{{"phonenum", "13800000000"}, {"enterprise", "新名称"}}}}));
        HomeScreenState state;
        state.setAuth(&f->provider());
        QSignalSpy done(&state, &HomeScreenState::refreshFinished);
        state.refresh();
        QTRY_COMPARE(done.size(), 1);
        // Not retried, so the new name has to be in place by the time refreshFinished is seen.
        QCOMPARE(state.statusText(), QStringLiteral("新名称"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The class is declared in a .cpp file, so
// its moc output has to be included below.
QTEST_GUILESS_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
