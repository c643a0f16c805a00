#include "http_client.h"

#include "errors.h"
#include "utils/console_log.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadStorage>
#include <memory>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

namespace velmora {

namespace {

double& timeLimitScale() {
    static double scale = 1.0;
    return scale;
}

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
    // Only same-origin redirects are followed, so the authorization header never reaches another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

HttpResponse collect(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const QString message = ConsoleLog::redact(reply->errorString());
        if (HttpClient::isSocketError(reply->error()))
            throw SocketException(message);
        throw HttpClientException(message);
    }
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append({pair.first.toLower(), pair.second});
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

void HttpClient::setTimeLimitScale(double scale) { timeLimitScale() = scale; }

std::chrono::milliseconds HttpClient::scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(qint64(double(limit.count()) * timeLimitScale()));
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

QCoro::Task<HttpResponse> HttpClient::send(QUrl url, QByteArray verb, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds limit) {
    const auto effective = scaled(limit);
    ReplyPtr reply(networkManager()->sendCustomRequest(makeRequest(url, headers), verb, body));
    const bool finished = co_await qCoro(reply.get()).waitForFinished(effective);
    if (!finished) {
        reply->abort();
        throw TimeoutException(limit);
    }
    co_return collect(reply.get());
}

QCoro::Task<HttpResponse> HttpClient::sendMultipart(QUrl url, HttpHeaders headers, QHttpMultiPart* multipart,
                                                    std::chrono::milliseconds limit) {
    const auto effective = scaled(limit);
    ReplyPtr reply(networkManager()->post(makeRequest(url, headers), multipart));
    multipart->setParent(reply.get());
    HeadWatcher watcher(reply.get());
    if (!reply->isFinished()) {
        const auto head = co_await qCoro(&watcher, &HeadWatcher::ready, effective);
        if (!head.has_value()) {
            reply->abort();
            throw TimeoutException(limit);
        }
    }
    if (!reply->isFinished())
        co_await qCoro(reply.get()).waitForFinished();
    co_return collect(reply.get());
}

} // namespace velmora

#include "http_client.moc"
