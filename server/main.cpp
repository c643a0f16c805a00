// velmora-server: the companion service (accounts, archive, devices, products, update) and its admin commands.
#include "demo.h"

#include "routes.h"
#include "store.h"

#include "common/crypto.h"

#include <condition_variable>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace velmora::server;

namespace {

const char* kUsage = R"(usage: velmora-server COMMAND [options]

  --db is a SQLite file, or a PostgreSQL connection string (postgresql://USER@HOST:PORT/DATABASE; keep the password
  in a password file, PGPASSFILE, rather than in the string). With PostgreSQL, --data is always needed, and several
  instances may serve the same database and a shared data folder.

  serve --db FILE --data DIR [--listen 127.0.0.1:PORT] [--tls-cert F --tls-key F] [--session-hours N]
        [--max-connections N] [--max-connections-per-address N] [--idle-timeout SECONDS]
        [--trusted-proxy ADDRESS[,ADDRESS...]]
                                       behind a reverse proxy (nginx): the proxies whose X-Forwarded-For names
                                       the client that limits and the log count against
        [--demo-feed]                  on demo data: the demo devices keep sending a reading a minute
        [--chat-upstream URL --chat-model NAME [--chat-max-streams N]]
                                       the AI expert's model: an OpenAI-compatible service, asked at
                                       URL/chat/completions (URL usually ends in /v1); its API key is read from
                                       the environment variable VELMORA_CHAT_API_KEY. Without it, questions get 503.
                                       Installers placed in DIR/downloads are listed at /download/.
  init --db FILE [--data DIR]
  add-enterprise --db FILE --name NAME [--auth-code CODE]
                                       prints the enterprise's authorization code once (generated unless given;
                                       a given code needs 16 characters from A-Z without I and O, and 2-9)
  rotate-auth-code --db FILE --enterprise ID [--auth-code NEW]
  list-enterprises --db FILE           "ID NAME holder PHONE, N users"
  ENTERPRISE below is --enterprise ID or --auth-code CODE
  add-user --db FILE ENTERPRISE --phone PHONE --password-stdin [--holder]
  set-holder --db FILE --phone PHONE   the account that recovery moves and the authorization code signs in
  set-password --db FILE --phone PHONE --password-stdin
  add-device --db FILE ENTERPRISE --machine-id M --sensor-id S --name NAME [--unit-symbol U]
  ingest --db FILE READINGS.csv        lines: machine_id,sensor_id,time,value[,state]
  ingest-token --db FILE ENTERPRISE    makes a token for POST /service_app_3/api/ingest_readings.php that writes
                                       only that enterprise's devices
  import-products --db FILE --data DIR CATALOGUE.json
  set-update --db FILE --version-code N --text TEXT
                                       the newest version, as the update check and /download/ show it
  codes --db FILE                      the latest verification codes, "PHONE CODE", newest last
  audit --db FILE                      the latest audit records
  demo --db FILE --data DIR            fills a fresh database with demo data
)";

// Options are kept as text and checked where they are used. has() is true even for an empty value,
// but get() treats an empty value as missing and throws, so its callers never receive an empty
// string.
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

// Splits the command line into the command, its options and the rest, in any order after the
// command. Names are not compared with a list here; a command looks up those it knows. A repeated
// option keeps its last value.
Args parse(int argc, char** argv) {
    // The options that stand alone. A new one without a value must be added here, or the next
    // argument would be taken as its value.
    static const std::set<std::string> flags{"password-stdin", "demo-feed", "holder"};
    Args args;
    if (argc < 2)
        throw std::invalid_argument("no command");
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            const std::string key = a.substr(2);
            // The test for a flag comes first, so add-user --holder --phone P leaves --phone to be
            // read as an option. Other options take the next argument whatever it holds, even one
            // that begins with --.
            if (flags.count(key))
                args.options[key].assign(1, '1');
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

// Reads one line without its line end, be it Unix or Windows style; empty input gives an empty
// string. Read here, the password does not show among the process's arguments.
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

// Without --data, the folder is data beside the SQLite file: --db v.db run in /srv gives
// /srv/data. A PostgreSQL location has no folder to derive it from. The path is only worked out
// here, not created.
std::string dataDirFor(const Args& args) {
    if (args.has("data"))
        return args.get("data");
    if (Database::isPostgresLocation(args.get("db")))
        throw std::invalid_argument("--data DIR is needed with a PostgreSQL database");
    return (fs::absolute(args.get("db")).parent_path() / "data").string();
}

// Accepts text only when stoll used all of it: 12x stops at 2 of 3 characters and is refused. key
// is there for the message alone.
int64_t number(const std::string& key, const std::string& text, int64_t min, int64_t max) {
    size_t used = 0;
    int64_t value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // Text with no number, or one too large for 64 bits, ends up here; with used at 0 the
        // length test below refuses any such text that is not empty.
        used = 0;
    }
    if (used != text.size() || value < min || value > max)
        throw std::invalid_argument("--" + key + " wants a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max));
    return value;
}

int64_t number(const Args& args, const std::string& key, int64_t min, int64_t max) {
    return number(key, args.get(key), min, max);
}

// --enterprise ID or --auth-code CODE.
int64_t enterpriseOf(Store& store, const Args& args) {
    // An ID wins when both are given. It is checked for range only; whether that enterprise exists
    // is not looked up here.
    if (args.has("enterprise"))
        return number(args, "enterprise", 1, std::numeric_limits<int64_t>::max());
    if (args.has("auth-code"))
        return store.accounts.enterpriseByAuthCode(args.get("auth-code"));
    throw std::invalid_argument("name the enterprise with --enterprise ID or --auth-code CODE");
}

// Verification codes and account notices go to an outbox file beside the data (readable by its owner only) and
// to the log: there is no SMS gateway here.
class OutboxSender : public CodeSender {
  public:
    explicit OutboxSender(std::string path) : m_path(std::move(path)) {}
    void send(const std::string& phone, const std::string& code) override {
        append(phone + ' ' + code);
        // The log line names the phone and the file, but not the code.
        std::cout << "verification code for " << phone << " written to " << m_path << std::endl;
    }
    void notify(const std::string& phone, const std::string& message) override {
        append(phone + ' ' + message);
        std::cout << "account notice for " << phone << " written to " << m_path << std::endl;
    }

  private:
    void append(const std::string& line) {
        // Callers on different threads may send at once; the lock keeps their lines from mixing.
        // The file is opened and closed for each line, so the writing is over before the caller
        // logs it.
        std::lock_guard lock(m_mutex);
        std::ofstream(m_path, std::ios::app) << formatLocalTime(std::time(nullptr)) << ' ' << line << '\n';
    }
    std::mutex m_mutex;
    std::string m_path;
};

// Runs until SIGINT or SIGTERM. The order matters: signals are blocked, the store is opened,
// options are checked, routes are added, and only then does the server listen. Locals are
// destroyed in reverse, so an exception on the way also ends the housekeeping thread first, then
// the server, then the service, and the store after them.
int serve(const Args& args) {
    // SIGINT and SIGTERM are taken by this thread alone: they are blocked before any other thread (the hashing pool,
    // the connections) starts, and every thread inherits that.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string data = dataDirFor(args);
    fs::create_directories(data);
    // Declared before the store, which is given its address, so it is destroyed after it.
    OutboxSender sender((fs::path(data) / "outbox.txt").string());
    Store store(args.get("db"), data, &sender);
    store.init();
    store.archive.removeTemporaryFiles();
    if (args.has("session-hours"))
        store.accounts.setSessionLifetime(number(args, "session-hours", 1, 24 * 365) * 3600);

    std::string host = "127.0.0.1";
    int port = 8460;
    if (args.has("listen")) {
        const std::string listen = args.get("listen");
        // The last colon, because an IPv6 address has its own: [::1]:8460 splits into [::1] and
        // 8460, and the brackets are then taken off, which leaves ::1 as the host.
        const auto colon = listen.rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("--listen wants HOST:PORT");
        host = listen.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        port = int(number("listen", listen.substr(colon + 1), 0, 65535));
    }
    ChatConfig chat;
    if (args.has("chat-upstream")) {
        chat.upstream = args.get("chat-upstream");
        if (chat.upstream.rfind("http://", 0) != 0 && chat.upstream.rfind("https://", 0) != 0)
            throw std::invalid_argument("--chat-upstream wants an http:// or https:// URL");
        chat.model = args.has("chat-model") ? args.get("chat-model") : "";
        if (chat.model.empty())
            throw std::invalid_argument("--chat-upstream needs --chat-model");
        if (const char* key = std::getenv("VELMORA_CHAT_API_KEY"))
            chat.apiKey = key;
        if (args.has("chat-max-streams"))
            chat.maxStreams = unsigned(number(args, "chat-max-streams", 1, 10000));
    }
    http::Server server;
    http::Limits limits;
    if (args.has("max-connections"))
        limits.connections = unsigned(number(args, "max-connections", 16, 100000));
    if (args.has("max-connections-per-address"))
        limits.connectionsPerAddress = unsigned(number(args, "max-connections-per-address", 1, 100000));
    // This also bounds chat.headSeconds below, which is held 2 seconds under it: 60 allows at most
    // 58, and 1 to 3 all allow 1 second.
    if (args.has("idle-timeout"))
        limits.idleSeconds = unsigned(number(args, "idle-timeout", 1, 3600));
    if (args.has("trusted-proxy")) {
        std::istringstream list(args.get("trusted-proxy"));
        // Splits at commas without trimming spaces. canonicalAddress serves only as a check here;
        // the address is stored as it was typed.
        for (std::string proxy; std::getline(list, proxy, ',');) {
            if (http::canonicalAddress(proxy).empty())
                throw std::invalid_argument("--trusted-proxy: not an IP address: " + proxy);
            limits.trustedProxies.push_back(proxy);
        }
    }
    // Every connection is a file descriptor: the limit must fit under the process's own.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Read again, as raising it may have failed. 64 descriptors are set aside for everything
    // besides connections: with a limit of 1,024, a setting of 2,000 connections becomes 960. If
    // the limit is 128 or less, a setting that does not fit becomes 64.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
        limits.connections + 64 > files.rlim_cur)
        limits.connections = unsigned(files.rlim_cur > 128 ? files.rlim_cur - 64 : 64);
    server.setLimits(limits);
    // A question waits for the model's head on its connection; the idle limit must not close it meanwhile.
    chat.headSeconds = std::max<long>(1, std::min<long>(chat.headSeconds, long(limits.idleSeconds) - 2));
    // Either option alone is enough to enter, and get() then throws for the one that is missing,
    // so a half-given pair cannot end in a server without TLS.
    if (args.has("tls-cert") || args.has("tls-key"))
        server.setTls(readFile(args.get("tls-cert")), readFile(args.get("tls-key")));
    // The routes' owner outlives the server's connections: stopped first, on the way out.
    struct StopFirst {
        http::Server& server;
        ~StopFirst() { server.stop(); }
    };
    Service service(store, chat);
    // Declared after service, so its destructor runs before service is destroyed, also when an
    // exception leaves serve. After a normal stop this is the second call of stop(), so stop() has
    // to allow that.
    StopFirst stopFirst{server};
    service.addRoutes(server);
    if (chat.upstream.empty())
        std::cout << "chat: no upstream model (--chat-upstream); questions are answered with 503" << std::endl;
    else
        std::cout << "chat: relaying to the model " << chat.model << std::endl;

    // Housekeeping, and on demo data the demo feed: catch up at once, then a reading a minute while serving.
    std::mutex feedMutex;
    std::condition_variable feedWake;
    // Once the thread runs, read and written only with feedMutex held.
    bool stopping = false;
    const bool demoFeed = args.has("demo-feed");
    if (demoFeed)
        std::cout << "demo feed: " << feedDemoDevices(store) << " readings added" << std::endl;
    store.accounts.purgeExpired();
    std::thread feed([&] {
        // Held through each round of work and released only while waiting, so a stop request waits
        // for the round in progress to finish.
        std::unique_lock lock(feedMutex);
        int64_t lastPurge = store.now();
        // False when the period has passed, which runs a round; true once stopping is set, which
        // ends the thread. stopping is tested before the first wait too, so a very early stop is
        // not missed. The same period paces the hourly check when there is no demo feed.
        while (!feedWake.wait_for(lock, std::chrono::seconds(kDemoFeedPeriod), [&] { return stopping; })) {
            // An exception that left the thread would end the whole process. Here it is logged and
            // the loop goes on with the next round.
            try {
                if (demoFeed)
                    feedDemoDevices(store);
                if (store.now() - lastPurge >= 3600) {
                    store.accounts.purgeExpired();
                    store.archive.removeTemporaryFiles();
                    // Set only after both clean-ups succeeded, so a failed one is tried again in
                    // the next round, not an hour later.
                    lastPurge = store.now();
                }
            } catch (const std::exception& e) {
                std::cerr << "housekeeping: " << e.what() << std::endl;
            }
        }
    });
    // Ends and joins the thread however serve is left; destroying a std::thread that is still
    // joinable would call std::terminate. stopFeed is declared after feed and the objects the
    // thread uses, so all of them are still alive during the join.
    struct StopFeed {
        std::mutex& mutex;
        std::condition_variable& wake;
        bool& stopping;
        std::thread& thread;
        ~StopFeed() {
            {
                // Setting the flag under the lock means it cannot change between the thread's test
                // and its wait, where the wake-up would be lost.
                std::lock_guard lock(mutex);
                stopping = true;
            }
            wake.notify_all();
            if (thread.joinable())
                thread.join();
        }
    } stopFeed{feedMutex, feedWake, stopping, feed};

    // Turned into an invalid_argument, so a failed start is reported with the usage text and exit
    // code 2.
    try {
        server.start(host, port);
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(e.what());
    }
    // The port is asked of the server, not taken from the option, which matters when --listen gave
    // 0. An IPv6 host gets its brackets back, so the printed address works as a URL.
    std::cout << "velmora-server listening on " << (args.has("tls-cert") ? "https://" : "http://")
              << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ':' << server.port() << std::endl;
    int signal = 0;
    // Takes one of the two blocked signals, so stopping is ordinary code on this thread and needs
    // no signal handler.
    sigwait(&stopSignals, &signal);
    std::cout << "velmora-server stopping" << std::endl;
    server.stop();
    return 0;
}

// serve opens its own store because it must block the signals first. The other commands share the
// one opened here; their failures leave as exceptions, which main turns into an exit code.
int run(const Args& args) {
    const std::string& c = args.command;
    if (c == "serve")
        return serve(args);

    const std::string data = dataDirFor(args);
    OutboxSender sender((fs::path(data) / "outbox.txt").string());
    Store store(args.get("db"), data, &sender);
    // Runs for each of these commands, so the init branch has nothing left to do but report.
    store.init();

    if (c == "init") {
        std::cout << "initialised " << redactedLocation(args.get("db")) << std::endl;
    } else if (c == "add-enterprise") {
        const NewEnterprise created =
            store.accounts.addEnterprise(args.get("name"), args.has("auth-code") ? args.get("auth-code") : "");
        std::cout << "added enterprise " << created.id << ' ' << args.get("name") << "\n"
                  << "authorization code: " << created.authCode << "\n"
                  << "it is shown only now: give it to the enterprise's account holder" << std::endl;
    } else if (c == "rotate-auth-code") {
        const int64_t id = number(args, "enterprise", 1, std::numeric_limits<int64_t>::max());
        const std::string code = store.accounts.rotateAuthCode(id, args.has("auth-code") ? args.get("auth-code") : "");
        std::cout << "new authorization code of enterprise " << id << ": " << code << "\n"
                  << "the old one no longer works; this one is shown only now" << std::endl;
    } else if (c == "list-enterprises") {
        for (const std::string& line : store.accounts.enterpriseSummaries())
            std::cout << line << '\n';
    } else if (c == "add-user") {
        // Asked for before reading, so a command typed without it fails at once instead of waiting
        // for input.
        if (!args.has("password-stdin"))
            throw std::invalid_argument("the password is read from standard input: pass --password-stdin");
        const int64_t id = store.accounts.addUser(enterpriseOf(store, args), args.get("phone"), readPasswordFromStdin(),
                                                  args.has("holder"));
        std::cout << "added user " << id << ' ' << args.get("phone") << (args.has("holder") ? " (account holder)" : "")
                  << std::endl;
    } else if (c == "set-holder") {
        store.accounts.setHolder(args.get("phone"));
        std::cout << args.get("phone") << " is now its enterprise's account holder" << std::endl;
    } else if (c == "set-password") {
        if (!args.has("password-stdin"))
            throw std::invalid_argument("the password is read from standard input: pass --password-stdin");
        store.accounts.setPassword(args.get("phone"), readPasswordFromStdin());
        std::cout << "password changed for " << args.get("phone") << "; its sessions were ended" << std::endl;
    } else if (c == "add-device") {
        const int64_t id =
            store.devices.addDevice(enterpriseOf(store, args), args.get("machine-id"), args.get("sensor-id"),
                                    args.get("name"), args.has("unit-symbol") ? args.get("unit-symbol") : "");
        std::cout << "added device " << id << ' ' << args.get("machine-id") << '/' << args.get("sensor-id")
                  << std::endl;
    } else if (c == "ingest") {
        if (args.positional.size() != 1)
            throw std::invalid_argument("ingest wants one CSV file");
        std::cout << "ingested " << store.devices.ingestCsv(readFile(args.positional[0])) << " lines" << std::endl;
    } else if (c == "ingest-token") {
        std::cout << store.devices.createIngestToken(enterpriseOf(store, args)) << std::endl;
    } else if (c == "import-products") {
        if (args.positional.size() != 1)
            throw std::invalid_argument("import-products wants one JSON file");
        // The last argument turns parse exceptions off: bad input gives a discarded value, so the
        // message can name the file.
        const json catalogue = json::parse(readFile(args.positional[0]), nullptr, false);
        if (catalogue.is_discarded())
            throw std::invalid_argument(args.positional[0] + " is not valid JSON");
        // Comes before the copying, so a catalogue that makes this throw leaves the image folder
        // untouched.
        const size_t count = store.catalogue.importProducts(catalogue);
        // Images named in the catalogue may lie in an "images" folder beside it.
        const fs::path images = fs::path(args.positional[0]).parent_path() / "images";
        // For shop/list.json this is shop/images; without it nothing is copied. Only regular files
        // directly inside are taken, and one of the same name in the data folder is replaced.
        if (fs::is_directory(images))
            for (const auto& entry : fs::directory_iterator(images))
                if (entry.is_regular_file())
                    fs::copy_file(entry.path(), fs::path(data) / "images" / entry.path().filename(),
                                  fs::copy_options::overwrite_existing);
        std::cout << "imported " << count << " products" << std::endl;
    } else if (c == "set-update") {
        store.updates.publish(std::stoi(args.get("version-code")), args.get("text"));
        std::cout << "update set to version " << args.get("version-code") << std::endl;
    } else if (c == "codes") {
        for (const auto& [phone, code] : store.accounts.latestCodes())
            std::cout << phone << ' ' << code << '\n';
    } else if (c == "audit") {
        for (const AuditEntry& e : store.data.auditTrail())
            std::cout << formatLocalTime(e.time) << ' ' << e.action << " account=" << e.account
                      << " address=" << e.address << (e.detail.empty() ? "" : " " + e.detail) << '\n';
    } else if (c == "demo") {
        const DemoLogin login = fillDemo(store);
        std::cout << "demo data written to " << redactedLocation(args.get("db")) << "\n"
                  << "demo login: phone " << login.phone << " (or authorization code " << login.authCode
                  << "), password " << login.password << std::endl;
    } else {
        throw std::invalid_argument("unknown command " + c);
    }
    return 0;
}

} // namespace

// Exit codes: 0 for success, 2 for a usage error, 1 for other failures. With the umask, a file
// asked for as 0666 is made 0600 and a folder asked for as 0777 is made 0700; it is set before
// run() creates anything.
int main(int argc, char** argv) {
    // The database, its journal, the outbox and the archive are the enterprises' data: the owner's alone.
    umask(077);
    // invalid_argument derives from std::exception, so its handler has to stand before the general
    // one to get its own exit code.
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
