#include "device_status_watcher.h"

#include "desktop_notifier.h"
#include "providers/preference_store.h"
#include "services/api_service.h"
#include "utils/console_log.h"

#include <algorithm>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QQmlEngine>
#include <QUrl>

namespace velmora {

DeviceStatusWatcher* DeviceStatusWatcher::instance() {
    static DeviceStatusWatcher* watcher = new DeviceStatusWatcher;
    return watcher;
}

DeviceStatusWatcher* DeviceStatusWatcher::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(instance(), QQmlEngine::CppOwnership);
    return instance();
}

DeviceStatusWatcher::DeviceStatusWatcher() {
    bool ok = false;
    const int seconds =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("VELMORA_DEVICE_WATCH_SECONDS")).toInt(&ok);
    m_interval = ok && seconds > 0 ? std::min(seconds, 86400) * 1000 : kDefaultIntervalMs;
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_timer.setInterval(m_interval);
        poll();
    });
}

void DeviceStatusWatcher::setNotify(Notify notify) {
    m_notify = std::move(notify);
}

void DeviceStatusWatcher::setInterval(int ms) {
    m_interval = ms;
    m_timer.setInterval(ms);
}

void DeviceStatusWatcher::setAuth(AuthProvider* auth) {
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthProvider::changed, this, &DeviceStatusWatcher::followSession);
    followSession();
}

// A new session (or none): the baseline and any answer still coming belong to the old one.
void DeviceStatusWatcher::followSession() {
    const std::optional<QString> token =
        m_auth && m_auth->isAuthenticated() ? m_auth->token() : std::optional<QString>();
    if (token == m_token)
        return;
    m_token = token;
    ++m_session;
    m_baseline.reset();
    m_selection.reset();
    m_polling = false; // a request of the session before no longer holds up this one's
    if (m_token)
        m_timer.start(std::min(m_interval, kFirstPollMs)); // the baseline: the home tab's first answer, if it comes
    else
        m_timer.stop();
}

void DeviceStatusWatcher::observe(const QList<AiDeviceListItem>& devices, const QString& token, int request) {
    if (!m_token || token != *m_token)
        return;
    // While the home tab refreshes every interval, its next answer always comes before the watcher would ask.
    m_timer.start(m_interval + m_interval / 2);
    take(devices, request);
}

QCoro::Task<void> DeviceStatusWatcher::poll() {
    if (!m_token || m_polling)
        co_return;
    m_polling = true;
    const int session = m_session;
    const int request = requestSent();
    const ApiService api(m_token);
    std::optional<QList<AiDeviceListItem>> devices;
    bool refused = false;
    try {
        devices = AiDeviceListItem::listFromData(co_await api.getAiDevices());
    } catch (const AuthException& e) {
        ConsoleLog::print(QStringLiteral("Device watch: the session was refused: ") + e.text());
        refused = true;
    } catch (const std::exception& e) {
        ConsoleLog::print(QStringLiteral("Device watch: the device list could not be read: ") + errorText(e));
    }
    if (session != m_session)
        co_return;
    m_polling = false;
    // A refused session is not asked again until it changes (a refresh or a new sign-in restarts the watch).
    if (refused)
        m_timer.stop();
    if (devices)
        take(*devices, request);
}

void DeviceStatusWatcher::take(const QList<AiDeviceListItem>& devices, int request) {
    // An answer to a later request (the home tab's or the watcher's own) was taken already: this one shows an older
    // state and is dropped, not compared, so no false "back to normal" and "stopped again" is told.
    if (request < m_taken)
        return;
    m_taken = request;
    const DeviceStatuses now = deviceStatuses(devices);
    if (!m_baseline) {
        m_baseline = now;
        return;
    }
    QList<DeviceStatusChange> changes = alertingChanges(*m_baseline, devices);
    m_baseline = now;
    changes.removeIf([this](const DeviceStatusChange& c) { return !alertsOn(c.machineId, c.sensorId); });
    if (changes.isEmpty())
        return;
    ConsoleLog::print(QStringLiteral("Device status changed: %1 devices").arg(changes.size()));
    const QString body = statusChangeBody(changes, QDateTime::currentDateTime());
    if (m_notify) {
        m_notify(kTitle, body, changes.first());
        return;
    }
    if (!m_notifier)
        m_notifier = new DesktopNotifier(this);
    m_notifier->show(kTitle, body, [this, session = m_session, first = changes.first()] {
        if (session == m_session)
            activate(first.machineId, first.sensorId);
    });
}

void DeviceStatusWatcher::activate(const QString& machineId, const QString& sensorId) {
    m_selection = std::make_pair(machineId, sensorId);
    emit activated(machineId, sensorId);
}

std::optional<std::pair<QString, QString>> DeviceStatusWatcher::takeSelection() {
    return std::exchange(m_selection, std::nullopt);
}

QString DeviceStatusWatcher::muteKey(const QString& machineId, const QString& sensorId) {
    return QStringLiteral("deviceAlertsMuted/") + QString::fromLatin1(QUrl::toPercentEncoding(machineId)) + u'|' +
           QString::fromLatin1(QUrl::toPercentEncoding(sensorId));
}

bool DeviceStatusWatcher::alertsOn(const QString& machineId, const QString& sensorId) const {
    return !m_auth || !m_auth->preferences().value(muteKey(machineId, sensorId)).has_value();
}

void DeviceStatusWatcher::setAlertsOn(const QString& machineId, const QString& sensorId, bool on) {
    if (!m_auth || on == alertsOn(machineId, sensorId))
        return;
    if (on)
        m_auth->preferences().remove(muteKey(machineId, sensorId));
    else
        m_auth->preferences().setValue(muteKey(machineId, sensorId), QStringLiteral("1"));
    emit alertsChanged();
}

} // namespace velmora
