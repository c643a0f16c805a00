/*
 * Gives a test an AuthProvider whose settings, stores and account service belong to that test
 * alone. The constructor points the current settings at the scripted server; the test may then
 * fill the stores and script answers before its first call of provider() creates the object. From
 * then on each change signal adds to statuses, and the stores can be read directly to see what was
 * kept.
 */
#pragma once

#include "providers/auth_provider.h"
#include "support/console_capture.h"
#include "support/test_server.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

namespace velmora::test {

// A throw-away preference file, a credential-store service name of its own, a scripted account service, and a
// record of every status AuthProvider notified.
class AuthFixture {
  public:
    // The random service name keeps the credentials of different fixtures apart, even when tests
    // run side by side.
    AuthFixture() : service(QStringLiteral("VELMORA-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        Settings s = Settings::defaults();
        s.accountBaseUrl = server.baseUrl();
        Settings::setCurrent(s);
    }
    ~AuthFixture() {
        // Credentials are not part of the temporary folder, so they are removed one by one,
        // waiting for each. A test that writes a secret under another key must remove it itself.
        for (const QString& key : {AuthProvider::kSessionToken, AuthProvider::kUserPassword})
            velmora::waitFor(credentials.remove(key));
    }

    QString prefsPath() const { return dir.filePath(QStringLiteral("prefs.ini")); }

    AuthProvider& provider() {
        // Created on first use, so that a test can seed the stores beforehand; later calls return
        // the same object.
        if (!m_provider) {
            m_provider = std::make_unique<AuthProvider>(std::make_unique<PreferenceStore>(prefsPath()),
                                                        std::make_unique<CredentialStore>(service));
            QObject::connect(m_provider.get(), &AuthProvider::changed, [this] { statuses << m_provider->status(); });
        }
        return *m_provider;
    }

    // Reads and writes the stores behind the provider's back, as another run of the app would.
    std::optional<QString> pref(const QString& key) { return PreferenceStore(prefsPath()).value(key); }
    void setPref(const QString& key, const QString& value) { PreferenceStore(prefsPath()).setValue(key, value); }
    std::optional<QString> secret(const QString& key) { return velmora::waitFor(credentials.read(key)); }
    void setSecret(const QString& key, const QString& value) { velmora::waitFor(credentials.write(key, value)); }

    // The four entries of a password sign-in.
    void storeSession(const QString& token, const QString& phone, const std::optional<QString>& password) {
        setSecret(AuthProvider::kSessionToken, token);
        setPref(AuthProvider::kUserInfo,
                QStringLiteral(R"({"phonenum":"%1","enterprise":"旧名","displayName":"旧名"})").arg(phone));
        setPref(AuthProvider::kUserPhonenum, phone);
        // Without a password nothing is written, and one stored earlier stays.
        if (password)
            setSecret(AuthProvider::kUserPassword, *password);
    }

    static QJsonObject session(const QString& token, const QString& phone, const QString& enterprise) {
        return QJsonObject{{"sessionToken", token},
                           {"userInfo", QJsonObject{{"phonenum", phone}, {"enterprise", enterprise}}}};
    }

    // The endpoint is appended as it is, so it must begin with a slash: "/x" gives
    // "/service_app_3/api/x".
    QString path(const char* endpoint) const { return QStringLiteral("/service_app_3/api") + QLatin1String(endpoint); }

    ConsoleCapture console;
    TestServer server;
    QTemporaryDir dir;
    QString service;
    CredentialStore credentials{service};
    QList<AuthProvider::Status> statuses;

  private:
    // Declared last and so destroyed first: its signal handler writes to statuses, which must
    // still exist.
    std::unique_ptr<AuthProvider> m_provider;
};

} // namespace velmora::test
