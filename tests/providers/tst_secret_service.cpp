// Reading stored secrets straight from the Secret Service: against the real service of the test session (entries
// written by the keychain library), the session's key derivation and decryption as tables, and the start-up path of
// the credential store, which must not bring libsecret into the process.
#include "providers/credential_store.h"
#include "providers/secret_service.h"
#include "utils/wait_for.h"

#include <gcrypt.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <qt6keychain/keychain.h>
#include <QtTest>

using namespace velmora;
using Outcome = SecretServiceReader::Outcome;
Q_DECLARE_METATYPE(Outcome)

namespace {

const QString kService = QStringLiteral("VELMORA-secret-service-test");

bool libsecretLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libsecret");
}

// Written as the app writes it: through the keychain library.
void storeWithKeychain(const QString& key, const QString& text) {
    CredentialStore credentials(kService);
    velmora::waitFor(credentials.write(key, text));
    QVERIFY(credentials.isPersistent());
}

// AES-128-CBC over `plain` as given (its padding included), for the decryption table.
QByteArray encrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
    gcry_cipher_hd_t cipher = nullptr;
    gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0);
    gcry_cipher_setkey(cipher, key.constData(), size_t(key.size()));
    gcry_cipher_setiv(cipher, iv.constData(), size_t(iv.size()));
    QByteArray out(plain.size(), '\0');
    gcry_cipher_encrypt(cipher, out.data(), size_t(out.size()), plain.constData(), size_t(plain.size()));
    gcry_cipher_close(cipher);
    return out;
}

// A Secret Service on a connection of its own that answers as a row of the table says: wrong shapes, locked
// entries, bad key-agreement values, or no answer at all.
class FakeService : public QDBusVirtualObject {
  public:
    QString search = "none"; // none, locked, unlocked, wrong shape, silent
    QByteArray peer;         // the service's public value in OpenSession's answer
    bool peerAsText = false; // that value as a string instead of bytes
    QStringList calls;       // member names, in order

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls << message.member();
        const auto paths = [](std::initializer_list<const char*> names) {
            QList<QDBusObjectPath> out;
            for (const char* name : names)
                out << QDBusObjectPath(QString::fromLatin1(name));
            return QVariant::fromValue(out);
        };
        if (message.member() == QLatin1String("SearchItems")) {
            if (search == QLatin1String("silent"))
                return true; // never answers
            if (search == QLatin1String("wrong shape"))
                connection.send(message.createReply(QStringLiteral("unexpected")));
            else if (search == QLatin1String("locked"))
                connection.send(
                    message.createReply({paths({}), paths({"/org/freedesktop/secrets/collection/login/1"})}));
            else if (search == QLatin1String("unlocked"))
                connection.send(
                    message.createReply({paths({"/org/freedesktop/secrets/collection/login/1"}), paths({})}));
            else
                connection.send(message.createReply({paths({}), paths({})}));
            return true;
        }
        if (message.member() == QLatin1String("OpenSession")) {
            const QVariant output = peerAsText ? QVariant(QStringLiteral("text")) : QVariant(peer);
            connection.send(message.createReply(
                {QVariant::fromValue(QDBusVariant(output)),
                 QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/1")))}));
            return true;
        }
        if (message.member() == QLatin1String("Close"))
            return true; // sent without waiting for an answer
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("not in this fake")));
        return true;
    }
};

const QString kFakeBus = QStringLiteral("org.velmora.test.FakeSecrets");

// The fake, on the bus under kFakeBus for as long as this lives.
struct FakeOnBus {
    FakeService fake;
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake"));
    bool registered =
        bus.registerService(kFakeBus) &&
        bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &fake, QDBusConnection::SubPath);
    ~FakeOnBus() {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/secrets"), QDBusConnection::UnregisterTree);
        bus.unregisterService(kFakeBus);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    }
};

QByteArray primeBytes() {
    return QByteArray::fromHex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
        "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
        "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
}

} // namespace

class TestSecretService : public QObject {
    Q_OBJECT

  private slots:
    // First, while nothing else has touched the keychain library in this process: a stored session is read at
    // start-up without libsecret (and the GLib libraries it brings).
    void startUpReadLeavesLibsecretOut() {
        QVERIFY2(!libsecretLoaded(), "libsecret was loaded before the test");
        QProcess store;
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=VELMORA test"), QStringLiteral("server"),
                     kService, QStringLiteral("user"), QStringLiteral("session_token"), QStringLiteral("type"),
                     QStringLiteral("plaintext")});
        QVERIFY(store.waitForStarted());
        store.write("token-from-an-earlier-run");
        store.closeWriteChannel();
        QVERIFY(store.waitForFinished());
        QCOMPARE(store.exitCode(), 0);

        CredentialStore credentials(kService);
        QCOMPARE(velmora::waitFor(credentials.read(QStringLiteral("session_token"))),
                 std::optional<QString>(QStringLiteral("token-from-an-earlier-run")));
        QCOMPARE(velmora::waitFor(credentials.read(QStringLiteral("user_password"))), std::nullopt);
        // A start without a stored session clears it: deleting what is not there needs no keychain library.
        velmora::waitFor(credentials.remove(QStringLiteral("user_password")));
        QVERIFY(credentials.isPersistent());
        QVERIFY(!libsecretLoaded());
    }

    // Texts the keychain library stored are read back as they were, whatever their length against the cipher's
    // 16-byte blocks.
    void readsWhatTheKeychainStored_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("one character") << "x";
        QTest::newRow("fifteen bytes") << "abcdefghijklmno";
        QTest::newRow("a whole block") << "abcdefghijklmnop";
        QTest::newRow("seventeen bytes") << "abcdefghijklmnopq";
        QTest::newRow("Chinese") << QStringLiteral("会话令牌：绿源环保科技");
        QTest::newRow("a long token") << QString(300, QLatin1Char('t'));
    }
    void readsWhatTheKeychainStored() {
        QFETCH(QString, text);
        storeWithKeychain(QStringLiteral("round-trip"), text);
        const auto result = velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("round-trip")));
        QCOMPARE(result.outcome, Outcome::Found);
        QCOMPARE(result.text, text);
    }

    // What the reader leaves to the keychain library, and what it settles itself.
    void outcomes() {
        const auto missing = velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("never-stored")));
        QCOMPARE(missing.outcome, Outcome::NotFound);
        QVERIFY(missing.text.isEmpty());
        QCOMPARE(velmora::waitFor(SecretServiceReader::find(kService, QStringLiteral("never-stored"))),
                 Outcome::NotFound);
        QCOMPARE(velmora::waitFor(SecretServiceReader::find(kService, QStringLiteral("round-trip"))), Outcome::Found);

        // A delete of an entry that is there still reaches it.
        CredentialStore credentials(kService);
        velmora::waitFor(credentials.remove(QStringLiteral("round-trip")));
        QCOMPARE(velmora::waitFor(SecretServiceReader::find(kService, QStringLiteral("round-trip"))),
                 Outcome::NotFound);

        // Binary data is stored base64-encoded under another type: the keychain library decodes it.
        QKeychain::WritePasswordJob job(kService);
        job.setAutoDelete(false);
        job.setKey(QStringLiteral("binary"));
        job.setBinaryData(QByteArray("\x00\x01\x02", 3));
        QSignalSpy done(&job, &QKeychain::Job::finished);
        job.start();
        QVERIFY(done.wait(10000));
        QCOMPARE(velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("binary"))).outcome,
                 Outcome::Unsettled);

        // No service under that name on the bus.
        QCOMPARE(velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("binary"),
                                                            QStringLiteral("org.velmora.NoSuchSecrets")))
                     .outcome,
                 Outcome::Unsettled);
        QCOMPARE(velmora::waitFor(SecretServiceReader::find(kService, QStringLiteral("binary"),
                                                            QStringLiteral("org.velmora.NoSuchSecrets"))),
                 Outcome::Unsettled);
    }

    // Answers the reader must not trust, from a service it talks to directly.
    void doubtfulAnswers_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<bool>("peerAsText");
        QTest::addColumn<Outcome>("read");
        QTest::addColumn<Outcome>("find");
        QTest::addColumn<bool>("sessionClosed");
        QByteArray primeLessOne = primeBytes();
        primeLessOne[primeLessOne.size() - 1] = char(0xFE);
        const QByteArray two = QByteArray(127, '\0') + '\x02';
        QTest::newRow("no entry") << "none" << two << false << Outcome::NotFound << Outcome::NotFound << false;
        QTest::newRow("a search answer of another shape")
            << "wrong shape" << two << false << Outcome::Unsettled << Outcome::Unsettled << false;
        QTest::newRow("only a locked entry")
            << "locked" << two << false << Outcome::Unsettled << Outcome::Found << false;
        QTest::newRow("peer value 1") << "unlocked" << QByteArray(1, '\x01') << false << Outcome::Unsettled
                                      << Outcome::Found << true;
        QTest::newRow("peer value p - 1")
            << "unlocked" << primeLessOne << false << Outcome::Unsettled << Outcome::Found << true;
        QTest::newRow("peer value p") << "unlocked" << primeBytes() << false << Outcome::Unsettled << Outcome::Found
                                      << true;
        QTest::newRow("peer value longer than the group")
            << "unlocked" << QByteArray(129, '\x7f') << false << Outcome::Unsettled << Outcome::Found << true;
        QTest::newRow("peer value as text")
            << "unlocked" << two << true << Outcome::Unsettled << Outcome::Found << true;
    }
    void doubtfulAnswers() {
        QFETCH(QString, search);
        QFETCH(QByteArray, peer);
        QFETCH(bool, peerAsText);
        QFETCH(Outcome, read);
        QFETCH(Outcome, find);
        QFETCH(bool, sessionClosed);
        FakeOnBus service;
        QVERIFY(service.registered);
        FakeService& fake = service.fake;
        fake.search = search;
        fake.peer = peer;
        fake.peerAsText = peerAsText;
        const auto result = velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("token"), kFakeBus));
        QCOMPARE(result.outcome, read);
        QVERIFY(result.text.isEmpty());
        QCOMPARE(velmora::waitFor(SecretServiceReader::find(kService, QStringLiteral("token"), kFakeBus)), find);
        QTRY_COMPARE(fake.calls.contains(QStringLiteral("Close")), sessionClosed);
        QVERIFY(!fake.calls.contains(QStringLiteral("GetSecret")));
        QVERIFY(SecretServiceReader::responsive());
    }

    // RFC 5869, test case 3 (SHA-256, no salt, no info).
    void keyDerivation() {
        const QByteArray ikm(22, '\x0b');
        const QByteArray expected =
            QByteArray::fromHex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                                "9d201395faa4b61a96c8");
        QCOMPARE(SecretServiceReader::deriveKey(ikm, 42), expected);
        QCOMPARE(SecretServiceReader::deriveKey(ikm), expected.left(16));
    }

    void decryption_data() {
        QTest::addColumn<QByteArray>("padded");
        QTest::addColumn<QByteArray>("plain"); // empty: refused
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one byte of padding")
            << QByteArray("abcdefghijklmno\x01") << QByteArray("abcdefghijklmno") << true;
        QTest::newRow("a whole block of padding")
            << QByteArray("abcdefghijklmnop") + QByteArray(16, '\x10') << QByteArray("abcdefghijklmnop") << true;
        QTest::newRow("padding byte zero")
            << QByteArray("abcdefghijklmno") + QByteArray(1, '\0') << QByteArray() << false;
        QTest::newRow("padding longer than a block")
            << QByteArray("abcdefghijklmnop") + QByteArray(15, '\x11') + QByteArray(1, '\x11') << QByteArray() << false;
        QTest::newRow("inconsistent padding") << QByteArray("abcdefghijklm\x02\x03\x03") << QByteArray() << false;
    }
    void decryption() {
        QFETCH(QByteArray, padded);
        QFETCH(QByteArray, plain);
        QFETCH(bool, accepted);
        const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const auto decrypted = SecretServiceReader::decrypt(key, iv, encrypt(key, iv, padded));
        QCOMPARE(decrypted.has_value(), accepted);
        if (accepted)
            QCOMPARE(*decrypted, plain);
        // A message that is not whole blocks, or a key of the wrong size, is refused before decrypting.
        QVERIFY(!SecretServiceReader::decrypt(key, iv, encrypt(key, iv, padded).chopped(1)));
        QVERIFY(!SecretServiceReader::decrypt(key.left(8), iv, encrypt(key, iv, padded)));
    }

    // The keychain library keeps KDE sessions in KWallet: the reader stays out of them.
    void appliesOutsideKde_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("applies");
        QTest::newRow("no desktop") << QStringList{} << true;
        QTest::newRow("GNOME") << QStringList{"XDG_CURRENT_DESKTOP=GNOME"} << true;
        QTest::newRow("Ubuntu's GNOME") << QStringList{"XDG_CURRENT_DESKTOP=ubuntu:GNOME"} << true;
        QTest::newRow("XFCE") << QStringList{"XDG_CURRENT_DESKTOP=XFCE", "DESKTOP_SESSION=xfce"} << true;
        QTest::newRow("KDE") << QStringList{"XDG_CURRENT_DESKTOP=KDE"} << false;
        QTest::newRow("KDE session only") << QStringList{"DESKTOP_SESSION=plasma"} << false;
        QTest::newRow("KDE full session") << QStringList{"KDE_FULL_SESSION=true"} << false;
    }
    void appliesOutsideKde() {
        QFETCH(QStringList, environment);
        QFETCH(bool, applies);
        QProcessEnvironment env;
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        QCOMPARE(SecretServiceReader::appliesTo(env), applies);
    }

    // A service that does not answer: the read gives up at its deadline (three seconds) rather than the bus's own
    // 25, and the service is left to the keychain library for the rest of the run. (Last: that lasts for the
    // process.)
    void silentServiceIsLeftAlone() {
        FakeOnBus service;
        QVERIFY(service.registered);
        FakeService& fake = service.fake;
        fake.search = QStringLiteral("silent");
        QElapsedTimer timer;
        timer.start();
        const auto result = velmora::waitFor(SecretServiceReader::read(kService, QStringLiteral("token"), kFakeBus));
        QCOMPARE(result.outcome, Outcome::Unsettled);
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!SecretServiceReader::responsive());
    }

    void cleanupTestCase() {
        CredentialStore credentials(kService);
        for (const char* key : {"session_token", "round-trip", "binary"})
            velmora::waitFor(credentials.remove(QString::fromLatin1(key)));
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secret_service.moc"
