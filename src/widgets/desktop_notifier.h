#pragma once

#include <functional>
#include <QHash>
#include <QObject>

namespace velmora {

// Desktop notifications. On Linux through the freedesktop notification service on the session bus (every desktop
// shows them); elsewhere none yet, said once on the console.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Shows a notification; `onActivated` runs when the user activates it.
    void show(const QString& title, const QString& body, std::function<void()> onActivated);

  private slots:
    void actionInvoked(uint id, const QString& action);
    void closed(uint id, uint reason);

  private:
    QHash<uint, std::function<void()>> m_pending;
    bool m_warned = false;
};

} // namespace velmora
