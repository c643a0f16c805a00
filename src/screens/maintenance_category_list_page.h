#pragma once

#include "providers/auth_provider.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// State of the ledger maintenance page. The sign-in is read once, when the page is built.
class MaintenanceCategoryListPageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY signedInChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)

  public:
    using QObject::QObject;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);
    bool signedIn() const { return m_signedIn; }
    QVariantList categories() const;

    Q_INVOKABLE void openCategory(int index);
    // Signed out: close the page when there is one below it, then ask the user to sign in.
    Q_INVOKABLE void leaveWhenSignedOut(bool canClose);

  signals:
    void signedInChanged();
    void closeRequested();
    void snackBar(const QString& text, int durationMs, const QString& tone);

  private:
    AuthProvider* m_auth = nullptr;
    bool m_signedIn = false;
};

} // namespace velmora
