// velmora-server: the companion service (accounts, archive, devices, products, update) and its admin commands.
#include "src/demo.h"

#include "src/http_api.h"
#include "src/store.h"

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace velmora::server;

namespace {

const char* kUsage = R"(usage: velmora-server COMMAND [options]

  serve --db FILE --data DIR [--listen 127.0.0.1:PORT] [--tls-cert F --tls-key F] [--session-hours N]
        [--demo-feed]                  on demo data: the demo devices keep sending a reading a minute
  init --db FILE [--data DIR]
  add-enterprise --db FILE --name NAME --auth-code CODE
  add-user --db FILE --auth-code CODE --phone PHONE --password-stdin
  set-password --db FILE --phone PHONE --password-stdin
  add-device --db FILE --auth-code CODE --machine-id M --sensor-id S --name NAME [--unit-symbol U]
  ingest --db FILE READINGS.csv        lines: machine_id,sensor_id,time,value[,state]
  ingest-token --db FILE               makes a new token for POST /service_app_3/api/ingest_readings.php
  import-products --db FILE --data DIR CATALOGUE.json
  set-update --db FILE --version-code N --text TEXT
  codes --db FILE                      the latest verification codes, "PHONE CODE", newest last
  demo --db FILE --data DIR            fills a fresh database with demo data
)";

struct Args {
    std::string command;
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool has(const std::string& key) const { return options.count(key) > 0; }
    std::string get(const std::string& key) const {
        const auto it = options.find(key);
        if (it == options.end() || it->second.empty())
            throw std::invalid_argument("missing --" + key);
        return it->second;
    }
};

Args parse(int argc, char** argv) {
    static const std::set<std::string> flags{"password-stdin", "demo-feed"};
    Args args;
    if (argc < 2)
        throw std::invalid_argument("no command");
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            const std::string key = a.substr(2);
            if (flags.count(key))
                args.options[key] = "1";
            else if (i + 1 < argc)
                args.options[key] = argv[++i];
            else
                throw std::invalid_argument("--" + key + " needs a value");
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

std::string readPasswordFromStdin() {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string dataDirFor(const Args& args) {
    if (args.has("data"))
        return args.get("data");
    return (fs::absolute(args.get("db")).parent_path() / "data").string();
}

// Verification codes go to an outbox file beside the data and to the log: there is no SMS gateway here.
class OutboxSender : public CodeSender {
  public:
    explicit OutboxSender(std::string path) : m_path(std::move(path)) {}
    void send(const std::string& phone, const std::string& code) override {
        std::ofstream(m_path, std::ios::app)
            << formatLocalTime(std::time(nullptr)) << ' ' << phone << ' ' << code << '\n';
        std::cout << "verification code for " << phone << " written to " << m_path << std::endl;
    }

  private:
    std::string m_path;
};

int serve(const Args& args) {
    const std::string data = dataDirFor(args);
    fs::create_directories(data);
    OutboxSender sender((fs::path(data) / "outbox.txt").string());
    Store store(args.get("db"), data, &sender);
    store.init();
    if (args.has("session-hours"))
        store.setSessionLifetime(std::stoll(args.get("session-hours")) * 3600);

    std::string host = "127.0.0.1";
    int port = 8460;
    if (args.has("listen")) {
        const std::string listen = args.get("listen");
        const auto colon = listen.rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("--listen wants HOST:PORT");
        host = listen.substr(0, colon);
        port = std::stoi(listen.substr(colon + 1));
    }
    std::unique_ptr<httplib::Server> server;
    if (args.has("tls-cert") || args.has("tls-key"))
        server = std::make_unique<httplib::SSLServer>(args.get("tls-cert").c_str(), args.get("tls-key").c_str());
    else
        server = std::make_unique<httplib::Server>();
    if (!server->is_valid())
        throw std::invalid_argument("TLS certificate or key could not be loaded");
    registerRoutes(*server, store);

    // The demo feed: catch up at once, then a reading a minute while serving.
    std::mutex feedMutex;
    std::condition_variable feedWake;
    bool stopping = false;
    std::thread feed;
    if (args.has("demo-feed")) {
        std::cout << "demo feed: " << feedDemoDevices(store) << " readings added" << std::endl;
        feed = std::thread([&] {
            std::unique_lock lock(feedMutex);
            while (!feedWake.wait_for(lock, std::chrono::seconds(kDemoFeedPeriod), [&] { return stopping; })) {
                try {
                    feedDemoDevices(store);
                } catch (const std::exception& e) {
                    std::cerr << "demo feed: " << e.what() << std::endl;
                }
            }
        });
    }
    struct StopFeed {
        std::mutex& mutex;
        std::condition_variable& wake;
        bool& stopping;
        std::thread& thread;
        ~StopFeed() {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            wake.notify_all();
            if (thread.joinable())
                thread.join();
        }
    } stopFeed{feedMutex, feedWake, stopping, feed};

    static httplib::Server* running = server.get();
    std::signal(SIGTERM, [](int) { running->stop(); });
    std::signal(SIGINT, [](int) { running->stop(); });
    if (!server->bind_to_port(host.c_str(), port))
        throw std::invalid_argument("cannot listen on " + host + ":" + std::to_string(port));
    std::cout << "velmora-server listening on " << (args.has("tls-cert") ? "https://" : "http://") << host << ':'
              << port << std::endl;
    server->listen_after_bind();
    return 0;
}

int run(const Args& args) {
    const std::string& c = args.command;
    if (c == "serve")
        return serve(args);

    const std::string data = dataDirFor(args);
    OutboxSender sender((fs::path(data) / "outbox.txt").string());
    Store store(args.get("db"), data, &sender);
    store.init();

    if (c == "init") {
        std::cout << "initialised " << args.get("db") << std::endl;
    } else if (c == "add-enterprise") {
        const int64_t id = store.addEnterprise(args.get("name"), args.get("auth-code"));
        std::cout << "added enterprise " << id << ' ' << args.get("name") << std::endl;
    } else if (c == "add-user") {
        if (!args.has("password-stdin"))
            throw std::invalid_argument("the password is read from standard input: pass --password-stdin");
        const int64_t id = store.addUser(args.get("auth-code"), args.get("phone"), readPasswordFromStdin());
        std::cout << "added user " << id << ' ' << args.get("phone") << std::endl;
    } else if (c == "set-password") {
        if (!args.has("password-stdin"))
            throw std::invalid_argument("the password is read from standard input: pass --password-stdin");
        store.setPassword(args.get("phone"), readPasswordFromStdin());
        std::cout << "password changed for " << args.get("phone") << "; its sessions were ended" << std::endl;
    } else if (c == "add-device") {
        const int64_t id = store.addDevice(args.get("auth-code"), args.get("machine-id"), args.get("sensor-id"),
                                           args.get("name"), args.has("unit-symbol") ? args.get("unit-symbol") : "");
        std::cout << "added device " << id << ' ' << args.get("machine-id") << '/' << args.get("sensor-id")
                  << std::endl;
    } else if (c == "ingest") {
        if (args.positional.size() != 1)
            throw std::invalid_argument("ingest wants one CSV file");
        std::cout << "ingested " << store.ingestCsv(readFile(args.positional[0])) << " lines" << std::endl;
    } else if (c == "ingest-token") {
        std::cout << store.createIngestToken() << std::endl;
    } else if (c == "import-products") {
        if (args.positional.size() != 1)
            throw std::invalid_argument("import-products wants one JSON file");
        const json catalogue = json::parse(readFile(args.positional[0]), nullptr, false);
        if (catalogue.is_discarded())
            throw std::invalid_argument(args.positional[0] + " is not valid JSON");
        const size_t count = store.importProducts(catalogue);
        // Images named in the catalogue may lie in an "images" folder beside it.
        const fs::path images = fs::path(args.positional[0]).parent_path() / "images";
        if (fs::is_directory(images))
            for (const auto& entry : fs::directory_iterator(images))
                if (entry.is_regular_file())
                    fs::copy_file(entry.path(), fs::path(data) / "images" / entry.path().filename(),
                                  fs::copy_options::overwrite_existing);
        std::cout << "imported " << count << " products" << std::endl;
    } else if (c == "set-update") {
        store.setUpdate(std::stoi(args.get("version-code")), args.get("text"));
        std::cout << "update set to version " << args.get("version-code") << std::endl;
    } else if (c == "codes") {
        for (const auto& [phone, code] : store.latestCodes())
            std::cout << phone << ' ' << code << '\n';
    } else if (c == "demo") {
        const DemoLogin login = fillDemo(store);
        std::cout << "demo data written to " << args.get("db") << "\n"
                  << "demo login: phone " << login.phone << " (or authorization code " << login.authCode
                  << "), password " << login.password << std::endl;
    } else {
        throw std::invalid_argument("unknown command " + c);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::cerr << "velmora-server: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const ServiceError& e) {
        std::cerr << "velmora-server: " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "velmora-server: " << e.what() << std::endl;
        return 1;
    }
}
