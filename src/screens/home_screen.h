#pragma once

#include "providers/auth_provider.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// State of the home tab. Lives exactly as long as its page.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(QString statusError READ statusError NOTIFY viewChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY viewChanged)
    Q_PROPERTY(bool authenticating READ authenticating NOTIFY viewChanged)

public:
    using QObject::QObject;
    ~HomeScreenState() override;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);

    QString statusText() const;
    QString statusError() const;
    bool signedIn() const;
    bool authenticating() const;

signals:
    void authChanged();
    void viewChanged();

private:
    QPointer<AuthProvider> m_auth;
};

} // namespace velmora
