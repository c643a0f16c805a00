#pragma once

#include <optional>
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>

namespace velmora {

// The protected per-user store for secrets (Windows Credential Manager, Secret Service on Linux).
// When the platform has none, secrets are kept in memory for this run only and are never written elsewhere.
class CredentialStore {
  public:
    explicit CredentialStore(QString serviceName = QStringLiteral("VELMORA"));

    QCoro::Task<std::optional<QString>> read(QString key);
    QCoro::Task<void> write(QString key, QString value);
    QCoro::Task<void> remove(QString key);

    // False once the platform store has failed; the fallback then holds the secrets.
    bool isPersistent() const { return m_persistent; }

    // After a failure of the platform store: reads and writes use memory for the rest of the run (deletes still
    // reach the platform store). Called with the failure's text.
    void fallBackToMemory(const QString& reason);

  private:
    QString entryName(const QString& key) const;

    QString m_service;
    bool m_persistent = true;
    QHash<QString, QString> m_memory;
};

} // namespace velmora
