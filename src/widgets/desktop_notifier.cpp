#include "desktop_notifier.h"

#include "utils/console_log.h"

#ifdef VELMORA_DBUS_NOTIFICATIONS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

namespace velmora {

#ifdef VELMORA_DBUS_NOTIFICATIONS
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace
#endif

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
#ifdef VELMORA_DBUS_NOTIFICATIONS
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
#endif
}

void DesktopNotifier::show(const QString& title, const QString& body, std::function<void()> onActivated) {
#ifdef VELMORA_DBUS_NOTIFICATIONS
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The body is plain text: a server that reads markup is handed none.
    QString plain = body;
    plain.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    call << QStringLiteral("VELMORA") << uint(0) << QStringLiteral("dialog-warning") << title << plain
         << QStringList{QStringLiteral("default"), QStringLiteral("查看")}
         << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
                        {QStringLiteral("desktop-entry"), QStringLiteral("com.quorlet.velmora")}}
         << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, activated = std::move(onActivated)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    if (!std::exchange(m_warned, true))
                        ConsoleLog::print(QStringLiteral("Desktop notification failed: ") + reply.error().message());
                    return;
                }
                m_pending.insert(reply.value(), activated);
            });
#else
    Q_UNUSED(title)
    Q_UNUSED(body)
    Q_UNUSED(onActivated)
    if (!std::exchange(m_warned, true))
        ConsoleLog::print(QStringLiteral("Desktop notifications are not available on this platform."));
#endif
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    Q_UNUSED(action)
    const auto activated = m_pending.take(id);
    if (activated)
        activated();
}

void DesktopNotifier::closed(uint id, uint reason) {
    Q_UNUSED(reason)
    m_pending.remove(id);
}

} // namespace velmora
