/*
 * Answers HTTP requests on a loopback port with responses set by path, and keeps each complete
 * request until reset(). Bytes gather per socket until onReadyRead has a whole request; it then
 * picks the response, and respond() writes it after the scripted delay. Sockets and timers run on
 * the event loop, so a test must keep that loop running while it waits. A connection serves one
 * exchange, as the answers say Connection: close.
 */
#include "test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace velmora::test {

// Names were stored in lower case, so the search ignores case. The first match wins, and a missing
// header looks the same as an empty one.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key == name.toLower())
            return value;
    return {};
}

ScriptedResponse ScriptedResponse::json(const QByteArray& body, int status) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = body;
    return r;
}

ScriptedResponse ScriptedResponse::ok(const QJsonValue& data) {
    QJsonObject envelope{{"status", "ok"}, {"data", data}};
    return json(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

ScriptedResponse ScriptedResponse::error(const QString& message, const QJsonValue& errorCode) {
    QJsonObject envelope{{"status", "error"}, {"message", message}};
    // Only an undefined code leaves the key out; a null code is written as null.
    if (!errorCode.isUndefined())
        envelope.insert("errorCode", errorCode);
    return json(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

ScriptedResponse ScriptedResponse::redirect(const QString& location, int status) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Location", location.toUtf8()}};
    return r;
}

TestServer::TestServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &TestServer::onNewConnection);
    // Port 0 lets the system choose a free port, which port() reports afterwards.
    m_server.listen(QHostAddress::LocalHost, 0);
}

// The sockets are the listening server's children and outlive this object's other members: they must not call back
// into them while they are destroyed.
TestServer::~TestServer() {
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
        socket->disconnect(this);
}

quint16 TestServer::port() const {
    return m_server.serverPort();
}

QString TestServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// Stays in force for any number of requests; a second call for the same path replaces the first.
void TestServer::on(const QString& path, const ScriptedResponse& response) {
    m_standing.insert(path, response);
}

// Queued responses are used once each, in order, and come before the standing one.
void TestServer::enqueue(const QString& path, const ScriptedResponse& response) {
    m_queued[path].enqueue(response);
}

// Answers already waiting for their delay still go out, since their timers hold copies.
void TestServer::reset() {
    m_standing.clear();
    m_queued.clear();
    m_requests.clear();
}

QStringList TestServer::requestedPaths() const {
    QStringList paths;
    for (const auto& r : m_requests)
        paths << r.path;
    return paths;
}

// Takes a free port from the system and releases it again, so that nothing listens there and a
// connection is refused.
quint16 TestServer::closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void TestServer::onNewConnection() {
    // One signal may stand for several waiting connections, so all of them are taken.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by the socket's address, which a later socket may reuse; a
            // leftover entry would put old bytes before its request.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Parsing starts again from the beginning whenever bytes arrive, and nothing is recorded until
    // the request is complete.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    // The request line carries only path and query; the made-up host turns them into a full URL
    // that QUrl can split.
    const QUrl target(QStringLiteral("http://x") + QString::fromUtf8(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length")
            contentLength = value.toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n": with headEnd at 100 and a length of 20, 124 bytes are
    // needed. A missing length counts as 0.
    if (buffer.size() < headEnd + 4 + contentLength)
        return; // the body is still arriving
    request.body = buffer.mid(headEnd + 4, contentLength);
    buffer.clear();
    m_requests.append(request);

    ScriptedResponse response;
    if (auto queued = m_queued.find(request.path); queued != m_queued.end() && !queued->isEmpty())
        response = queued->dequeue();
    else if (auto standing = m_standing.constFind(request.path); standing != m_standing.constEnd())
        response = *standing;
    else
        response = ScriptedResponse::json(R"({"status":"error","message":"not scripted"})", 404);
    emit requestReceived();

    // The client may hang up during the delay, which deletes the socket; the guard is then null
    // and no answer is written.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(response.delayMs, this, [this, guard, response] {
        if (guard)
            respond(guard, response);
    });
}

void TestServer::respond(QTcpSocket* socket, const ScriptedResponse& response) {
    if (response.drop) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n";
    if (response.dropAfterBodyBytes >= 0) {
        // Announces the full length but sends only the first bytes, so the client can tell that
        // the body was cut short. A limit of 0 sends the head alone.
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body.left(response.dropAfterBodyBytes));
        socket->flush();
        if (response.closeGracefully) {
            socket->disconnectFromHost();
            return;
        }
        // abort() throws away unsent data, so the bytes are flushed first and the connection is
        // broken 50 ms later.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(50, socket, [guard] {
            if (guard)
                guard->abort();
        });
        return;
    }
    if (!response.chunked) {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        socket->write(head + response.body);
        socket->disconnectFromHost();
        return;
    }
    head += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    QPointer<QTcpSocket> guard(socket);
    auto sendChunk = std::make_shared<std::function<void(qsizetype)>>();
    // The function holds itself weakly; each pending timer holds it strongly, so it ends with the last chunk.
    *sendChunk = [guard, response, weak = std::weak_ptr(sendChunk)](qsizetype offset) {
        if (!guard)
            return;
        // Also reached at once for an empty body, which then consists of the closing chunk alone.
        if (offset >= response.body.size()) {
            guard->write("0\r\n\r\n");
            guard->disconnectFromHost();
            return;
        }
        // A body of 10 bytes with chunkSize 4 goes out as 4, 4 and 2 bytes, at offsets 0, 4 and 8;
        // offset 10 then ends it. Sizes are written in hexadecimal, as chunked encoding requires.
        const QByteArray chunk = response.body.mid(offset, response.chunkSize);
        guard->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        QTimer::singleShot(response.chunkDelayMs, guard,
                           [next = weak.lock(), offset, size = chunk.size()] { (*next)(offset + size); });
    };
    (*sendChunk)(0);
}

} // namespace velmora::test
