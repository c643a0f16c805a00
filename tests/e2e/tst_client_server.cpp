// The client's session manager against the real companion service, so the two sides cannot drift apart.
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "support/server_fixture.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <QTemporaryDir>
#include <QtTest>
#include <QUuid>

using namespace velmora;
using namespace velmora::test;

// Qt Test calls init before and cleanup after each test slot, so each one gets its own server and
// provider. The preferences folder lives as long as the test object and is shared between them.
class TestClientServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> server;
    std::unique_ptr<AuthProvider> auth;
    QTemporaryDir prefs;
    QString service;

    // A second call within one test opens the same preferences file and credential service, so the
    // new provider finds what the earlier one stored, as after a restart.
    std::unique_ptr<AuthProvider> makeProvider() {
        return std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(prefs.filePath("p.ini")),
                                              std::make_unique<CredentialStore>(service));
    }

  private slots:
    void init() {
        server = std::make_unique<ServerFixture>();
        server->store->accounts.addEnterprise("绿源环保", "LYHB-AUTH-CDEF-2345");
        server->store->accounts.addUser(std::string("LYHB-AUTH-CDEF-2345"), "13800000000", "pass word 1", true);
        Settings s = Settings::defaults();
        s.accountBaseUrl = server->baseUrl();
        Settings::setCurrent(s);
        // A random service name keeps credentials left by another test or run from being found
        // here.
        service = "VELMORA-e2e-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auth = makeProvider();
    }
    void cleanup() {
        // Logging out needs a running service, so the provider is finished with before the server
        // goes.
        if (auth->isAuthenticated())
            velmora::waitFor(auth->logout());
        auth.reset();
        server.reset();
    }

    void passwordSignInRefreshAndLogout() {
        // The account name here is the company's authorisation code; other tests sign in with the
        // phone number, and the service takes both.
        velmora::waitFor(auth->login("LYHB-AUTH-CDEF-2345", "pass word 1"));
        QCOMPARE(auth->status(), AuthStatus::Authenticated);
        QCOMPARE(auth->displayName(), QStringLiteral("绿源环保"));
        QCOMPARE(auth->phonenum(), QStringLiteral("13800000000"));
        const QString first = *auth->token();

        velmora::waitFor(auth->fetchUserInfo());
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->error());

        QVERIFY(velmora::waitFor(auth->triggerRefreshSession()));
        const QString second = *auth->token();
        QVERIFY(second != first);

        // A separate ApiService carries the renewed token, so the service itself confirms it, not
        // the provider's own state.
        QVERIFY(velmora::waitFor(ApiService(second).getUserInfo()).contains("userInfo"));

        velmora::waitFor(auth->logout());
        QCOMPARE(auth->status(), AuthStatus::Unauthenticated);
        // waitFor passes on the call's exception. Only an AuthException counts as proof that the
        // token has ended; another failure, such as a lost connection, is not mistaken for it.
        bool revoked = false;
        try {
            velmora::waitFor(ApiService(second).getUserInfo());
        } catch (const AuthException&) {
            revoked = true;
        }
        QVERIFY(revoked);
    }

    void wrongPasswordShowsServiceMessage() {
        velmora::waitFor(auth->login("13800000000", "nope"));
        QCOMPARE(auth->status(), AuthStatus::Error);
        QCOMPARE(auth->error(), std::optional<QString>("账号或密码错误"));
    }

    void codeSignIn() {
        velmora::waitFor(auth->sendVerificationCode("13800000000"));
        // The fixture records each code it sends by phone number, which takes the place of reading
        // a text message.
        const QString code = QString::fromStdString(server->sent["13800000000"]);
        velmora::waitFor(auth->loginWithCode("13800000000", code));
        QVERIFY(auth->isAuthenticated());
        // A session obtained by code is not renewed silently.
        QVERIFY(!velmora::waitFor(auth->triggerRefreshSession()));
        // The refused renewal also ends the session that was still in use.
        QCOMPARE(auth->status(), AuthStatus::Unauthenticated);
    }

    void recoveryThenSignIn() {
        velmora::waitFor(auth->sendVerificationCode("13700000000"));
        // init did not register this phone number. Recovery with the company's code makes it
        // usable with the new password, and the company name below shows that it reached the same
        // account.
        velmora::waitFor(auth->findAccountAndUpdate("LYHB-AUTH-CDEF-2345", "13700000000",
                                                    QString::fromStdString(server->sent["13700000000"]), "new secret"));
        velmora::waitFor(auth->login("13700000000", "new secret"));
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->displayName(), QStringLiteral("绿源环保"));
    }

    void expiredSessionRenewsAtStart() {
        velmora::waitFor(auth->login("13800000000", "pass word 1"));
        // Moves the service's clock on by 31 days, 2,678,400 seconds, without waiting. There is no
        // logout, so the stored token and password remain for the next provider.
        server->clock += 31 * 24 * 3600;
        const QString expired = *auth->token();
        // A new run: the stored token has expired; the remembered password renews it silently.
        auth = makeProvider();
        velmora::waitFor(auth->tryAutoLogin());
        QVERIFY(auth->isAuthenticated());
        QVERIFY(*auth->token() != expired);
        QCOMPARE(auth->displayName(), QStringLiteral("绿源环保"));
    }
};

QTEST_GUILESS_MAIN(TestClientServer)
#include "tst_client_server.moc"
