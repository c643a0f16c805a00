#pragma once

#include <functional>
#include <memory>
#include <QHash>
#include <QObject>

namespace velmora {

// Desktop notifications. On Linux through the freedesktop notification service on the session bus (every desktop
// shows them); on Windows as the message of a notification-area icon, which Windows 10 and later show as a toast.
// Elsewhere none, said once on the console.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Shows a notification; `onActivated` runs when the user activates it.
    void show(const QString& title, const QString& body, std::function<void()> onActivated);

    // `text` cut to at most `units` UTF-16 units (a Windows message's fixed fields), never inside a character, with
    // an ellipsis where something was cut; the last line is kept whole when it fits.
    static QString fitted(const QString& text, qsizetype units);

#ifdef Q_OS_WIN
    // The name of the hidden window class that receives the icon's messages (tests find the window by it).
    static const wchar_t* windowClassName();
#endif

  private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

  private:
    void warnOnce(const QString& reason);

    QHash<uint, std::function<void()>> m_pending;
    bool m_warned = false;
#ifdef Q_OS_WIN
    struct Tray;
    std::unique_ptr<Tray> m_tray;
#endif
};

} // namespace velmora
