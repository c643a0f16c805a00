#pragma once

#include "models/device_status_changes.h"
#include "providers/auth_provider.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace velmora {

class DesktopNotifier;

// Watches the enterprise's devices while signed in, whatever page is shown: one device-list request a minute, or
// none while the home tab's own refresh hands over its answers. The first answer of a session is the baseline; a
// device that later stops, goes offline or comes back to "正常" makes one desktop notification per answer (devices
// muted in their detail dialog left out). Activating it brings the window forward on the home tab with the device
// selected. Signing out stops the watch and forgets the baseline: no notification names another session's device.
class DeviceStatusWatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    static constexpr int kDefaultIntervalMs = 60000;
    static constexpr int kFirstPollMs = 5000; // after sign-in, unless the home tab's first answer comes sooner
    static inline const QString kTitle = QStringLiteral("设备状态变化");

    static DeviceStatusWatcher* instance();
    static DeviceStatusWatcher* create(QQmlEngine*, QJSEngine*);

    // What shows a notification: its title, its text, and the device it opens. Tests put their own in.
    using Notify = std::function<void(const QString& title, const QString& body, const DeviceStatusChange& first)>;
    void setNotify(Notify notify);

    void setAuth(AuthProvider* auth);
    // How often the watcher asks when no one else has (VELMORA_DEVICE_WATCH_SECONDS overrides the minute).
    void setInterval(int ms);
    bool running() const { return m_timer.isActive(); }

    // Called as a device-list request is sent: its number, higher for each later request. An answer is taken only
    // if no answer to a later request was taken before it.
    int requestSent() { return ++m_sent; }
    // An answer of the device list that the home tab fetched with `token` (request number `request`): taken instead
    // of asking again.
    void observe(const QList<AiDeviceListItem>& devices, const QString& token, int request);

    // The per-device switch "状态变化提醒" (on unless muted), kept in the preferences.
    Q_INVOKABLE bool alertsOn(const QString& machineId, const QString& sensorId) const;
    Q_INVOKABLE void setAlertsOn(const QString& machineId, const QString& sensorId, bool on);

    // A notification was activated: the device to select once the home tab has its list.
    void activate(const QString& machineId, const QString& sensorId);
    std::optional<std::pair<QString, QString>> takeSelection();

    QCoro::Task<void> poll();

  signals:
    void activated(const QString& machineId, const QString& sensorId);
    void alertsChanged();

  private:
    DeviceStatusWatcher();
    void followSession();
    void take(const QList<AiDeviceListItem>& devices, int request);
    static QString muteKey(const QString& machineId, const QString& sensorId);

    QPointer<AuthProvider> m_auth;
    std::optional<QString> m_token; // the session being watched
    int m_session = 0;
    bool m_polling = false;
    int m_sent = 0;  // device-list requests sent, the home tab's and the watcher's
    int m_taken = 0; // the number of the request whose answer was taken last: older ones are dropped
    int m_interval = kDefaultIntervalMs;
    std::optional<DeviceStatuses> m_baseline;
    QTimer m_timer;
    Notify m_notify;
    DesktopNotifier* m_notifier = nullptr;
    std::optional<std::pair<QString, QString>> m_selection;
};

} // namespace velmora
