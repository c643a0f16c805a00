#include "secret_service.h"

#include <array>
#include <gcrypt.h>
#include <memory>
#include <qcoro/qcorosignal.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace velmora {

namespace {

constexpr int kCallTimeoutMs = 5000;
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kAlgorithm = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");

// The second Oakley group (RFC 2409, 1024 bits) with generator 2: the group this session algorithm uses.
constexpr std::array<unsigned char, 128> kPrime = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34, 0xC4, 0xC6, 0x62,
    0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74, 0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13,
    0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD, 0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30,
    0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37, 0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76,
    0x62, 0x5E, 0x7E, 0xC6, 0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7,
    0xED, 0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6, 0x49, 0x28,
    0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using StringMap = QMap<QString, QString>;

// The service's secret structure: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void wipe(QByteArray& bytes) {
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

// libgcrypt is shared with other libraries of the process: it is set up once, by whoever comes first.
void initialiseGcrypt() {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        return;
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

struct MpiDeleter {
    void operator()(gcry_mpi* mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

Mpi mpiFromBytes(const QByteArray& bytes) {
    gcry_mpi_t out = nullptr;
    if (gcry_mpi_scan(&out, GCRYMPI_FMT_USG, bytes.constData(), size_t(bytes.size()), nullptr) != 0)
        return nullptr;
    return Mpi(out);
}

// Big-endian bytes, left-padded with zeros to `width` when given.
QByteArray mpiToBytes(gcry_mpi_t value, qsizetype width = 0) {
    size_t length = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value);
    QByteArray out(qsizetype(length), '\0');
    gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()), length, &length, value);
    out.truncate(qsizetype(length));
    if (width > out.size())
        out.prepend(QByteArray(width - out.size(), '\0'));
    return out;
}

// One side of the key agreement: a random private value and its public value.
class KeyAgreement {
  public:
    KeyAgreement() {
        initialiseGcrypt();
        m_prime = mpiFromBytes(QByteArray(reinterpret_cast<const char*>(kPrime.data()), qsizetype(kPrime.size())));
        // A 256-bit private exponent: twice the group's strength (about 80 bits), and a quarter of the work of a
        // full-size one, which matters on the start-up path.
        QByteArray random(32, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
        m_private = mpiFromBytes(random);
        wipe(random);
        Mpi generator(gcry_mpi_set_ui(nullptr, 2));
        Mpi pub(gcry_mpi_new(0));
        gcry_mpi_powm(pub.get(), generator.get(), m_private.get(), m_prime.get());
        m_public = mpiToBytes(pub.get());
    }
    QByteArray publicKey() const { return m_public; }

    // The AES key shared with the peer, or nothing for a peer value outside 2 .. p - 2.
    std::optional<QByteArray> sharedKey(const QByteArray& peerPublic) const {
        Mpi peer = mpiFromBytes(peerPublic);
        if (!peer)
            return std::nullopt;
        Mpi one(gcry_mpi_set_ui(nullptr, 1));
        Mpi limit(gcry_mpi_new(0));
        gcry_mpi_sub_ui(limit.get(), m_prime.get(), 1);
        if (gcry_mpi_cmp(peer.get(), one.get()) <= 0 || gcry_mpi_cmp(peer.get(), limit.get()) >= 0)
            return std::nullopt;
        Mpi shared(gcry_mpi_new(0));
        gcry_mpi_powm(shared.get(), peer.get(), m_private.get(), m_prime.get());
        QByteArray secret = mpiToBytes(shared.get(), qsizetype(kPrime.size()));
        QByteArray key = SecretServiceReader::deriveKey(secret);
        wipe(secret);
        return key;
    }

  private:
    Mpi m_prime;
    Mpi m_private;
    QByteArray m_public;
};

QCoro::Task<QDBusMessage> call(QDBusMessage message) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

bool failed(const QDBusMessage& reply, int arguments) {
    return reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < arguments;
}

void closeSession(const QString& busName, const QDBusObjectPath& session) {
    if (session.path().isEmpty())
        return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(busName, session.path(),
                                                                      QStringLiteral("org.freedesktop.Secret.Session"),
                                                                      QStringLiteral("Close")),
                                       QDBus::NoBlock);
}

struct Items {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

// The entries the keychain library stored under this service and key: they carry these attributes (and its schema
// name, which it does not match on). Nothing when the service does not answer.
QCoro::Task<std::optional<Items>> searchItems(QString service, QString key, QString busName) {
    qDBusRegisterMetaType<StringMap>();
    QDBusMessage search =
        QDBusMessage::createMethodCall(busName, kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(StringMap{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    const QDBusMessage found = co_await call(search);
    if (failed(found, 2))
        co_return std::nullopt;
    co_return Items{qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0)),
                    qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1))};
}

// The text of one unlocked entry. Only entries the keychain library stored as text are read here.
QCoro::Task<SecretServiceReader::Result> readItem(QString busName, QDBusObjectPath item, QDBusObjectPath session,
                                                  QByteArray aesKey) {
    using Outcome = SecretServiceReader::Outcome;
    QDBusMessage get = QDBusMessage::createMethodCall(
        busName, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << QStringLiteral("Attributes");
    const QDBusMessage attributes = co_await call(get);
    if (failed(attributes, 1))
        co_return SecretServiceReader::Result{};
    const StringMap map = qdbus_cast<StringMap>(qvariant_cast<QDBusVariant>(attributes.arguments().at(0)).variant());
    if (map.value(QStringLiteral("type")) != QLatin1String("plaintext"))
        co_return SecretServiceReader::Result{};

    QDBusMessage getSecret =
        QDBusMessage::createMethodCall(busName, item.path(), kItemInterface, QStringLiteral("GetSecret"));
    getSecret << QVariant::fromValue(session);
    const QDBusMessage answered = co_await call(getSecret);
    if (failed(answered, 1))
        co_return SecretServiceReader::Result{};
    Secret secret;
    answered.arguments().at(0).value<QDBusArgument>() >> secret;
    std::optional<QByteArray> plain = SecretServiceReader::decrypt(aesKey, secret.parameters, secret.value);
    wipe(aesKey);
    if (!plain)
        co_return SecretServiceReader::Result{};
    SecretServiceReader::Result result{Outcome::Found, QString::fromUtf8(*plain)};
    wipe(*plain);
    co_return result;
}

} // namespace

QCoro::Task<SecretServiceReader::Outcome> SecretServiceReader::find(QString service, QString key, QString busName) {
    QCoro::Task<std::optional<Items>> searching = searchItems(service, key, busName);
    const std::optional<Items> items = co_await std::move(searching);
    if (!items)
        co_return Outcome::Unsettled;
    co_return items->unlocked.isEmpty() && items->locked.isEmpty() ? Outcome::NotFound : Outcome::Found;
}

bool SecretServiceReader::appliesTo(const QProcessEnvironment& environment) {
#if defined(Q_OS_LINUX)
    const auto mentionsKde = [&](const QString& name) {
        return environment.value(name).contains(QLatin1String("kde"), Qt::CaseInsensitive) ||
               environment.value(name).contains(QLatin1String("plasma"), Qt::CaseInsensitive);
    };
    return !mentionsKde(QStringLiteral("XDG_CURRENT_DESKTOP")) && !mentionsKde(QStringLiteral("DESKTOP_SESSION")) &&
           !environment.contains(QStringLiteral("KDE_FULL_SESSION"));
#else
    Q_UNUSED(environment)
    return false;
#endif
}

QByteArray SecretServiceReader::deriveKey(const QByteArray& sharedSecret, int length) {
    // HKDF (RFC 5869): extract with a salt of zeros, expand with an empty info; one block covers 16 bytes.
    const QByteArray pseudoRandomKey =
        QMessageAuthenticationCode::hash(sharedSecret, QByteArray(32, '\0'), QCryptographicHash::Sha256);
    QByteArray out, block;
    for (char counter = 1; out.size() < length; ++counter) {
        block = QMessageAuthenticationCode::hash(block + counter, pseudoRandomKey, QCryptographicHash::Sha256);
        out += block;
    }
    return out.left(length);
}

std::optional<QByteArray> SecretServiceReader::decrypt(const QByteArray& key, const QByteArray& iv,
                                                       const QByteArray& message) {
    if (key.size() != 16 || iv.size() != 16 || message.isEmpty() || message.size() % 16 != 0)
        return std::nullopt;
    initialiseGcrypt();
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_SECURE) != 0)
        return std::nullopt;
    QByteArray plain(message.size(), '\0');
    const bool decrypted = gcry_cipher_setkey(cipher, key.constData(), size_t(key.size())) == 0 &&
                           gcry_cipher_setiv(cipher, iv.constData(), size_t(iv.size())) == 0 &&
                           gcry_cipher_decrypt(cipher, plain.data(), size_t(plain.size()), message.constData(),
                                               size_t(message.size())) == 0;
    gcry_cipher_close(cipher);
    const int padding = decrypted ? static_cast<unsigned char>(plain.back()) : 0;
    bool padded = padding >= 1 && padding <= 16;
    for (int i = 1; padded && i <= padding; ++i)
        padded = static_cast<unsigned char>(plain.at(plain.size() - i)) == padding;
    if (!padded) {
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(plain.size() - padding);
    return plain;
}

QCoro::Task<SecretServiceReader::Result> SecretServiceReader::read(QString service, QString key, QString busName) {
    QCoro::Task<std::optional<Items>> searching = searchItems(service, key, busName);
    const std::optional<Items> items = co_await std::move(searching);
    if (!items)
        co_return Result{};
    if (items->unlocked.isEmpty()) // nothing, or only entries that need unlocking (the keychain library asks)
        co_return Result{items->locked.isEmpty() ? Outcome::NotFound : Outcome::Unsettled, {}};

    // A session whose secrets come encrypted with a key agreed here.
    const KeyAgreement agreement;
    QDBusMessage open =
        QDBusMessage::createMethodCall(busName, kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    open << kAlgorithm << QVariant::fromValue(QDBusVariant(agreement.publicKey()));
    const QDBusMessage opened = co_await call(open);
    if (failed(opened, 2))
        co_return Result{};
    const QByteArray peerPublic = qvariant_cast<QDBusVariant>(opened.arguments().at(0)).variant().toByteArray();
    const QDBusObjectPath session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
    std::optional<QByteArray> aesKey = agreement.sharedKey(peerPublic);
    Result result;
    if (aesKey && !session.path().isEmpty()) {
        QCoro::Task<Result> reading = readItem(busName, items->unlocked.first(), session, *aesKey);
        result = co_await std::move(reading);
        wipe(*aesKey);
    }
    closeSession(busName, session);
    co_return result;
}

} // namespace velmora
