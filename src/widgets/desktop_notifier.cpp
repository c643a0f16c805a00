#include "desktop_notifier.h"

#include "utils/console_log.h"

#ifdef VELMORA_DBUS_NOTIFICATIONS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
// The shell's declarations need the Windows ones first.
#include <shellapi.h>
#endif

namespace velmora {

#ifdef VELMORA_DBUS_NOTIFICATIONS
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace
#endif

#ifdef Q_OS_WIN
// The notification-area icon and the hidden window that receives its messages. The icon is added with the first
// message and stays while the notifier lives; Windows shows one message of an icon at a time and does not say which
// message was clicked, so only the latest message's activation is kept.
struct DesktopNotifier::Tray {
    static constexpr UINT kIconMessage = WM_APP + 1;
    static constexpr UINT kIconId = 1;

    DesktopNotifier* owner = nullptr;
    HWND window = nullptr;
    HICON icon = nullptr;
    bool added = false;
    // Whether the shell speaks the current form of the icon's messages (event and icon in the low and high words of
    // lParam); without it, lParam is the event and wParam the icon.
    bool version4 = false;
    UINT taskbarCreated = 0;
    std::function<void()> activated;

    explicit Tray(DesktopNotifier* notifier) : owner(notifier) {
        static const bool registered = [] {
            WNDCLASSEXW cls = {};
            cls.cbSize = sizeof(cls);
            cls.lpfnWndProc = &Tray::proc;
            cls.hInstance = GetModuleHandleW(nullptr);
            cls.lpszClassName = windowClassName();
            return RegisterClassExW(&cls) != 0;
        }();
        if (!registered)
            return;
        // A hidden top-level window, never shown: unlike a message-only window it hears that the taskbar was made
        // again (Explorer restarted), and the icon is then added again.
        window = CreateWindowExW(0, windowClassName(), L"VELMORA", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        if (window)
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
        // The program's own icon (the resource Qt also gives its windows), at the notification area's size.
        icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    }

    ~Tray() {
        if (added) {
            NOTIFYICONDATAW data = base();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (window)
            DestroyWindow(window);
        if (icon)
            DestroyIcon(icon);
    }

    NOTIFYICONDATAW base() const {
        NOTIFYICONDATAW data = {};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = kIconId;
        return data;
    }

    static void copy(const QString& text, wchar_t* field, qsizetype capacity) {
        const QString fit = fitted(text, capacity - 1);
        const qsizetype n = fit.toWCharArray(field);
        field[n] = L'\0';
    }

    bool add() {
        if (added)
            return true;
        if (!window)
            return false;
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kIconMessage;
        data.hIcon = icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
        copy(QStringLiteral("VELMORA"), data.szTip, std::size(data.szTip));
        // A shell that still has the icon (the taskbar made again without losing it) takes a change instead.
        if (!Shell_NotifyIconW(NIM_ADD, &data) && !Shell_NotifyIconW(NIM_MODIFY, &data))
            return false;
        data.uVersion = NOTIFYICON_VERSION_4;
        version4 = Shell_NotifyIconW(NIM_SETVERSION, &data);
        added = true;
        return true;
    }

    bool show(const QString& title, const QString& body) {
        if (!add())
            return false;
        NOTIFYICONDATAW data = base();
        data.uFlags = NIF_INFO;
        copy(title, data.szInfoTitle, std::size(data.szInfoTitle));
        copy(body, data.szInfo, std::size(data.szInfo));
        data.dwInfoFlags = NIIF_WARNING;
        return Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (tray && message == kIconMessage) {
            const UINT event = tray->version4 ? LOWORD(lParam) : UINT(lParam);
            const UINT id = tray->version4 ? HIWORD(lParam) : UINT(wParam);
            // A click on the message itself (also later, in the notification centre); a click on the icon is not
            // one on a message.
            if (id == kIconId && event == NIN_BALLOONUSERCLICK && tray->activated)
                QMetaObject::invokeMethod(tray->owner, tray->activated, Qt::QueuedConnection);
            return 0;
        }
        if (tray && tray->taskbarCreated && message == tray->taskbarCreated) {
            tray->added = false;
            tray->add();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
};

const wchar_t* DesktopNotifier::windowClassName() {
    return L"VelmoraNotifier";
}
#endif

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
#ifdef VELMORA_DBUS_NOTIFICATIONS
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
#endif
}

// Out of line: the tray is complete only here.
DesktopNotifier::~DesktopNotifier() = default;

QString DesktopNotifier::fitted(const QString& text, qsizetype units) {
    if (text.size() <= units)
        return text;
    if (units <= 0)
        return {};
    // The last line (an alert's time) is kept whole when there is room for it; the lines before it are cut.
    const qsizetype lastBreak = text.lastIndexOf(u'\n');
    if (lastBreak > 0 && text.size() - lastBreak < units)
        return fitted(text.left(lastBreak), units - (text.size() - lastBreak)) + text.mid(lastBreak);
    qsizetype keep = units - 1; // room for the ellipsis
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(0x2026);
}

void DesktopNotifier::warnOnce(const QString& reason) {
    if (!std::exchange(m_warned, true))
        ConsoleLog::print(reason);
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
                    warnOnce(QStringLiteral("Desktop notification failed: ") + reply.error().message());
                    return;
                }
                m_pending.insert(reply.value(), activated);
            });
#elif defined(Q_OS_WIN)
    if (!m_tray)
        m_tray = std::make_unique<Tray>(this);
    if (!m_tray->show(title, body)) {
        warnOnce(QStringLiteral("Desktop notification failed: the notification area took no message."));
        return;
    }
    m_tray->activated = std::move(onActivated);
#else
    Q_UNUSED(title)
    Q_UNUSED(body)
    Q_UNUSED(onActivated)
    warnOnce(QStringLiteral("Desktop notifications are not available on this platform."));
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
