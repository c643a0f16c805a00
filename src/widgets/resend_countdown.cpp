/*
 * Counts down once a second until a code may be sent again, emitting changed at each step.
 */
#include "resend_countdown.h"

namespace velmora {

ResendCountdown::ResendCountdown(QObject* parent) : QObject(parent) {
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ResendCountdown::tick);
}

void ResendCountdown::start() {
    stop();
    m_canResend = false;
    m_countdown = kSeconds;
    m_timer.start();
    emit changed();
}

void ResendCountdown::stop() {
    m_timer.stop();
    m_canResend = true;
    m_countdown = kSeconds;
    emit changed();
}

void ResendCountdown::tick() {
    // Zero is shown for one interval; the next tick stops the timer, allows a resend and restores
    // the full count.
    if (m_countdown > 0) {
        --m_countdown;
        emit changed();
    } else {
        stop();
    }
}

} // namespace velmora
