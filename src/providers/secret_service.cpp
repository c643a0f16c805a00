#include "secret_service.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <gcrypt.h>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMap>
#include <QMessageAuthenticationCode>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>

namespace velmora {

namespace {

// The whole of one direct read: a service that answers slower than this (one that asks the user first, say) is
// left to the keychain library for the rest of the run.
constexpr int kReadBudgetMs = 3000;
std::atomic<bool> g_unresponsive{false};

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
    bytes.detach();
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

// libgcrypt is shared with other libraries of the process: it is set up once, by whoever comes first.
bool initialiseGcrypt() {
    if (!gcry_check_version(GCRYPT_VERSION))
        return false;
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
}

struct MpiDeleter {
    void operator()(gcry_mpi* mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

Mpi mpiFromBytes(const QByteArray& bytes) {
    gcry_mpi_t out = nullptr;
    if (bytes.isEmpty() || gcry_mpi_scan(&out, GCRYMPI_FMT_USG, bytes.constData(), size_t(bytes.size()), nullptr) != 0)
        return nullptr;
    return Mpi(out);
}

// Big-endian bytes, left-padded with zeros to `width` when given (written in place: no unpadded copy is left).
QByteArray mpiToBytes(gcry_mpi_t value, qsizetype width = 0) {
    size_t length = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &length, value);
    const qsizetype size = std::max(width, qsizetype(length));
    QByteArray out(size, '\0');
    gcry_mpi_print(GCRYMPI_FMT_USG, reinterpret_cast<unsigned char*>(out.data()) + (size - qsizetype(length)), length,
                   &length, value);
    return out;
}

// One side of the key agreement: a random private value and its public value.
class KeyAgreement {
  public:
    KeyAgreement() {
        if (!initialiseGcrypt())
            return;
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
    bool ready() const { return m_prime && m_private && !m_public.isEmpty(); }
    QByteArray publicKey() const { return m_public; }

    // The AES key shared with the peer, or nothing for a peer value outside 2 .. p - 2.
    std::optional<QByteArray> sharedKey(const QByteArray& peerPublic) const {
        Mpi peer = mpiFromBytes(peerPublic);
        if (!ready() || !peer)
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

// Made outside the coroutines: GCC 12 mishandles an initializer list's array inside a coroutine frame.
StringMap attributesOf(const QString& service, const QString& key) {
    return {{QStringLiteral("user"), key}, {QStringLiteral("server"), service}};
}

QDBusMessage serviceCall(const QString& busName, const QString& method) {
    return QDBusMessage::createMethodCall(busName, kServicePath, kServiceInterface, method);
}

// The reply to one call made with what is left of `deadline`, waited for on this (worker) thread; nothing for an
// error or a reply of another shape than `signature`.
std::optional<QDBusMessage> call(const QDBusMessage& message, const QString& signature,
                                 const QDeadlineTimer& deadline) {
    const int left = int(std::clamp<qint64>(deadline.remainingTime(), 1, kReadBudgetMs));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, left);
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")))
        g_unresponsive = true;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != signature)
        return std::nullopt;
    return reply;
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
// name, which it does not match on). Nothing when the service does not answer as it should.
std::optional<Items> searchItems(const QString& service, const QString& key, const QString& busName,
                                 const QDeadlineTimer& deadline) {
    QDBusMessage search = serviceCall(busName, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributesOf(service, key));
    const std::optional<QDBusMessage> found = call(search, QStringLiteral("aoao"), deadline);
    if (!found)
        return std::nullopt;
    return Items{qdbus_cast<QList<QDBusObjectPath>>(found->arguments().at(0)),
                 qdbus_cast<QList<QDBusObjectPath>>(found->arguments().at(1))};
}

// The text of one unlocked entry. Only plain text the keychain library stored as such is read here.
SecretServiceReader::Result readItem(const QString& busName, const QDBusObjectPath& item,
                                     const QDBusObjectPath& session, const QByteArray& aesKey,
                                     const QDeadlineTimer& deadline) {
    using Outcome = SecretServiceReader::Outcome;
    SecretServiceReader::Result result;
    QDBusMessage get = QDBusMessage::createMethodCall(
        busName, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << QStringLiteral("Attributes");
    const std::optional<QDBusMessage> attributes = call(get, QStringLiteral("v"), deadline);
    const QVariant attributeValue =
        attributes ? qvariant_cast<QDBusVariant>(attributes->arguments().at(0)).variant() : QVariant();
    const bool plainText =
        attributeValue.canConvert<QDBusArgument>() &&
        attributeValue.value<QDBusArgument>().currentSignature() == QLatin1String("a{ss}") &&
        qdbus_cast<StringMap>(attributeValue).value(QStringLiteral("type")) == QLatin1String("plaintext");

    std::optional<QDBusMessage> answered;
    if (plainText) {
        QDBusMessage getSecret =
            QDBusMessage::createMethodCall(busName, item.path(), kItemInterface, QStringLiteral("GetSecret"));
        getSecret << QVariant::fromValue(session);
        answered = call(getSecret, QStringLiteral("(oayays)"), deadline);
    }
    if (answered) {
        Secret secret;
        answered->arguments().at(0).value<QDBusArgument>() >> secret;
        std::optional<QByteArray> plain =
            secret.session == session && secret.contentType.startsWith(QLatin1String("text/plain"))
                ? SecretServiceReader::decrypt(aesKey, secret.parameters, secret.value)
                : std::nullopt;
        // The keychain library would cut a text at a zero byte: such an entry is left to it.
        if (plain && !plain->contains('\0'))
            result = {Outcome::Found, QString::fromUtf8(*plain)};
        if (plain)
            wipe(*plain);
        wipe(secret.value);
    }
    return result;
}

QString defaultBusName() {
    // Also where libsecret looks, so that both reach the same service.
    const QString named = qEnvironmentVariable("SECRET_SERVICE_BUS_NAME");
    return named.isEmpty() ? QStringLiteral("org.freedesktop.secrets") : named;
}

} // namespace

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

bool SecretServiceReader::libsecretInstalled(const QProcessEnvironment& environment) {
    // Where the dynamic loader finds it: the library path, the multiarch folders and the usual others. Found
    // nowhere, the keychain library would pick another store, and the direct read is not used.
    QStringList folders =
        environment.value(QStringLiteral("LD_LIBRARY_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
#ifdef VELMORA_LIBRARY_ARCHITECTURE
    folders << QStringLiteral("/usr/lib/" VELMORA_LIBRARY_ARCHITECTURE)
            << QStringLiteral("/lib/" VELMORA_LIBRARY_ARCHITECTURE);
#endif
    folders << QStringLiteral("/usr/lib64") << QStringLiteral("/lib64") << QStringLiteral("/usr/lib")
            << QStringLiteral("/lib") << QStringLiteral("/usr/local/lib");
    return std::any_of(folders.cbegin(), folders.cend(), [](const QString& folder) {
        return QFileInfo::exists(folder + QStringLiteral("/libsecret-1.so.0"));
    });
}

bool SecretServiceReader::responsive() {
    return !g_unresponsive;
}

QByteArray SecretServiceReader::deriveKey(const QByteArray& sharedSecret, int length) {
    // HKDF (RFC 5869): extract with a salt of zeros, expand with an empty info; one block covers 16 bytes.
    QByteArray pseudoRandomKey =
        QMessageAuthenticationCode::hash(sharedSecret, QByteArray(32, '\0'), QCryptographicHash::Sha256);
    QByteArray out, block;
    for (char counter = 1; out.size() < length; ++counter) {
        QByteArray input = block + counter;
        wipe(block);
        block = QMessageAuthenticationCode::hash(input, pseudoRandomKey, QCryptographicHash::Sha256);
        wipe(input);
        out += block;
    }
    wipe(block);
    wipe(pseudoRandomKey);
    QByteArray key = out.left(length);
    wipe(out);
    return key;
}

std::optional<QByteArray> SecretServiceReader::decrypt(const QByteArray& key, const QByteArray& iv,
                                                       const QByteArray& message) {
    if (key.size() != 16 || iv.size() != 16 || message.isEmpty() || message.size() % 16 != 0 || !initialiseGcrypt())
        return std::nullopt;
    gcry_cipher_hd_t cipher = nullptr;
    if (gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0) != 0)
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

namespace {

SecretServiceReader::Outcome findNow(const QString& service, const QString& key, const QString& busName) {
    const std::optional<Items> items = searchItems(service, key, busName, QDeadlineTimer(kReadBudgetMs));
    if (!items)
        return SecretServiceReader::Outcome::Unsettled;
    return items->unlocked.isEmpty() && items->locked.isEmpty() ? SecretServiceReader::Outcome::NotFound
                                                                : SecretServiceReader::Outcome::Found;
}

SecretServiceReader::Result readNow(const QString& service, const QString& key, const QString& busName) {
    using Result = SecretServiceReader::Result;
    using Outcome = SecretServiceReader::Outcome;
    const QDeadlineTimer deadline(kReadBudgetMs);
    const std::optional<Items> items = searchItems(service, key, busName, deadline);
    if (!items)
        return Result{};
    if (items->unlocked.isEmpty()) // nothing, or only entries that need unlocking (the keychain library asks)
        return Result{items->locked.isEmpty() ? Outcome::NotFound : Outcome::Unsettled, {}};

    // A session whose secrets come encrypted with a key agreed here.
    const KeyAgreement agreement;
    if (!agreement.ready())
        return Result{};
    QDBusMessage open = serviceCall(busName, QStringLiteral("OpenSession"));
    open << kAlgorithm << QVariant::fromValue(QDBusVariant(agreement.publicKey()));
    const std::optional<QDBusMessage> opened = call(open, QStringLiteral("vo"), deadline);
    if (!opened)
        return Result{};
    const QVariant output = qvariant_cast<QDBusVariant>(opened->arguments().at(0)).variant();
    const QDBusObjectPath session = qvariant_cast<QDBusObjectPath>(opened->arguments().at(1));
    std::optional<QByteArray> aesKey = output.metaType() == QMetaType::fromType<QByteArray>()
                                           ? agreement.sharedKey(output.toByteArray())
                                           : std::nullopt;
    Result result;
    if (aesKey && !session.path().isEmpty())
        result = readItem(busName, items->unlocked.first(), session, *aesKey, deadline);
    if (aesKey)
        wipe(*aesKey);
    closeSession(busName, session);
    return result;
}

// The exchange waits for each answer on a worker thread: at start-up it then goes on while this thread is busy
// setting up the interface, instead of one step per turn of its event loop.
template <typename T, typename Work> QFuture<T> onWorker(Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Called on the caller's thread, which also registers the D-Bus types and, for a read, sets up libgcrypt before
// a worker uses it.
QFuture<SecretServiceReader::Outcome> startFind(const QString& service, const QString& key, const QString& busName) {
    qDBusRegisterMetaType<StringMap>();
    return onWorker<SecretServiceReader::Outcome>([=] { return findNow(service, key, busName); });
}

QFuture<SecretServiceReader::Result> startRead(const QString& service, const QString& key, const QString& busName) {
    qDBusRegisterMetaType<StringMap>();
    initialiseGcrypt();
    return onWorker<SecretServiceReader::Result>([=] { return readNow(service, key, busName); });
}

} // namespace

QCoro::Task<SecretServiceReader::Outcome> SecretServiceReader::find(QString service, QString key, QString busName) {
    QFuture<Outcome> finding = startFind(service, key, busName.isEmpty() ? defaultBusName() : busName);
    const Outcome outcome = co_await finding;
    co_return outcome;
}

QCoro::Task<SecretServiceReader::Result> SecretServiceReader::read(QString service, QString key, QString busName) {
    QFuture<Result> reading = startRead(service, key, busName.isEmpty() ? defaultBusName() : busName);
    const Result result = co_await reading;
    co_return result;
}

} // namespace velmora
