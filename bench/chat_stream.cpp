// Streaming a long Markdown answer into the real chat page.
//
// 1. Per update: a 20,000-character answer arrives in 5,000 pieces; each piece goes through the line handler and the
//    page draws the next frame. Reports the cost of the last updates (handler plus frame) against the same for a
//    1,000-character answer (target: at most 2x), and the longest update while streaming (target: under 16.7 ms).
//    A frame is drawn with QQuickWindow::grabWindow, which also reads the picture back; the read-back of an empty
//    answer is reported, so it can be told apart.
// 2. Whole stream: the same 5,000 pieces served over loopback HTTP, read by the page as it runs normally, against
//    reading the raw stream alone.
//
//     build/release/bench/bench_chat_stream      (QT_QPA_PLATFORM=offscreen unless set)
#include "providers/auth_provider.h"
#include "screens/ai_chat_screen.h"
#include "services/http_client.h"
#include "utils/settings.h"
#include "widgets/app_setup.h"

#include <algorithm>
#include <cstdio>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

using namespace velmora;

namespace {

QString markdownAnswer(int length) {
    QString text;
    for (int section = 1; text.size() < length; ++section) {
        text += QStringLiteral("## 第%1节 排污许可\n\n").arg(section);
        text += QStringLiteral("企业应当按照**排污许可证**规定的要求排放污染物，使用 `自动监测设备` 记录数据，"
                               "并在[全国排污许可证管理信息平台](https://example.com/permit)按时提交执行报告。\n\n");
        text += QStringLiteral("- 年度执行报告\n- 季度执行报告\n- 月度执行报告\n\n");
        text += QStringLiteral("```\nreport = collect(device, period)\nsubmit(report)\n```\n\n");
    }
    return text.left(length);
}

QStringList pieces(const QString& text, int count) {
    QStringList out;
    const qsizetype size = (text.size() + count - 1) / count;
    for (qsizetype at = 0; at < text.size(); at += size)
        out << text.mid(at, size);
    return out;
}

QByteArray sse(const QString& content) {
    const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}},
                                                               {"finish_reason", QJsonValue()}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray stream(const QStringList& parts) {
    QByteArray out;
    for (const QString& part : parts)
        out += sse(part);
    return out + "data: [DONE]\n\n";
}

// Answers every request with the whole stream (or, when silent, never answers: the head never arrives).
class StreamServer : public QTcpServer {
  public:
    QByteArray body;
    bool silent = false;
    StreamServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (silent || !socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(serverPort()); }
};

struct Page {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    AiChatScreenState* state = nullptr;

    Page(AuthProvider* auth, const StreamServer& server) {
        Settings settings = Settings::defaults();
        settings.chatBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        Settings::setCurrent(settings);
        exposeToQml(engine, auth);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Velmora\nWindow { width: 1280; height: 800; visible: true\n"
                          "  AiChatScreen { anchors.fill: parent } }",
                          QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::exit(1);
        }
        state = window->findChild<AiChatScreenState*>();
    }
};

double ms(qint64 ns) {
    return double(ns) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Updates {
    double lastMedian = 0; // median of the last 50 updates
    double longest = 0;
    double lastHandler = 0; // of which the handler and the bindings, before the frame
};

// Each piece through the line handler, then one frame.
Updates perUpdate(AuthProvider* auth, StreamServer& silentServer, const QString& answer, int count) {
    Page page(auth, silentServer);
    // The request goes to a server that never answers; the pieces are handed to the line handler directly.
    page.state->_sendMessage(QStringLiteral("排污许可证怎么续期？"));
    page.window->grabWindow();
    std::vector<double> costs, handlerCosts;
    QElapsedTimer timer;
    for (const QString& part : pieces(answer, count)) {
        timer.start();
        page.state->_onStreamBytes(sse(part));
        QCoreApplication::processEvents(); // the scroll to the newest message, queued for after this change
        const qint64 handled = timer.nsecsElapsed();
        page.window->grabWindow();
        costs.push_back(ms(timer.nsecsElapsed()));
        handlerCosts.push_back(ms(handled));
    }
    Updates out;
    out.longest = *std::max_element(costs.begin(), costs.end());
    out.lastMedian = median(std::vector<double>(costs.end() - std::min<size_t>(50, costs.size()), costs.end()));
    out.lastHandler =
        median(std::vector<double>(handlerCosts.end() - std::min<size_t>(50, handlerCosts.size()), handlerCosts.end()));
    return out;
}

double readBack(AuthProvider* auth, const StreamServer& server) {
    Page page(auth, server);
    std::vector<double> costs;
    QElapsedTimer timer;
    for (int i = 0; i < 30; ++i) {
        timer.start();
        page.window->grabWindow();
        costs.push_back(ms(timer.nsecsElapsed()));
    }
    return median(costs);
}

double wholeStreamInPage(AuthProvider* auth, StreamServer& server) {
    Page page(auth, server);
    QElapsedTimer timer;
    timer.start();
    page.state->_sendMessage(QStringLiteral("排污许可证怎么续期？"));
    while (!page.state->currentAiMessageId().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ms(timer.nsecsElapsed());
}

double rawStream(StreamServer& server) {
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    QNetworkRequest request{QUrl(server.url())};
    QNetworkReply* reply = manager.post(request, QByteArray("{}"));
    qint64 bytes = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { bytes += reply->readAll().size(); });
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bytes += reply->readAll().size();
    reply->deleteLater();
    return ms(timer.nsecsElapsed());
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setUpFontsAndStyle();
    HttpClient::setTimeLimitScale(1000); // the silent server's head never counts as late
    QTemporaryDir dir;
    auto credentials = std::make_unique<CredentialStore>(QStringLiteral("VELMORA-bench"));
    credentials->fallBackToMemory(QStringLiteral("benchmark"));
    AuthProvider auth(std::make_unique<PreferenceStore>(dir.filePath("p.ini")), std::move(credentials));

    StreamServer silent;
    silent.silent = true;
    const QString longAnswer = markdownAnswer(20000);
    const QString shortAnswer = markdownAnswer(1000);

    const double frame = readBack(&auth, silent);
    const Updates small = perUpdate(&auth, silent, shortAnswer, 250);
    const Updates large = perUpdate(&auth, silent, longAnswer, 5000);
    std::printf("frame with read-back, empty page: %.2f ms\n", frame);
    std::printf("last updates (handler + frame), 1,000 characters in 250 pieces: %.2f ms\n", small.lastMedian);
    std::printf("last updates (handler + frame), 20,000 characters in 5,000 pieces: %.2f ms (%.2fx; target <= 2x)\n",
                large.lastMedian, large.lastMedian / small.lastMedian);
    std::printf("  of which handler and bindings: 1,000: %.2f ms, 20,000: %.2f ms\n", small.lastHandler,
                large.lastHandler);
    std::printf("longest update while streaming 20,000 characters: %.2f ms (target < 16.7 ms)\n", large.longest);

    StreamServer server;
    server.body = stream(pieces(longAnswer, 5000));
    std::vector<double> page, raw;
    for (int run = 0; run < 5; ++run) {
        raw.push_back(rawStream(server));
        page.push_back(wholeStreamInPage(&auth, server));
    }
    std::printf("whole stream (%lld bytes): raw read %.1f ms, into the chat page %.1f ms (%.1fx)\n",
                static_cast<long long>(server.body.size()), median(raw), median(page), median(page) / median(raw));
    return 0;
}
