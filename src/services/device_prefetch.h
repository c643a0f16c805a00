#pragma once

#include "services/api_service.h"
#include "services/http_client.h"
#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>

namespace velmora {

// The device list, asked for while a signed-in start is still validating its stored session, so that the home
// screen has it before its first frame instead of a round trip and a frame after it. Asked at most once per
// process, for one token, and handed over at most once: to the home screen's first load with that same token.
class DevicePrefetch : public QObject {
    Q_OBJECT
  public:
    // Starts the request (the first call only).
    static void start(const QString& token);
    // Waits, running events, until the answer is in or `timeoutMs` has passed; true when it is in.
    static bool waitFor(int timeoutMs);
    // The prefetched answer, once, when it was asked for with this token; null otherwise (the caller asks itself).
    static DevicePrefetch* take(const std::optional<QString>& token);
    // Whether an answer for this token is in and not yet taken.
    static bool ready(const std::optional<QString>& token);
    // Drops the prefetch (taken or not), so that the next start() asks again; for tests of several starts in one
    // process.
    static void forget();

    // The answer read by `api` as ApiService::getAiDevices reads it (the same failures and console lines, only
    // now); waits when it is still on its way.
    QCoro::Task<QJsonObject> answer(ApiService api);

  signals:
    void done();

  private:
    explicit DevicePrefetch(QString token) : m_token(std::move(token)) {}
    QCoro::Task<void> run();

    QString m_token;
    bool m_done = false;
    bool m_taken = false;
    HttpResponse m_response;
    std::exception_ptr m_error; // the exchange's own failure (no connection, a timeout)
};

} // namespace velmora
