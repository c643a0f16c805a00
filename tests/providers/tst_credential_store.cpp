// The credential store's contract, against the platform's own store (the test session's keyring; Credential
// Manager on Windows): what is written is read back by the next run, overwritten and deleted; reading or deleting
// what is not there is no failure. With VELMORA_TEST_NO_STORE set the suite runs where there is no store at all:
// the same operations then work in memory for this run only, one console line says so, and nothing is kept.
#include "providers/credential_store.h"
#include "support/console_capture.h"
#include "support/platform.h"
#include "utils/wait_for.h"

#include <QtTest>
#include <QUuid>

using namespace velmora;
using namespace velmora::test;

namespace {

// Each run of the suite uses entries of its own, so that a run cut short leaves nothing another run would read.
const QString kService = QStringLiteral("VELMORA-contract-") + QUuid::createUuid().toString(QUuid::WithoutBraces);

bool storeAbsent() {
    return qEnvironmentVariableIsSet("VELMORA_TEST_NO_STORE");
}

std::optional<QString> readIn(CredentialStore& store, const QString& key) {
    return velmora::waitFor(store.read(key));
}

} // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT

  private slots:
    void roundTrips_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("token") << "session_token"
                               << "tok-1a2b3c4d5e6f"
                               << "tok-renewed-778899";
        QTest::newRow("chinese password") << "user_password" << QStringLiteral("绿色环保2026!") << "short1";
        // Lengths around the block sizes stores encrypt with.
        QTest::newRow("15 and 16 characters") << "block" << QString(15, QLatin1Char('x')) << QString(16, 'y');
        QTest::newRow("long") << "long" << QString(3000, QLatin1Char('a')) << QString(1, QLatin1Char('b'));
        QTest::newRow("quotes and spaces") << "spaced key"
                                           << R"( "quoted" \ back )"
                                           << "  ";
    }

    void roundTrips() {
        QFETCH(QString, key);
        QFETCH(QString, first);
        QFETCH(QString, second);
        // Wine's Credential Manager keeps no attributes with an entry, and Windows' store needs them for secrets
        // over 2,560 bytes.
        if (underWine() && first.toUtf8().size() > 2560)
            QSKIP("Wine's credential store cannot hold a secret this long");
        CredentialStore store(kService);
        QCOMPARE(readIn(store, key), std::nullopt);

        velmora::waitFor(store.write(key, first));
        QCOMPARE(readIn(store, key), std::optional<QString>(first));
        // The next run (a store made afresh) finds it only where the platform keeps it.
        CredentialStore nextRun(kService);
        QCOMPARE(readIn(nextRun, key), storeAbsent() ? std::nullopt : std::optional<QString>(first));

        velmora::waitFor(store.write(key, second));
        QCOMPARE(readIn(store, key), std::optional<QString>(second));
        if (!storeAbsent())
            QCOMPARE(readIn(nextRun, key), std::optional<QString>(second));

        velmora::waitFor(store.remove(key));
        QCOMPARE(readIn(store, key), std::nullopt);
        QCOMPARE(readIn(nextRun, key), std::nullopt);
        QCOMPARE(store.isPersistent(), !storeAbsent());
    }

    // Entries are kept apart by service name and by key.
    void entriesAreSeparate() {
        CredentialStore a(kService);
        CredentialStore b(kService + QStringLiteral("-other"));
        velmora::waitFor(a.write(QStringLiteral("session_token"), QStringLiteral("token-of-a")));
        velmora::waitFor(a.write(QStringLiteral("user_password"), QStringLiteral("password-of-a")));
        QCOMPARE(readIn(b, QStringLiteral("session_token")), std::nullopt);
        velmora::waitFor(a.remove(QStringLiteral("user_password")));
        QCOMPARE(readIn(a, QStringLiteral("session_token")), std::optional<QString>(QStringLiteral("token-of-a")));
        velmora::waitFor(a.remove(QStringLiteral("session_token")));
        QCOMPARE(readIn(a, QStringLiteral("session_token")), std::nullopt);
    }

    // Deleting what is not there (a start without a stored session clears it) is no failure: the store stays the
    // platform's, and nothing is printed.
    void removingWhatIsNotThere() {
        ConsoleCapture console;
        CredentialStore store(kService);
        velmora::waitFor(store.remove(QStringLiteral("never-written")));
        QCOMPARE(readIn(store, QStringLiteral("never-written")), std::nullopt);
        QCOMPARE(store.isPersistent(), !storeAbsent());
        if (!storeAbsent())
            QCOMPARE(console.lines, QStringList());
    }

    // Without a store, one line says the session will not be remembered, and it names no secret.
    void absentStoreIsSaidOnce() {
        if (!storeAbsent())
            QSKIP("the platform's store is there");
        ConsoleCapture console;
        CredentialStore store(kService);
        velmora::waitFor(store.write(QStringLiteral("user_password"), QStringLiteral("secret-pass-4455")));
        velmora::waitFor(store.write(QStringLiteral("session_token"), QStringLiteral("secret-token-6677")));
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines.first().startsWith(QStringLiteral("CredentialStore: No credential store available")));
        QVERIFY(!console.lines.first().contains(QStringLiteral("secret-")));
        QCOMPARE(readIn(store, QStringLiteral("user_password")),
                 std::optional<QString>(QStringLiteral("secret-pass-4455")));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
