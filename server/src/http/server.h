#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace velmora::server::http {

struct Request {
    std::string method;
    std::string path;
    std::string address; // the client's IP address
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // True once the client has hung up; for handlers that wait long before they answer.
    std::function<bool()> clientGone;

    std::string header(const std::string& lowerCaseName) const;
    bool hasParam(const std::string& key) const { return query.count(key) > 0; }
    std::string param(const std::string& key) const;
};

// An answer of unknown length, sent piece by piece as it is made (an event stream). Pieces are sent as they come,
// each in one write.
class Stream {
  public:
    virtual ~Stream() = default;
    enum class Next { Piece, End, Cut };
    // Waits for the next piece and puts it in `piece` (Piece), or says the answer is complete (End) or must break
    // off (Cut: the connection is closed without the end of the answer). A stream that waits long calls
    // `clientGone` now and then: true once the client has hung up. Runs on the connection's own thread.
    virtual Next next(std::string& piece, const std::function<bool()>& clientGone) = 0;
};

struct Response {
    int status = 200;
    std::string contentType;
    std::shared_ptr<const std::string> body; // shared, so that a cached answer goes out without a copy
    std::vector<std::pair<std::string, std::string>> headers;
    int file = -1; // an open file to send (the server closes it), `fileSize` bytes long
    uint64_t fileSize = 0;
    std::shared_ptr<Stream> stream; // or, when set, an answer sent as it is made (chunked)
    bool close = false;             // close the connection after this answer

    // For the request log: who asked, and how it ended ("ok" or the refusal's text). Never a secret.
    std::string account;
    std::string outcome;

    void setBody(std::string text, std::string type);
};

// A request body handed over as it arrives (uploads), instead of being collected first.
class BodySink {
  public:
    virtual ~BodySink() = default;
    virtual bool write(const char* data, size_t size) = 0; // false: stop reading and answer now
    virtual void finish(bool complete, Response& res) = 0; // complete: the whole body was read
};

using Handler = std::function<void(Request&, Response&)>;
// Starts a streamed body: returns the sink, or none after filling res with a refusal.
using SinkFactory = std::function<std::unique_ptr<BodySink>(Request&, Response&)>;

struct Route {
    Route(std::string routeMethod, std::string routePath, size_t bodyLimit, Handler routeHandler = {})
        : method(std::move(routeMethod)), path(std::move(routePath)), maxBody(bodyLimit),
          handler(std::move(routeHandler)) {}

    std::string method;
    std::string path;                      // exact, or ending in "*": every path that starts with what comes before it
    size_t maxBody = 0;                    // the most body bytes this endpoint takes, chunked or not
    Handler handler;                       // with the whole body in Request::body
    SinkFactory sink;                      // or, when set, the body is streamed to a sink
    std::string tooLarge = "请求内容过大"; // the refusal of a body over maxBody
    int tooLargeStatus = 413;              // its status (the app reads refusals of its JSON calls from HTTP 200)
    // Looks at the headers before any of the body is read; false (after filling the response) refuses at once.
    std::function<bool(Request&, Response&)> admit;
};

struct Limits {
    unsigned connections = 1000;         // open connections in all
    unsigned connectionsPerAddress = 64; // from one client address
    unsigned idleSeconds = 20;           // a connection with nothing read or written for this long is closed
    size_t headerBytes = 32 * 1024;      // request line and headers together
    // Reverse proxies (nginx) whose X-Forwarded-For is believed: for a request from one of them, the client is the
    // nearest address in that header that is not itself a trusted proxy. Anyone else's header is ignored.
    std::vector<std::string> trustedProxies;
};

// The address a request is counted against (rate limits, lockouts, the log): the peer, or, when the peer is a
// trusted proxy, the nearest untrusted address X-Forwarded-For names. An entry that is not an IP address stops the
// walk at the proxy that passed it on. Addresses come back in the standard text form.
std::string canonicalAddress(std::string_view text); // the standard text of an IP address, or "" if it is not one
std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies);

// The service's HTTP server: a thread per connection (so an idle connection delays nobody), with limits on
// connections, header size, every body and idle time. Answers are logged by path only, with the client address.
class Server {
  public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void add(Route route);
    void get(const std::string& path, Handler handler) { add(Route("GET", path, 0, std::move(handler))); }
    void post(const std::string& path, size_t maxBody, Handler handler) {
        add(Route("POST", path, maxBody, std::move(handler)));
    }
    void setLimits(const Limits& limits) { m_limits = limits; }
    void setTls(std::string certPem, std::string keyPem);
    void setLogger(std::function<void(const std::string&)> logger) { m_logger = std::move(logger); }

    // Listens on host:port (port 0: any free port); throws std::runtime_error when it cannot.
    void start(const std::string& host, int port);
    int port() const { return m_port; }
    void stop();

  private:
    struct Glue; // the library's callbacks
    friend struct Glue;
    const Route* find(const std::string& method, const std::string& path, bool& pathKnown) const;

    std::vector<Route> m_routes;
    Limits m_limits;
    std::string m_certPem;
    std::string m_keyPem;
    std::function<void(const std::string&)> m_logger;
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
};

// Text for a log line: control characters and bytes that are not UTF-8 escaped, so that no client can start a line
// of its own or make the log unreadable.
// Whether text is well-formed UTF-8 (no overlong form, surrogate or cut sequence).
bool validUtf8(const std::string& text);
std::string printable(const std::string& text);
// Writes one whole line: lines from several threads never run into each other.
void writeLine(std::ostream& stream, const std::string& line);

// An error envelope with a status: {"status":"error","message":…}.
void refuse(Response& res, int status, const std::string& message);

} // namespace velmora::server::http
