#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velmora {

// The send button's 60-second lock after a code was sent: 60 at once, one step a second down to 0, and free
// again one tick after 0, so the button stays locked for 61 seconds.
class ResendCountdown : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canResend READ canResend NOTIFY changed)
    Q_PROPERTY(int countdown READ countdown NOTIFY changed)

  public:
    static constexpr int kSeconds = 60;

    explicit ResendCountdown(QObject* parent = nullptr);

    bool canResend() const { return m_canResend; }
    int countdown() const { return m_countdown; }
    bool running() const { return m_timer.isActive(); }

    void start();
    void stop();
    // One second has passed (the timer calls it; tests call it directly).
    void tick();

  signals:
    void changed();

  private:
    QTimer m_timer;
    bool m_canResend = true;
    int m_countdown = kSeconds;
};

} // namespace velmora
