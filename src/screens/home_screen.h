#pragma once

#include "providers/auth_provider.h"
#include "widgets/device_section.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

namespace velmora {

// State of the home tab: the sign-in header, the section cards' rules, the links, pull-to-refresh and the
// mandatory update check; the AI card's device section has a state of its own (deviceState). Lives exactly as long
// as its page.
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmora::AuthProvider* auth READ auth WRITE setAuth NOTIFY authChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(QString statusError READ statusError NOTIFY viewChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY viewChanged)
    Q_PROPERTY(bool authenticating READ authenticating NOTIFY viewChanged)
    Q_PROPERTY(QString sheetName READ sheetName NOTIFY viewChanged)
    Q_PROPERTY(QString sheetPhone READ sheetPhone NOTIFY viewChanged)
    Q_PROPERTY(QString expertSubtitle READ expertSubtitle NOTIFY viewChanged)
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(QVariantList tools READ tools CONSTANT)
    Q_PROPERTY(bool updateCheckStarted READ updateCheckStarted NOTIFY viewChanged)
    Q_PROPERTY(velmora::DeviceSectionState* deviceState READ deviceState CONSTANT)

  public:
    static constexpr int kTwoColumnWidth = 720;
    explicit HomeScreenState(QObject* parent = nullptr);
    ~HomeScreenState() override;

    AuthProvider* auth() const { return m_auth; }
    void setAuth(AuthProvider* auth);

    QString statusText() const;
    QString statusError() const;
    bool signedIn() const;
    bool authenticating() const;
    QString sheetName() const;
    QString sheetPhone() const;
    QString expertSubtitle() const;
    QVariantList categories() const;
    QVariantList tools() const;
    bool updateCheckStarted() const { return m_updateCheckStarted; }
    DeviceSectionState* deviceState() { return &m_deviceState; }

    // Layout rules of the body.
    Q_INVOKABLE static bool isTwoColumn(qreal width) { return width >= kTwoColumnWidth; }
    Q_INVOKABLE static int tileMaxWidth(qreal width) { return isTwoColumn(width) ? 200 : 185; }

    // After the first frame: the device section's loads and listener, the update check.
    Q_INVOKABLE void start();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void _showFileListViewFromGrid(const QString& title);
    Q_INVOKABLE void _navigateToMaintenanceList();
    Q_INVOKABLE void _launchURL(const QString& url);
    // The avatar: the user sheet when signed in, otherwise the sign-in dialog.
    Q_INVOKABLE void _onAvatarTapped();
    Q_INVOKABLE void _showLoginDialog();
    Q_INVOKABLE void _openChat();
    Q_INVOKABLE void logout();

    QCoro::Task<void> pullToRefresh();
    QCoro::Task<void> _checkForUpdate();

  signals:
    void authChanged();
    void viewChanged();
    void snackBar(const QString& text, int durationMs, const QString& tone);
    void refreshFinished();
    void userSheetRequested();

  private:
    QPointer<AuthProvider> m_auth;
    DeviceSectionState m_deviceState;
    bool m_started = false;
    bool m_updateCheckStarted = false;
};

} // namespace velmora
