#include "http/server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace velmora::server::http {

namespace {

constexpr size_t kDrainLimit = 1024 * 1024; // a refused body up to this much over its limit is read to its end

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string addressOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return "unknown";
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text[0] ? text : "unknown";
}

// Headers as sent, names in lower case, with what framing needs to know about them.
struct HeaderScan {
    Request* request;
    bool malformed = false;
    int contentLengths = 0;
    int transferEncodings = 0;
};

bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                         size_t valueSize) {
    auto* scan = static_cast<HeaderScan*>(cls);
    if (!key || keySize == 0) {
        scan->malformed = true;
        return MHD_YES;
    }
    const std::string name(key, keySize);
    const std::string text = value ? std::string(value, valueSize) : std::string();
    // A name the protocol does not allow ("Content-Length " with a space) or a NUL in a value is how one request
    // is made to look like two: refused, never guessed at.
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return isTokenChar(c); }) ||
        text.find('\0') != std::string::npos)
        scan->malformed = true;
    const std::string lowered = lower(name);
    scan->contentLengths += lowered == "content-length";
    scan->transferEncodings += lowered == "transfer-encoding";
    std::string& stored = scan->request->headers[lowered];
    // Repeated X-Forwarded-For lines are one list, in order.
    stored = lowered == "x-forwarded-for" && !stored.empty() ? stored + ", " + text : text;
    return MHD_YES;
}

// How the body is framed must be plain: one length made of digits, or chunked alone.
bool framingIsPlain(const HeaderScan& scan) {
    if (scan.malformed || scan.contentLengths > 1 || scan.transferEncodings > 1)
        return false;
    if (scan.contentLengths && scan.transferEncodings)
        return false;
    const std::string length = scan.request->header("content-length");
    if (scan.contentLengths &&
        (length.empty() || !std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); })))
        return false;
    return !scan.transferEncodings || lower(scan.request->header("transfer-encoding")) == "chunked";
}

MHD_Result collectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    if (key)
        static_cast<Request*>(cls)->query.emplace(key, value ? value : "");
    return MHD_YES;
}

// The library's own messages (malformed requests, limits reached) go to the log with a mark of their own.
void logLibraryMessage(void*, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::clog << "http: " << text << std::endl;
}

} // namespace

// One log line per request, whatever a client put in its path or fields: control characters are shown escaped.
namespace {

// The length of the well-formed UTF-8 character at text[at], or 0 (an overlong form, a surrogate, a cut sequence).
size_t utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    const unsigned second = byte(at + 1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::mutex logMutex;

} // namespace

bool validUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = static_cast<unsigned char>(text[at]) < 0x80 ? 1 : utf8Length(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = c < 0x80 ? 1 : utf8Length(text, at);
        if (c < 0x20 || c == 0x7f || length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

void writeLine(std::ostream& stream, const std::string& line) {
    std::lock_guard lock(logMutex);
    stream << line << '\n';
    stream.flush();
}

namespace {

void releaseBody(void* cls) {
    delete static_cast<std::shared_ptr<const std::string>*>(cls);
}

} // namespace

std::string Request::header(const std::string& lowerCaseName) const {
    const auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& key) const {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

void Response::setBody(std::string text, std::string type) {
    body = std::make_shared<const std::string>(std::move(text));
    contentType = std::move(type);
}

void refuse(Response& res, int status, const std::string& message) {
    res.status = status;
    res.setBody(nlohmann::json({{"status", "error"}, {"message", message}}).dump(), "application/json; charset=utf-8");
    res.outcome = message;
}

// One request on its way through the server.
struct Exchange {
    Request request;
    Response response;
    const Route* route = nullptr;
    std::unique_ptr<BodySink> sink;
    size_t received = 0;
    bool answered = false;
    bool refused = false; // the body was refused: the answer is ready, the rest is read and dropped
    size_t limit = 0;     // the most body bytes read for this request, when above the route's own
};

// Whether the client of a connection has closed its side (or the connection broke).
static bool hungUp(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return true;
    pollfd probe{info->connect_fd, POLLRDHUP, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// A streamed answer on its way out: what is left of the current piece, and the connection, to see whether the
// client is still there.
struct Streaming {
    std::shared_ptr<Stream> stream;
    MHD_Connection* connection;
    std::string piece;
    size_t sent;

    bool clientGone() const { return hungUp(connection); }

    // The library's content reader: blocking here is allowed with a thread per connection.
    static ssize_t read(void* cls, uint64_t, char* buffer, size_t max) {
        auto* self = static_cast<Streaming*>(cls);
        if (self->sent == self->piece.size()) {
            self->piece.clear();
            self->sent = 0;
            Stream::Next next = Stream::Next::Cut;
            try {
                while ((next = self->stream->next(self->piece, [self] { return self->clientGone(); })) ==
                           Stream::Next::Piece &&
                       self->piece.empty()) {
                }
            } catch (const std::exception& e) {
                std::cerr << "stream failed: " << e.what() << std::endl;
                next = Stream::Next::Cut;
            }
            if (next == Stream::Next::End)
                return MHD_CONTENT_READER_END_OF_STREAM;
            if (next == Stream::Next::Cut)
                return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        const size_t count = std::min(max, self->piece.size() - self->sent);
        std::memcpy(buffer, self->piece.data() + self->sent, count);
        self->sent += count;
        return ssize_t(count);
    }

    static void release(void* cls) { delete static_cast<Streaming*>(cls); }
};

struct Server::Glue {
    static MHD_Result queue(MHD_Connection* connection, Exchange& exchange) {
        exchange.answered = true;
        Response& res = exchange.response;
        MHD_Response* response = nullptr;
        if (res.stream) {
            response =
                MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Streaming::read,
                                                  new Streaming{res.stream, connection, {}, 0}, &Streaming::release);
        } else if (res.file >= 0) {
            response = MHD_create_response_from_fd64(res.fileSize, res.file);
            if (!response)
                ::close(res.file);
            res.file = -1;
        } else {
            auto* held =
                new std::shared_ptr<const std::string>(res.body ? res.body : std::make_shared<const std::string>());
            response = MHD_create_response_from_buffer_with_free_callback_cls(
                (*held)->size(), const_cast<char*>((*held)->data()), releaseBody, held);
            if (!response)
                delete held;
        }
        if (!response)
            return MHD_NO;
        if (!res.contentType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, res.contentType.c_str());
        for (const auto& [name, value] : res.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        if (res.close)
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(res.status), response);
        MHD_destroy_response(response);
        return queued;
    }

    // An answer before the body was read to its end: the rest is never read, so the connection must close, or
    // the unread bytes would be taken for the next request.
    static MHD_Result early(MHD_Connection* connection, Exchange& exchange) {
        exchange.response.close = true;
        return queue(connection, exchange);
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                             const char* uploadData, size_t* uploadSize, void** context) {
        auto* self = static_cast<Server*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange) {
            exchange = new Exchange;
            *context = exchange;
            Request& req = exchange->request;
            req.method = method;
            req.path = url;
            req.address = addressOf(connection);
            req.clientGone = [connection] { return hungUp(connection); };
            HeaderScan scan{&req};
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &scan);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collectArgument, &req);
            if (!self->m_limits.trustedProxies.empty())
                req.address = clientAddress(req.address, req.header("x-forwarded-for"), self->m_limits.trustedProxies);
            bool pathKnown = false;
            exchange->route = self->find(req.method, req.path, pathKnown);
            Response& res = exchange->response;
            if (!framingIsPlain(scan)) {
                refuse(res, 400, "请求格式错误");
                return early(connection, *exchange);
            }
            // A POST says how long its body is (every client of the service does): without that, what follows
            // could be read as a body or as the next request.
            if (req.method != "GET" && req.method != "HEAD" && !scan.contentLengths && !scan.transferEncodings) {
                refuse(res, 411, "请求缺少长度");
                return early(connection, *exchange);
            }
            if (!exchange->route) {
                refuse(res, pathKnown ? 405 : 404, pathKnown ? "不支持的请求方法" : "接口不存在");
                return early(connection, *exchange);
            }
            const std::string length = req.header("content-length");
            if (!length.empty()) {
                errno = 0;
                char* end = nullptr;
                const unsigned long long declared = std::strtoull(length.c_str(), &end, 10);
                if (errno || *end || declared > exchange->route->maxBody + kDrainLimit) {
                    refuse(res, exchange->route->tooLargeStatus, exchange->route->tooLarge);
                    return early(connection, *exchange);
                }
                // A little over the limit on a plain route: read and dropped, so that the client, still sending,
                // gets the refusal instead of a reset connection. Routes that check a token or a session first
                // never read a body for a client that may not send one.
                if (declared > exchange->route->maxBody && (exchange->route->admit || exchange->route->sink)) {
                    refuse(res, exchange->route->tooLargeStatus, exchange->route->tooLarge);
                    return early(connection, *exchange);
                }
                if (declared > exchange->route->maxBody) {
                    refuse(res, exchange->route->tooLargeStatus, exchange->route->tooLarge);
                    exchange->refused = true;
                    exchange->limit = declared;
                    return MHD_YES;
                }
            }
            if (exchange->route->admit) {
                bool admitted = false;
                try {
                    admitted = exchange->route->admit(req, res);
                } catch (const std::exception&) {
                    refuse(res, 500, "服务器内部错误");
                }
                if (!admitted)
                    return early(connection, *exchange);
            }
            if (exchange->route->sink) {
                try {
                    exchange->sink = exchange->route->sink(req, res);
                } catch (const std::exception&) {
                    refuse(res, 500, "服务器内部错误");
                }
                if (!exchange->sink)
                    return early(connection, *exchange);
            }
            return MHD_YES;
        }
        if (exchange->answered) { // answered before its body: the rest is dropped and the connection closes
            *uploadSize = 0;
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            const size_t size = *uploadSize;
            *uploadSize = 0;
            exchange->received += size;
            // Chunked bodies carry no length up front: they are held to the same limit as they arrive. Past it,
            // the connection is closed at once; an answer could only come after reading the whole body.
            if (exchange->received > std::max(exchange->limit, exchange->route->maxBody)) {
                exchange->sink.reset();
                refuse(exchange->response, 413, exchange->route->tooLarge);
                return MHD_NO;
            }
            if (exchange->refused) // the rest of a body already refused, read (within the limit) and dropped
                return MHD_YES;
            if (exchange->sink) {
                if (!exchange->sink->write(uploadData, size)) {
                    exchange->sink->finish(false, exchange->response);
                    exchange->sink.reset();
                    exchange->refused = true;
                }
            } else {
                exchange->request.body.append(uploadData, size);
            }
            return MHD_YES;
        }
        if (exchange->refused)
            return queue(connection, *exchange);
        try {
            if (exchange->sink)
                exchange->sink->finish(true, exchange->response);
            else
                exchange->route->handler(exchange->request, exchange->response);
        } catch (const std::exception&) {
            // What went wrong stays in the server: the client learns only that it failed.
            exchange->response = Response{};
            refuse(exchange->response, 500, "服务器内部错误");
        }
        return queue(connection, *exchange);
    }

    static void completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode code) {
        auto* self = static_cast<Server*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (!exchange)
            return;
        *context = nullptr;
        if (self->m_logger) {
            const Request& req = exchange->request;
            const Response& res = exchange->response;
            std::string line = printable(req.method) + ' ' + printable(req.path) + ' ' + std::to_string(res.status);
            if (!exchange->answered)
                line = printable(req.method) + ' ' + printable(req.path) + " - aborted";
            else
                line += ' ' + (res.outcome.empty() ? std::string("ok") : printable(res.outcome));
            line += " address=" + req.address;
            if (!res.account.empty())
                line += " account=" + printable(res.account);
            if (code != MHD_REQUEST_TERMINATED_COMPLETED_OK)
                line += " (connection ended early)";
            self->m_logger(line);
        }
        if (exchange->response.file >= 0)
            ::close(exchange->response.file);
        delete exchange;
    }
};

Server::Server() = default;

Server::~Server() {
    stop();
}

void Server::add(Route route) {
    m_routes.push_back(std::move(route));
}

void Server::setTls(std::string certPem, std::string keyPem) {
    m_certPem = std::move(certPem);
    m_keyPem = std::move(keyPem);
}

const Route* Server::find(const std::string& method, const std::string& path, bool& pathKnown) const {
    pathKnown = false;
    for (const Route& route : m_routes) {
        // "/prefix/*" takes every path below the prefix.
        const bool matches = !route.path.empty() && route.path.back() == '*'
                                 ? path.compare(0, route.path.size() - 1, route.path, 0, route.path.size() - 1) == 0
                                 : route.path == path;
        if (!matches)
            continue;
        pathKnown = true;
        if (route.method == method)
            return &route;
    }
    return nullptr;
}

std::string canonicalAddress(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 64)
        return {};
    const std::string copy(text);
    unsigned char bytes[sizeof(in6_addr)];
    char out[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, copy.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1)
        return inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
    return {};
}

std::string clientAddress(const std::string& peer, const std::string& forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    auto trusted = [&](const std::string& address) {
        return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                           [&](const std::string& proxy) { return canonicalAddress(proxy) == address; });
    };
    std::string client = canonicalAddress(peer);
    if (client.empty() || !trusted(client))
        return peer;
    // From the nearest hop outwards: each trusted proxy vouches for the address before it.
    std::string_view rest = forwardedFor;
    for (int hops = 0; !rest.empty() && hops < 32; ++hops) {
        const size_t comma = rest.rfind(',');
        const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        const std::string address = canonicalAddress(entry);
        if (address.empty())
            return client;
        client = address;
        if (!trusted(address))
            return client;
    }
    return client;
}

void Server::start(const std::string& host, int port) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* address = nullptr;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(uint16_t(port));
        address = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(uint16_t(port));
        address = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("not an IP address: " + host);
    }
    if (!m_certPem.empty())
        flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logLibraryMessage), nullptr}, // first, or early messages miss it
        {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address)},
        {MHD_OPTION_CONNECTION_LIMIT, m_limits.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_limits.connectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(m_limits.headerBytes), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Glue::completed), this},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
    };
    if (!m_certPem.empty()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_certPem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_keyPem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    m_daemon = MHD_start_daemon(flags, uint16_t(port), nullptr, nullptr, &Glue::access, this, MHD_OPTION_ARRAY,
                                options.data(), MHD_OPTION_END);
    if (!m_daemon)
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? int(info->port) : port;
}

void Server::stop() {
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

} // namespace velmora::server::http
