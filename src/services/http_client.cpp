#include "http_client.h"

#include "errors.h"
#include "utils/console_log.h"

#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadStorage>

namespace velmora {

HttpHeaders bearerHeaders(const QString& token) {
    return {{"authorization", QByteArray("Bearer ") + token.toUtf8()}};
}

namespace {

double& timeLimitScale() {
    static double scale = 1.0;
    return scale;
}

qint64& maxAnswerBytes() {
    static qint64 bytes = HttpClient::kMaxAnswerBytes;
    return bytes;
}

const QString kTooLarge = QStringLiteral("服务器响应过大");

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

QNetworkRequest makeRequest(const QUrl& url, const HttpHeaders& headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // send() follows redirects itself (see redirectAllowed), so the authorization header never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

HttpResponse collect(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || HttpClient::isTransportFailure(reply->error())) {
        const QString message = ConsoleLog::redact(reply->errorString());
        if (HttpClient::isSocketError(reply->error()))
            throw SocketException(message);
        throw HttpClientException(message);
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    // A successful head whose body Qt then broke off (a compressed body expanding far past its size, a decoding
    // error) is no answer. Other statuses carry Qt's error for the status itself and are answers.
    if (response.status >= 200 && response.status <= 299 && reply->error() != QNetworkReply::NoError)
        throw HttpClientException(ConsoleLog::redact(reply->errorString()));
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append({pair.first.toLower(), pair.second});
    // Qt does not always flag a connection reset right after the head; a body shorter than announced is the same
    // lost connection. (A decoded body has another length than the announced one, so only plain bodies count.)
    bool announced = false;
    const qint64 length = response.header("content-length").toLongLong(&announced);
    if (announced && response.header("content-encoding").isEmpty() && response.body.size() < length)
        throw SocketException(QStringLiteral("Connection closed before the whole answer arrived"));
    return response;
}

// Signals once the answer's head (or the end of a failed request) has arrived.
class HeadWatcher : public QObject {
    Q_OBJECT
  public:
    explicit HeadWatcher(QNetworkReply* reply) {
        connect(reply, &QNetworkReply::metaDataChanged, this, &HeadWatcher::ready);
        connect(reply, &QNetworkReply::finished, this, &HeadWatcher::ready);
    }
  signals:
    void ready();
};

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const auto& [key, value] : headers)
        if (key == lower)
            return value;
    return {};
}

QNetworkAccessManager* HttpClient::networkManager() {
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return managers.localData();
}

void HttpClient::setMaxAnswerBytes(qint64 bytes) {
    maxAnswerBytes() = bytes;
}

std::shared_ptr<bool> HttpClient::limitAnswerSize(QNetworkReply* reply, qint64 maxBytes,
                                                  std::function<void(qint64, qint64)> progress) {
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, progress = std::move(progress), maxBytes, tooLarge](qint64 received, qint64 total) {
                         if (*tooLarge)
                             return;
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                             return;
                         }
                         if (progress)
                             progress(received, total);
                     });
    return tooLarge;
}

void HttpClient::setTimeLimitScale(double scale) {
    timeLimitScale() = scale;
}

std::chrono::milliseconds HttpClient::scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(qint64(double(limit.count()) * timeLimitScale()));
}

bool HttpClient::isTransportFailure(int networkError) {
    const auto error = QNetworkReply::NetworkError(networkError);
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure;
}

bool HttpClient::isSocketError(int networkError) {
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return true;
    default:
        return false;
    }
}

bool HttpClient::redirectAllowed(const QUrl& from, const QUrl& to) {
    if (!to.isValid() || to.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        return false;
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (fromScheme == toScheme)
        return from.port(-1) == to.port(-1);
    return fromScheme == QLatin1String("http") && toScheme == QLatin1String("https");
}

QCoro::Task<HttpResponse> HttpClient::send(QUrl url, QByteArray verb, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds limit) {
    constexpr int kMaxRedirects = 5;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto effective = scaled(limit);
    for (int redirects = 0;; ++redirects) {
        const auto remaining =
            std::max(std::chrono::milliseconds(0), effective - std::chrono::milliseconds(elapsed.elapsed()));
        ReplyPtr reply(networkManager()->sendCustomRequest(makeRequest(url, headers), verb, body));
        const std::shared_ptr<bool> tooLarge = limitAnswerSize(reply.get(), maxAnswerBytes());
        const bool finished = co_await qCoro(reply.get()).waitForFinished(remaining);
        if (*tooLarge)
            throw HttpClientException(kTooLarge);
        if (!finished) {
            reply->abort();
            throw TimeoutException(limit);
        }
        HttpResponse response = collect(reply.get());
        const QUrl target = url.resolved(QUrl::fromEncoded(response.header("location")));
        const bool isRedirect = response.status >= 300 && response.status < 400 && response.status != 304 &&
                                !response.header("location").isEmpty();
        // A refused redirect is handed to the caller as the answer it is.
        if (!isRedirect || redirects == kMaxRedirects || !redirectAllowed(url, target))
            co_return response;
        // 307 and 308 repeat the request as it was; the others continue with a GET, as browsers do.
        if (response.status != 307 && response.status != 308 && verb != "GET" && verb != "HEAD") {
            verb = "GET";
            body.clear();
        }
        url = target;
    }
}

QNetworkRequest HttpClient::qtFollowedRequest(const QUrl& url, const HttpHeaders& headers) {
    QNetworkRequest request = makeRequest(url, headers);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

void HttpClient::guardRedirects(QNetworkReply* reply, const QUrl& url) {
    // The reply's own url already names the target when redirected() arrives: the hop's origin is kept here.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, from = url](const QUrl& to) mutable {
        const QUrl target = from.resolved(to);
        if (!redirectAllowed(from, target)) {
            // Refused: the session header never goes to another host. Aborted from the event loop, not from inside
            // Qt's signal, so the waiting coroutine resumes (and throws) outside Qt's code.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        from = target;
        emit reply->redirectAllowed();
    });
}

QCoro::Task<HttpResponse> HttpClient::sendMultipart(QUrl url, HttpHeaders headers, QHttpMultiPart* multipart,
                                                    std::chrono::milliseconds limit) {
    const auto effective = scaled(limit);
    // The form cannot be sent again by hand, so Qt follows the redirect, under the same rule as send().
    ReplyPtr reply(networkManager()->post(qtFollowedRequest(url, headers), multipart));
    multipart->setParent(reply.get());
    guardRedirects(reply.get(), url);
    const std::shared_ptr<bool> tooLarge = limitAnswerSize(reply.get(), maxAnswerBytes());
    HeadWatcher watcher(reply.get());
    if (!reply->isFinished()) {
        const auto head = co_await qCoro(&watcher, &HeadWatcher::ready, effective);
        if (!head.has_value()) {
            reply->abort();
            throw TimeoutException(limit);
        }
    }
    // The answer's body gets the same limit again: a service that sends a head and then stalls is given up.
    if (!reply->isFinished() && !co_await qCoro(reply.get()).waitForFinished(effective)) {
        reply->abort();
        throw TimeoutException(limit);
    }
    if (*tooLarge)
        throw HttpClientException(kTooLarge);
    co_return collect(reply.get());
}

} // namespace velmora

#include "http_client.moc"
