#pragma once

#include <optional>
#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QProcessEnvironment>
#include <QString>

namespace velmora {

// Reads an entry that the keychain library keeps in the freedesktop Secret Service, straight over the session bus.
//
// On Linux the keychain library reaches the Secret Service through libsecret, which brings GLib's object and I/O
// libraries into the process. Reading the two stored secrets at start-up this way costs about 4 MB and a few dozen
// milliseconds; the direct read does the same exchange with what the process already has (Qt's D-Bus and
// libgcrypt), waiting for the service's answers on a worker thread. Writing, deleting an entry that is there and
// every case this reader cannot settle still go through the keychain library.
//
// The exchange is encrypted like libsecret's: a Diffie-Hellman session ("dh-ietf1024-sha256-aes128-cbc-pkcs7"),
// so the secret never crosses the bus in the clear.
class SecretServiceReader {
  public:
    enum class Outcome {
        Found,
        NotFound,  // the service answered, and holds no such entry
        Unsettled, // no service, an error, a locked entry or an unreadable answer: ask the keychain library
    };
    struct Result {
        Outcome outcome = Outcome::Unsettled;
        QString text;
    };

    // Whether the keychain library would use the Secret Service in this session: on Linux, outside KDE (where it
    // prefers KWallet), with libsecret installed (without it, it picks another store). Elsewhere the reader is not
    // used.
    static bool appliesTo(const QProcessEnvironment& environment);
    static bool libsecretInstalled(const QProcessEnvironment& environment);
    // False once a call has run out of time in this run: the keychain library then does all the work.
    static bool responsive();

    // `service` and `key` are the keychain library's service name and key. `busName` is the Secret Service's
    // well-known name; empty, it is the session's (SECRET_SERVICE_BUS_NAME, as libsecret reads it, or
    // "org.freedesktop.secrets"). A read takes at most three seconds.
    static QCoro::Task<Result> read(QString service, QString key, QString busName = {});

    // Whether such an entry exists (Found, NotFound) or the service cannot tell (Unsettled). Needs no session: a
    // delete of an entry that is not there can then skip the keychain library.
    static QCoro::Task<Outcome> find(QString service, QString key, QString busName = {});

    // The pieces of the session's encryption, exposed for tests.
    // HKDF-SHA256 with an empty salt and info, as the session derives its AES-128 key from the shared secret.
    static QByteArray deriveKey(const QByteArray& sharedSecret, int length = 16);
    // The plain text of an AES-128-CBC message with PKCS#7 padding, or nothing when it does not decrypt to one.
    static std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& message);
};

} // namespace velmora
