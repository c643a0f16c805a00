#include "services/device_prefetch.h"

#include <qcoro/qcorosignal.h>
#include <QEventLoop>
#include <QTimer>

namespace velmora {

namespace {
DevicePrefetch* s_prefetch = nullptr; // lives until the process ends
} // namespace

void DevicePrefetch::start(const QString& token) {
    if (s_prefetch)
        return;
    s_prefetch = new DevicePrefetch(token);
    s_prefetch->run();
}

QCoro::Task<void> DevicePrefetch::run() {
    // Only the exchange: its answer is read, and any failure reported, when the home screen takes it.
    try {
        const ApiService api(m_token);
        QCoro::Task<HttpResponse> sent = api.sendGetAiDevices();
        m_response = co_await std::move(sent);
    } catch (...) {
        m_error = std::current_exception();
    }
    m_done = true;
    emit done();
}

bool DevicePrefetch::waitFor(int timeoutMs) {
    if (!s_prefetch || s_prefetch->m_done)
        return s_prefetch != nullptr;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(s_prefetch, &DevicePrefetch::done, &loop, &QEventLoop::quit);
    loop.exec();
    return s_prefetch->m_done;
}

DevicePrefetch* DevicePrefetch::take(const std::optional<QString>& token) {
    if (!s_prefetch || s_prefetch->m_taken || !token || *token != s_prefetch->m_token)
        return nullptr;
    s_prefetch->m_taken = true;
    return s_prefetch;
}

bool DevicePrefetch::ready(const std::optional<QString>& token) {
    return s_prefetch && s_prefetch->m_done && !s_prefetch->m_taken && token && *token == s_prefetch->m_token;
}

void DevicePrefetch::forget() {
    // An answer still on its way keeps its object alive; it is simply no longer handed to anyone.
    if (s_prefetch && s_prefetch->m_done)
        s_prefetch->deleteLater();
    s_prefetch = nullptr;
}

QCoro::Task<QJsonObject> DevicePrefetch::answer(ApiService api) {
    if (!m_done)
        co_await qCoro(this, &DevicePrefetch::done);
    QCoro::Task<QJsonObject> read = api.readAiDevices(m_response, m_error);
    co_return co_await std::move(read);
}

} // namespace velmora
