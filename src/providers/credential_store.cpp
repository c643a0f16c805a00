#include "credential_store.h"

#include "utils/console_log.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace velmora {

CredentialStore::CredentialStore(QString serviceName) : m_service(std::move(serviceName)) {}

// Windows' Credential Manager names an entry by its key alone, shared by every program of the user: the service
// name goes into the entry's name there ("VELMORA/session_token"). The Secret Service keeps both apart itself.
QString CredentialStore::entryName(const QString& key) const {
#ifdef Q_OS_WIN
    return m_service + QLatin1Char('/') + key;
#else
    return key;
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
    if (m_persistent) {
        QKeychain::ReadPasswordJob job(m_service);
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(entryName(key));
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
        job.setKey(entryName(key));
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
    QKeychain::DeletePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(entryName(key));
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fallBackToMemory(job.errorString());
}

} // namespace velmora
