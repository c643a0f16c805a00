// With no credential store, secrets stay in memory for the run: the session works, one line says it will not be
// remembered, and nothing secret reaches the preference file.
#include "support/auth_fixture.h"
#include "utils/wait_for.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::test;

class TestAuthProviderNoStore : public QObject {
    Q_OBJECT
  private slots:
    void sessionLivesInMemoryOnly() {
        auto f = std::make_unique<AuthFixture>();
        f->setPref(AuthProvider::kSessionToken, "plain-token-888");
        f->server.on(f->path("/get_user_info.php"), ScriptedResponse::json("{}", 401));
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("memory-token-123", "138", "绿源")));
        auto& auth = f->provider();
        velmora::waitFor(auth.tryAutoLogin());
        QVERIFY(!auth.credentials().isPersistent());
        // The token found in the clear was moved out of the preference file (into memory) and still used.
        QVERIFY(!f->pref(AuthProvider::kSessionToken));
        QCOMPARE(f->server.requests().value(0).header("authorization"), QByteArray("Bearer plain-token-888"));

        velmora::waitFor(auth.login("138", "memory-pass"));
        QVERIFY(auth.isAuthenticated());
        QCOMPARE(auth.token(), std::optional<QString>("memory-token-123"));

        int notices = 0;
        for (const QString& line : f->console.lines) {
            notices += line.startsWith("CredentialStore: No credential store available") ? 1 : 0;
            QVERIFY(!line.contains("memory-token-123") && !line.contains("memory-pass") &&
                    !line.contains("plain-token-888"));
        }
        QCOMPARE(notices, 1);
        QFile prefs(f->prefsPath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray raw = prefs.readAll();
        QVERIFY(raw.contains("user_phonenum"));
        QVERIFY(!raw.contains("memory-token-123"));
        QVERIFY(!raw.contains("memory-pass"));
        QVERIFY(!raw.contains("plain-token-888"));
    }
};

QTEST_GUILESS_MAIN(TestAuthProviderNoStore)
#include "tst_auth_provider_no_store.moc"
