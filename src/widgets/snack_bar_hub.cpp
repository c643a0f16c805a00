#include "snack_bar_hub.h"

#include <algorithm>
#include <QJSEngine>

namespace velmora {

namespace {
constexpr int kDefaultMs = 4000;
// Beyond this many waiting messages one is dropped (the oldest that is not an error, if any): a burst of messages
// must not keep the bar busy for minutes, nor push a failure out.
constexpr size_t kMostWaiting = 4;
} // namespace

SnackBarHub::SnackBarHub() {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SnackBarHub::dismiss);
}

SnackBarHub* SnackBarHub::instance() {
    static SnackBarHub* hub = new SnackBarHub;
    return hub;
}

SnackBarHub* SnackBarHub::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void SnackBarHub::enqueue(Message message) {
    emit showRequested(message.text, message.durationMs, message.tone, message.actionText);
    // The same message again while it is still to be seen adds nothing; a message with an action always counts (its
    // action may be another's, say the same file name in another folder).
    const Message* last = !m_waiting.empty() ? &m_waiting.back() : m_showing ? &m_current : nullptr;
    if (!message.action && last && !last->action && last->text == message.text && last->tone == message.tone)
        return;
    message.serial = ++m_made;
    m_waiting.push_back(std::move(message));
    if (m_waiting.size() > kMostWaiting) {
        auto drop = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [](const Message& m) { return m.tone != QLatin1String("error"); });
        m_waiting.erase(drop == m_waiting.end() ? m_waiting.begin() : drop);
    }
    if (!m_showing)
        showNext();
}

void SnackBarHub::showNext() {
    m_timer.stop();
    if (m_waiting.empty()) {
        m_showing = false;
        m_current = {};
        emit currentChanged();
        return;
    }
    m_current = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_showing = true;
    m_timer.start(m_current.durationMs > 0 ? m_current.durationMs : kDefaultMs);
    emit currentChanged();
}

void SnackBarHub::runAction(int serial) {
    if (!m_showing || (serial >= 0 && serial != m_current.serial))
        return;
    auto action = std::exchange(m_current.action, nullptr);
    showNext();
    if (action)
        action();
}

void SnackBarHub::dismiss() {
    if (m_showing)
        showNext();
}

void SnackBarHub::clear() {
    m_waiting.clear();
    if (m_showing)
        showNext();
}

} // namespace velmora
