#pragma once

#include "services/http_client.h"
#include "src/http_api.h"
#include "src/store.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <atomic>
#include <QDir>
#include <QTemporaryDir>
#include <thread>

namespace velmora::test {

// The companion service on a loopback port inside the test process, with a throw-away database and data folder,
// a clock the test can move, and the verification codes it sent.
class ServerFixture : public server::CodeSender {
  public:
    ServerFixture() {
        store = std::make_unique<server::Store>(dir.filePath("velmora.db").toStdString(),
                                                dir.filePath("data").toStdString(), this);
        store->init();
        store->setNow([this] { return clock.load(); });
        server::registerRoutes(http, *store);
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        while (!http.is_running())
            std::this_thread::yield();
    }
    ~ServerFixture() override {
        // Idle keep-alive connections would hold the server's worker threads until their timeout.
        HttpClient::networkManager()->clearConnectionCache();
        QCoreApplication::processEvents();
        http.stop();
        thread.join();
    }

    void send(const std::string& phone, const std::string& code) override { sent[phone] = code; }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString account(const char* path) const {
        return baseUrl() + QStringLiteral("/service_app_3/api") + QLatin1String(path);
    }
    QString dataPath(const QString& sub) const { return dir.filePath(QStringLiteral("data/") + sub); }
    int filesIn(const QString& sub) const {
        return int(QDir(dataPath(sub)).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    }

    QTemporaryDir dir;
    std::atomic<int64_t> clock{1'800'000'000};
    std::unique_ptr<server::Store> store;
    httplib::Server http;
    std::thread thread;
    int port = 0;
    std::map<std::string, std::string> sent;
};

} // namespace velmora::test
