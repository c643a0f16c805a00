#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

class QNetworkAccessManager;
class QHttpMultiPart;
class QNetworkReply;

namespace velmora {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The one header that carries a session token ("authorization: Bearer …"). Made outside coroutines: GCC 12
// mishandles an initializer list's array inside a coroutine frame.
HttpHeaders bearerHeaders(const QString& token);

struct HttpResponse {
    int status = 0;
    QByteArray body;
    HttpHeaders headers; // names lower-cased
    QByteArray header(const QByteArray& name) const;
};

// Sends one request (following allowed redirects) and waits for the whole answer within a time limit. An answer with
// any HTTP status is returned; transport failures throw SocketException or HttpClientException, an expired limit
// TimeoutException.
class HttpClient {
  public:
    static QNetworkAccessManager* networkManager(); // one per thread

    static QCoro::Task<HttpResponse> send(QUrl url, QByteArray verb, HttpHeaders headers, QByteArray body,
                                          std::chrono::milliseconds limit);

    // The limit covers sending the form and receiving the answer's head; the body is then read to the end.
    static QCoro::Task<HttpResponse> sendMultipart(QUrl url, HttpHeaders headers, QHttpMultiPart* multipart,
                                                   std::chrono::milliseconds limit);

    // A request whose redirects Qt follows once guardRedirects() has approved each hop by redirectAllowed().
    static QNetworkRequest qtFollowedRequest(const QUrl& url, const HttpHeaders& headers);
    static void guardRedirects(QNetworkReply* reply, const QUrl& url);

    // The most an answer's body may bring into memory (send, sendMultipart): a larger answer is broken off and
    // refused with HttpClientException "服务器响应过大". Qt reports progress every 100 ms or so, so a fast answer may
    // run somewhat past the bound before it is broken off. Tests lower it.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;
    static void setMaxAnswerBytes(qint64 bytes);
    // Breaks reply off once its body is announced or found to exceed maxBytes; the flag then says why. progress, when
    // given, gets the reports below the bound.
    static std::shared_ptr<bool> limitAnswerSize(QNetworkReply* reply, qint64 maxBytes,
                                                 std::function<void(qint64 received, qint64 total)> progress = {});

    // Tests shrink every time limit instead of waiting for it (1.0 = the real limits).
    static void setTimeLimitScale(double scale);
    static std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

    // Whether send() follows a redirect: the same host, with the same scheme and port or upgraded from http to
    // https. Anything else (another host, a downgrade) is returned to the caller unfollowed, so the session header
    // never leaves its host.
    static bool redirectAllowed(const QUrl& from, const QUrl& to);

    // Errors below 200 are the connection's (refused, closed, reset, timed out, proxy); a protocol failure is an
    // answer broken off or malformed. Either way there is no whole answer, even when its head has arrived.
    static bool isTransportFailure(int networkError);
    // QNetworkReply::NetworkError values that mean the socket itself failed.
    static bool isSocketError(int networkError);
};

} // namespace velmora
