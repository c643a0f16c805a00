#include "credential_store.h"

#include "utils/console_log.h"
#ifdef VELMORA_SECRET_SERVICE
#include "secret_service.h"
#endif

#include <qcoro/qcorosignal.h>
#include <QProcessEnvironment>
#include <qt6keychain/keychain.h>

namespace velmora {

CredentialStore::CredentialStore(QString serviceName) : m_service(std::move(serviceName)) {
#ifdef VELMORA_SECRET_SERVICE
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    m_directReads = SecretServiceReader::appliesTo(environment) && SecretServiceReader::libsecretInstalled(environment);
#endif
}

void CredentialStore::fallBackToMemory(const QString& reason) {
    if (!m_persistent)
        return;
    m_persistent = false;
    ConsoleLog::print(QStringLiteral("CredentialStore: No credential store available (") + reason +
                      QStringLiteral("); the session will not be remembered after this run."));
}

QCoro::Task<std::optional<QString>> CredentialStore::read(QString key) {
#ifdef VELMORA_SECRET_SERVICE
    // Settled straight from the Secret Service where it can be; anything else is the keychain library's to decide.
    if (m_persistent && m_directReads && SecretServiceReader::responsive()) {
        QCoro::Task<SecretServiceReader::Result> reading = SecretServiceReader::read(m_service, key);
        const SecretServiceReader::Result direct = co_await std::move(reading);
        if (direct.outcome == SecretServiceReader::Outcome::Found)
            co_return direct.text;
        if (direct.outcome == SecretServiceReader::Outcome::NotFound)
            co_return std::nullopt;
    }
#endif
    if (m_persistent) {
        QKeychain::ReadPasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        if (job.error() == QKeychain::NoError)
            co_return job.textData();
        if (job.error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        fallBackToMemory(job.errorString());
    }
    const auto it = m_memory.constFind(key);
    co_return it == m_memory.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<void> CredentialStore::write(QString key, QString value) {
    if (m_persistent) {
        QKeychain::WritePasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        job.setTextData(value);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        if (job.error() == QKeychain::NoError)
            co_return;
        fallBackToMemory(job.errorString());
    }
    m_memory.insert(key, value);
}

// Deleting always goes to the platform store as well, even after it has failed once: an entry written before the
// failure would otherwise survive sign-out and sign the user back in on the next start.
QCoro::Task<void> CredentialStore::remove(QString key) {
    m_memory.remove(key);
#ifdef VELMORA_SECRET_SERVICE
    // Nothing to delete (a start without a stored session clears it): settled without the keychain library.
    if (m_directReads && SecretServiceReader::responsive()) {
        QCoro::Task<SecretServiceReader::Outcome> finding = SecretServiceReader::find(m_service, key);
        if (co_await std::move(finding) == SecretServiceReader::Outcome::NotFound)
            co_return;
    }
#endif
    QKeychain::DeletePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fallBackToMemory(job.errorString());
}

} // namespace velmora
