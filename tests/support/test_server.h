#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QTcpServer>
#include <QUrlQuery>

class QTcpSocket;

namespace velmora::test {

// What the server received, as it received it.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in arrival order
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

// What the server answers on a path.
struct ScriptedResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;              // wait this long before answering
    bool drop = false;            // close the connection without answering
    int dropAfterBodyBytes = -1;  // when >= 0: send the head and this much of the body, then reset the connection
    bool closeGracefully = false; // with dropAfterBodyBytes: close the connection in order instead of resetting it
    bool chunked = false;         // send the body with chunked transfer encoding, one chunk per chunkSize bytes
    int chunkSize = 16;
    int chunkDelayMs = 0;

    static ScriptedResponse json(const QByteArray& body, int status = 200);
    static ScriptedResponse ok(const QJsonValue& data);
    static ScriptedResponse error(const QString& message, const QJsonValue& errorCode = QJsonValue::Undefined);
    static ScriptedResponse redirect(const QString& location, int status = 302);
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: scripted status, headers, body, delays, chunking and
// dropped connections per path; it records every request. Unscripted paths answer 404.
class TestServer : public QObject {
    Q_OBJECT
  public:
    explicit TestServer(QObject* parent = nullptr);
    ~TestServer() override;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT"

    void on(const QString& path, const ScriptedResponse& response);      // answer every time
    void enqueue(const QString& path, const ScriptedResponse& response); // answer once, before the standing answer
    void reset();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QStringList requestedPaths() const;

    // A port on which nothing listens (for refused connections).
    static quint16 closedPort();

  signals:
    void requestReceived();

  private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const ScriptedResponse& response);

    QTcpServer m_server;
    QHash<QString, ScriptedResponse> m_standing;
    QHash<QString, QQueue<ScriptedResponse>> m_queued;
    QList<RecordedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace velmora::test
