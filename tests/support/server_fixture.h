#pragma once

#include "routes.h"
#include "services/http_client.h"
#include "store.h"
#include "support/pg_database.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <atomic>
#include <mutex>
#include <QDir>
#include <QTemporaryDir>

namespace velmora::test {

// The companion service on a loopback port inside the test process, with a throw-away database (SQLite, or
// PostgreSQL: see TestDatabase) and data folder, a clock the test can move, and the verification codes it sent.
class ServerFixture : public server::CodeSender {
  public:
    explicit ServerFixture(const server::http::Limits& limits = {}, server::ChatConfig chat = {})
        : database(dir.filePath("velmora.db").toStdString()) {
        store = std::make_unique<server::Store>(database.location(), dir.filePath("data").toStdString(), this);
        store->init();
        store->setNow([this] { return clock.load(); });
        service = std::make_unique<server::Service>(*store, std::move(chat));
        service->addRoutes(http);
        http.setLogger({});
        http.setLimits(limits);
        http.start("127.0.0.1", 0);
        port = http.port();
    }
    ~ServerFixture() override {
        HttpClient::networkManager()->clearConnectionCache();
        QCoreApplication::processEvents();
        http.stop();
        service.reset();
        store.reset();
    }

    void send(const std::string& phone, const std::string& code) override {
        std::lock_guard lock(sentMutex);
        sent[phone] = code;
    }
    void notify(const std::string& phone, const std::string& message) override {
        std::lock_guard lock(sentMutex);
        notices.emplace_back(phone, message);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString account(const char* path) const {
        return baseUrl() + QStringLiteral("/service_app_3/api") + QLatin1String(path);
    }
    QString dataPath(const QString& sub) const { return dir.filePath(QStringLiteral("data/") + sub); }
    int filesIn(const QString& sub) const {
        return int(QDir(dataPath(sub)).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    }

    QTemporaryDir dir;
    TestDatabase database; // the service's database: a file in dir, or a PostgreSQL database
    std::atomic<int64_t> clock{1'800'000'000};
    std::unique_ptr<server::Store> store;
    std::unique_ptr<server::Service> service; // before the server: answers under way use it
    server::http::Server http;
    int port = 0;
    std::mutex sentMutex;
    std::map<std::string, std::string> sent;
    std::vector<std::pair<std::string, std::string>> notices;
};

} // namespace velmora::test
