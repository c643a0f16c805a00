/*
 * Relays chat questions to a model service and streams the answers back as server-sent events. A
 * request is checked, takes a slot for its session and address, and is sent upstream with the
 * session's earlier messages by a ChatStream. That object's worker thread runs libcurl, parses the
 * incoming stream and queues rewritten events, which the connection's thread takes out. The
 * stream's mutex guards the queue and its flags, the relay's mutex the conversations and slot
 * counts. The relay's mutex may be taken while the stream's is held, so the reverse order would
 * risk a deadlock.
 */
#include "chat/relay.h"

#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <iostream>
#include <thread>

namespace velmora::server {

namespace {

const std::string kPath = "/v1/chat/completions";
const char* kJsonType = "application/json; charset=utf-8";

const char* kSystemPrompt =
    "你是 VELMORA 的“AI 环保专家”，为中国企业解答环境保护合规问题：排污许可、环境影响评价与“三同时”、"
    "自行监测与在线监控、危险废物与一般固废管理、环保台账与执行报告、信息公开、突发环境事件应急预案、"
    "环保税与处罚整改等。回答要准确、简明、可操作，先给结论再给步骤；引用法律法规或标准时写明名称和条款号；"
    "涉及地方要求或不确定的内容，要说明并建议企业向当地生态环境主管部门核实。不要编造法规条文或数据。";

constexpr size_t kMaxQueuedBytes = 256 * 1024;   // an answer the client reads slowly waits upstream
constexpr size_t kMaxAnswerBytes = 512 * 1024;   // beyond this an answer is cut off
constexpr size_t kMaxUpstreamLine = 1024 * 1024; // one event of the upstream's stream
constexpr size_t kMaxErrorBody = 2048;           // of an upstream's refusal, for the log
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte Chinese
// character counts once and the limits are in characters, not bytes.
size_t codePoints(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// The first count characters of UTF-8 text.
std::string firstCodePoints(const std::string& text, size_t count) {
    size_t bytes = 0;
    // Stops at the first byte of character count + 1: for "a排b" and 2 that is byte 4, which leaves
    // "a排" whole. A count of 0 stops at the first character.
    for (size_t seen = 0; bytes < text.size(); ++bytes)
        if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80 && seen++ == count)
            break;
    return text.substr(0, bytes);
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    // Text of nothing but spaces must end here, since substr from npos would throw.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool isSessionId(const std::string& id) {
    // The parameter is unsigned char because std::isalnum is undefined for negative values, which
    // bytes above 127 can be as plain char.
    return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
    });
}

// What the model said, without the reasoning some models write inline.
std::string withoutThinking(std::string text) {
    // The 8 is the length of "</think>". In "a<think>b</think>c" the block opens at 1 and closes
    // at 9, so 16 characters go and "ac" stays. A block that is never closed takes the rest of the
    // text with it.
    for (size_t open; (open = text.find("<think>")) != std::string::npos;) {
        const size_t close = text.find("</think>", open);
        text.erase(open, close == std::string::npos ? std::string::npos : close + 8 - open);
    }
    return text;
}

void answerError(http::Response& res, int status, const std::string& message) {
    res.status = status;
    res.setBody(json({{"error", {{"message", message}}}}).dump(), kJsonType);
    res.outcome = "refused: " + message;
}

void initialiseCurl() {
    static std::once_flag once;
    // If the set-up throws, call_once leaves the flag unset and a later call tries again. Done
    // here, the global set-up comes before any worker thread calls curl_easy_init, which would
    // otherwise do it itself.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl failed to initialise");
    });
}

} // namespace

// ---- the upstream's stream ---------------------------------------------------------------------------------

std::vector<UpstreamReader::Event> UpstreamReader::feed(const char* data, size_t size) {
    // Network pieces end anywhere, so an unfinished line stays in m_line until a later call brings
    // its newline; one call may return no event or many.
    std::vector<Event> out;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            line(std::move(m_line), out);
            // A moved-from string has an unspecified value, so it is emptied before the next line
            // is gathered.
            m_line.clear();
        } else if (m_line.size() < kMaxUpstreamLine) {
            m_line += data[i];
        } else {
            // The oversized line is dropped and reported. The caller ends the answer at the first
            // Error, so the remains of that line are not relayed.
            out.push_back({Event::Error, "上游模型服务返回的数据过长"});
            m_line.clear();
        }
    }
    return out;
}

// Turns one line into events. A single chunk may carry reasoning, text and a finish reason; they
// are added in that order, so the writer can close the reasoning before the text and no text
// follows the finish.
void UpstreamReader::line(std::string text, std::vector<Event>& out) {
    // Lines are split at "\n", so a stream with "\r\n" endings leaves the "\r" here.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.rfind("event: error", 0) == 0 || text.rfind("event:error", 0) == 0) {
        out.push_back({Event::Error, "上游模型服务报告错误"});
        return;
    }
    if (text.rfind("data:", 0) != 0)
        return; // comments, ids, other events
    const std::string payload = trimmed(text.substr(5));
    if (payload == "[DONE]") {
        out.push_back({Event::Done, {}});
        return;
    }
    // Parsed without exceptions: bad JSON becomes a discarded value and then an Error event. This
    // runs inside a libcurl callback, and an exception must not pass through C code.
    const json chunk = json::parse(payload, nullptr, false);
    if (chunk.is_discarded() || !chunk.is_object()) {
        out.push_back({Event::Error, "上游模型服务返回了无法解析的数据"});
        return;
    }
    if (const auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
        // What the model said goes to the log only (it may quote the key it was sent); the app gets a fixed text.
        const json* message = error->is_object() && error->contains("message") ? &(*error)["message"] : nullptr;
        out.push_back(
            {Event::Error, "上游模型服务出错", message && message->is_string() ? message->get<std::string>() : ""});
        return;
    }
    // A chunk without a usable first choice, such as one with usage figures alone, is skipped and
    // is no error.
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return;
    const json& choice = (*choices)[0];
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        // The reasoning comes under either of two names. The loop stops at the first that holds
        // text, so a service that sends both does not have it relayed twice.
        for (const char* key : {"reasoning_content", "reasoning"}) {
            const auto reasoning = delta->find(key);
            if (reasoning != delta->end() && reasoning->is_string() &&
                !reasoning->get_ref<const std::string&>().empty()) {
                out.push_back({Event::Reasoning, reasoning->get<std::string>()});
                break;
            }
        }
        const auto content = delta->find("content");
        if (content != delta->end() && content->is_string() && !content->get_ref<const std::string&>().empty())
            out.push_back({Event::Content, content->get<std::string>()});
    }
    // Until the answer ends the reason is null, and an empty string or the text "null" is taken
    // the same way; anything else ends the answer.
    const auto reason = choice.find("finish_reason");
    if (reason != choice.end() && reason->is_string() && !reason->get_ref<const std::string&>().empty() &&
        reason->get_ref<const std::string&>() != "null")
        out.push_back({Event::Finish, reason->get<std::string>()});
}

// ---- what the app reads --------------------------------------------------------------------------------------

std::vector<std::string> EventWriter::chunks(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        // At most kMaxPieceBytes once written as JSON (a control character takes six), never inside a character.
        size_t end = at;
        // Adds up the size as JSON before taking each byte: a"b costs 1 + 2 + 1 = 4. A line break
        // is counted as six though JSON writes it in two, so the sum may be too high but not too
        // low.
        for (size_t cost = 0; end < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[end]);
            cost += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
            if (cost > kMaxPieceBytes)
                break;
            ++end;
        }
        // If the cut fell on a continuation byte, it moves back to the first byte of that
        // character, which then goes whole into the next piece.
        while (end < text.size() && end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        // Takes one byte even when it alone exceeds the limit; without this the outer loop would
        // not advance.
        if (end == at)
            end = at + 1;
        const json chunk = {{"choices", json::array({{{"index", 0},
                                                      {"delta", {{"content", text.substr(at, end - at)}}},
                                                      {"finish_reason", nullptr}}})}};
        out.push_back("data: " + chunk.dump() + "\n\n");
        at = end;
    }
    return out;
}

// The reasoning is one <think> block spread over events, and m_thinking tells whether it is open.
// Short calls reasoning("a"), reasoning("b"), content("c") give the texts "<think>a", "b" and
// "</think>c".
std::vector<std::string> EventWriter::content(const std::string& text) {
    if (!m_thinking)
        return chunks(text);
    m_thinking = false;
    return chunks("</think>" + text);
}

std::vector<std::string> EventWriter::reasoning(const std::string& text) {
    // Reasoning is never shown; a "</think>" of its own (even across pieces) must not end the block early, so it
    // carries no "<".
    std::string quiet = text;
    // The replacement holds no "<" itself, so each round leaves one fewer and the loop ends.
    for (size_t at; (at = quiet.find('<')) != std::string::npos;)
        quiet.replace(at, 1, "\uFF1C"); // FULLWIDTH LESS-THAN SIGN
    if (m_thinking)
        return chunks(quiet);
    m_thinking = true;
    return chunks("<think>" + quiet);
}

std::vector<std::string> EventWriter::finish(const std::string& reason) {
    std::vector<std::string> out;
    // An answer may end while still in its reasoning; the block is closed here so that the app
    // does not find it open.
    if (m_thinking) {
        out = chunks("</think>");
        m_thinking = false;
    }
    const json chunk = {
        {"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}};
    out.push_back("data: " + chunk.dump() + "\n\n");
    out.push_back("data: [DONE]\n\n");
    return out;
}

std::string EventWriter::error(const std::string& message) {
    // The JSON writer escapes line breaks in the message, so the event keeps to its single data
    // line.
    return "event: error\ndata: " + json({{"error", {{"message", message}}}}).dump() + "\n\n";
}

// ---- one answer under way ------------------------------------------------------------------------------------

// The upstream request runs on a thread of its own; the connection's thread takes what it relays from a queue.
class ChatStream : public http::Stream {
  public:
    // The slot must already be taken for this address and session: m_slotHeld starts true, and
    // from here on the stream gives the slot back.
    ChatStream(ChatRelay& relay, std::string address, std::string sessionId, std::string question,
               std::string upstreamBody)
        : m_relay(relay), m_address(std::move(address)), m_sessionId(std::move(sessionId)),
          m_question(std::move(question)), m_body(std::move(upstreamBody)) {}

    // Cancels, wakes the worker, waits for it, and then gives the slot back if it is still held.
    // The flag is set under the mutex so that a worker about to wait in onBody cannot miss the
    // wake-up. The join must come before the members go, since the worker uses them to its end.
    ~ChatStream() override {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
        releaseSlot();
    }

    // Not part of the constructor, so that the thread meets a fully built object.
    void start() {
        m_worker = std::thread([this] { run(); });
    }

    enum class Head { Streaming, Refused, Unreachable, TimedOut, ClientGone };
    // Waits until the upstream's final status is known, the request is over, the time is up or the
    // client has left. This is what lets the caller still choose an HTTP status of its own. On
    // TimedOut and ClientGone the status argument is left as it was.
    Head waitForHead(long& status, const std::function<bool()>& clientGone) {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_relay.m_config.headSeconds);
        while (!m_headKnown && !m_done) {
            if (std::chrono::steady_clock::now() >= deadline)
                return Head::TimedOut;
            // Woken by the worker, or after 200 ms at the latest, because a client's leaving
            // notifies nobody and has to be polled.
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
            if (clientGone && clientGone()) {
                m_cancelled = true;
                m_changed.notify_all();
                return Head::ClientGone;
            }
        }
        status = m_status;
        // The request ended without a complete response head, as when the connection failed;
        // m_failure says why.
        if (!m_headKnown)
            return Head::Unreachable;
        return m_status == 200 ? Head::Streaming : Head::Refused;
    }
    std::string failure() {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }
    // The start of an upstream's refusal, once it has been read (or after two seconds).
    std::string refusal() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_done; });
        return m_errorBody;
    }

    Next next(std::string& piece, const std::function<bool()>& clientGone) override {
        std::unique_lock lock(m_mutex);
        auto quietSince = std::chrono::steady_clock::now();
        for (;;) {
            // The queue is looked at before m_done, so events queued just before the request ended
            // still go out.
            if (!m_queue.empty()) {
                piece = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued -= piece.size();
                // Wakes onBody, which may be waiting for the queue to fall below kMaxQueuedBytes.
                m_changed.notify_all();
                return Next::Piece;
            }
            if (m_done)
                return Next::End;
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
            if (m_queue.empty() && clientGone()) {
                // The app went away (its stop button, or the chat left): the upstream request stops too.
                m_cancelled = true;
                // The worker may be asleep in onBody waiting for room in the queue; it has to wake
                // to see the cancellation.
                m_changed.notify_all();
                lock.unlock();
                releaseSlot(); // the conversation is free for the next question at once
                return Next::Cut;
            }
            // A line that begins with a colon is a comment in an event stream, which readers
            // ignore, so it can fill a silence without changing the answer. The quiet time is
            // counted from the start of this call.
            if (m_queue.empty() && !m_done && std::chrono::steady_clock::now() - quietSince > kKeepAlive) {
                piece = ": keep-alive\n\n";
                return Next::Piece;
            }
        }
    }

  private:
    // The worker's whole life: one blocking libcurl request whose callbacks fill the queue, then
    // the closing state. The callbacks run on this same thread, inside curl_easy_perform, so the
    // mutex must not be held around that call.
    void run() {
        CURL* curl = curl_easy_init();
        if (!curl) {
            finishBeforeHead("libcurl failed to start");
            return;
        }
        const ChatConfig& config = m_relay.m_config;
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
        headers = curl_slist_append(headers, "Accept: text/event-stream");
        std::string authorization;
        if (!config.apiKey.empty()) {
            authorization = "Authorization: Bearer " + config.apiKey;
            headers = curl_slist_append(headers, authorization.c_str());
        }
        char error[CURL_ERROR_SIZE] = {};
        const std::string url = config.upstream + "/chat/completions";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl does not copy the body, so it is a member that stays unchanged until the request
        // is over. The header list does copy its strings.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        // Keeps libcurl from using signals for its timeouts, which does not go with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, config.connectSeconds);
        // Fewer than one byte a second for silentSeconds counts as a dead upstream, well before
        // the limit for the whole answer need be reached.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, config.silentSeconds);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, config.totalSeconds);
        // Through a proxy, its "200 Connection established" is not the model's answer.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ChatStream::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ChatStream::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        // libcurl calls the progress function only when this is switched off, and onProgress is
        // what stops a request that receives nothing.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ChatStream::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);

        {
            std::lock_guard lock(m_mutex);
            if (!m_headKnown) {
                // When onBody returns 0 to stop the request, libcurl reports a write error. The
                // m_ended and m_cancelled tests keep such a deliberate stop from being shown as a
                // broken connection.
                m_failure = error[0] ? error : curl_easy_strerror(result);
            } else if (m_status == 200 && !m_ended && !m_cancelled) {
                if (result == CURLE_OK && !m_answer.empty()) {
                    finishAnswer("stop"); // the upstream closed without saying so: the answer is complete
                } else {
                    // m_answer takes visible text only, so a stream that closes after nothing but
                    // reasoning is reported as empty too.
                    push({m_writer.error(result == CURLE_OK ? "上游模型服务未返回内容" : "上游模型服务连接中断")});
                    if (result != CURLE_OK)
                        http::writeLine(std::cerr, "chat: upstream broke off: " +
                                                       http::printable(error[0] ? error : curl_easy_strerror(result)));
                }
            }
            // Set after the last events are queued and under the same lock, so next() cannot see
            // the end without them.
            m_done = true;
            m_changed.notify_all();
        }
        // Covers the requests that ended without a finished answer; if the slot has gone back
        // already, this does nothing.
        releaseSlot();
    }

    // The answer's last events; the conversation remembers it and is free for the next question.
    void finishAnswer(const std::string& reason) {
        // The caller holds m_mutex. The exchange is stored before the slot is released, so the
        // session's next question finds it in the history. Answers that end in an error do not
        // come through here and are not remembered.
        push(m_writer.finish(reason));
        m_ended = true;
        m_relay.remember(m_sessionId, m_question, withoutThinking(m_answer));
    }

    void releaseSlot() {
        // The exchange lets one caller through, however many of the worker, next() and the
        // destructor get here; a second release would spoil the relay's counts.
        if (m_slotHeld.exchange(false))
            m_relay.releaseSlot(m_address, m_sessionId);
    }

    void finishBeforeHead(const std::string& why) {
        std::lock_guard lock(m_mutex);
        m_failure = why;
        m_done = true;
        m_changed.notify_all();
    }

    // libcurl passes one header line per call, and an empty line closes a response's head. For
    // "HTTP/1.1 200 OK" the space is at 8 and the number after it gives 200. The status counts
    // once its head is complete. m_statusLine needs no lock, as the worker alone uses it.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* stream = static_cast<ChatStream*>(self);
        const std::string line(data, size * count);
        if (line == "\r\n" || line == "\n") {
            std::lock_guard lock(stream->m_mutex);
            // The status of the last response: an interim "100 Continue" does not count.
            if (stream->m_statusLine >= 200) {
                stream->m_status = stream->m_statusLine;
                stream->m_headKnown = true;
                stream->m_changed.notify_all();
            }
        } else if (line.rfind("HTTP/", 0) == 0) {
            const size_t space = line.find(' ');
            stream->m_statusLine = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        }
        return size * count;
    }

    // Any return value other than the number of bytes given makes libcurl abort the request, so 0
    // means stop.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* stream = static_cast<ChatStream*>(self);
        const size_t bytes = size * count;
        std::unique_lock lock(stream->m_mutex);
        if (stream->m_cancelled || stream->m_ended)
            return 0;
        // The body of a refusal is kept for the log up to kMaxErrorBody: with 2000 bytes held and
        // 500 arriving, 48 are added. The rest is read and dropped, so the request still ends
        // normally.
        if (stream->m_status != 200) {
            stream->m_errorBody.append(
                data, std::min(bytes, kMaxErrorBody - std::min(kMaxErrorBody, stream->m_errorBody.size())));
            return bytes;
        }
        for (const UpstreamReader::Event& event : stream->m_reader.feed(data, bytes)) {
            switch (event.kind) {
            case UpstreamReader::Event::Content:
                stream->m_answer += event.text;
                stream->m_relayed += event.text.size();
                stream->push(stream->m_writer.content(event.text));
                break;
            case UpstreamReader::Event::Reasoning:
                stream->m_relayed += event.text.size();
                stream->push(stream->m_writer.reasoning(event.text));
                break;
            case UpstreamReader::Event::Finish:
            case UpstreamReader::Event::Done:
                // A finish reason is usually followed by "[DONE]". Returning at whichever comes
                // first ends the answer once and leaves later events of this batch unread.
                stream->finishAnswer(event.kind == UpstreamReader::Event::Finish ? event.text : "stop");
                // releaseSlot needs no stream state under the lock. Calling it here frees the
                // session without waiting for libcurl to wind up the connection.
                lock.unlock();
                stream->releaseSlot();
                return 0; // nothing more is needed from the upstream
            case UpstreamReader::Event::Error:
                http::writeLine(std::cerr, "chat: " + event.text + (event.detail.empty() ? "" : ": ") +
                                               stream->m_relay.redacted(event.detail, 300));
                stream->push({stream->m_writer.error(event.text)});
                stream->m_ended = true;
                return 0; // stops the upstream request
            }
        }
        // Checked after the whole batch is queued, so an answer may pass the limit by what one
        // call brought. Reasoning counts as well, though it is not part of m_answer.
        if (stream->m_relayed > kMaxAnswerBytes) {
            stream->push({stream->m_writer.error("回答过长，已截断")});
            stream->m_ended = true;
            return 0;
        }
        // A client that reads slowly holds the upstream back instead of filling memory.
        stream->m_changed.wait(lock, [stream] { return stream->m_queued < kMaxQueuedBytes || stream->m_cancelled; });
        return stream->m_cancelled ? 0 : bytes;
    }

    // libcurl also calls this while no data arrives, so a cancelled request stops even when the
    // upstream is silent. A result other than 0 aborts it.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<ChatStream*>(self)->m_cancelled ? 1 : 0;
    }

    // The caller holds m_mutex. m_queued grows here and shrinks in next() by the same sizes, so it
    // stays the number of bytes in m_queue.
    void push(const std::vector<std::string>& events) {
        for (const std::string& event : events) {
            m_queued += event.size();
            m_queue.push_back(event);
        }
        m_changed.notify_all();
    }

    friend class ChatRelay;
    // Used by the worker and the destructor, so the relay must outlive its streams.
    ChatRelay& m_relay;
    std::string m_address;
    std::string m_sessionId;
    std::string m_question;
    std::string m_body;

    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Written under m_mutex for the sake of the waits, and atomic because onProgress reads it
    // without the lock.
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_slotHeld{true}; // the conversation's and the address's place among the open answers
    std::deque<std::string> m_queue;
    size_t m_queued = 0;
    long m_statusLine = 0;
    long m_status = 0;
    bool m_headKnown = false;
    bool m_ended = false; // the answer's last event is queued
    bool m_done = false;  // the upstream request is over
    std::string m_failure;
    std::string m_errorBody;
    std::string m_answer; // the visible text, for the history
    size_t m_relayed = 0; // answer and reasoning, held to kMaxAnswerBytes
    UpstreamReader m_reader;
    EventWriter m_writer;
};

// ---- the service ---------------------------------------------------------------------------------------------

ChatRelay::ChatRelay(ChatConfig config) : m_config(std::move(config)) {
    // An empty upstream means the service is not set up: libcurl is left alone and handle()
    // answers 503.
    if (!m_config.upstream.empty())
        initialiseCurl();
    // run() appends "/chat/completions", so an upstream ending in "/v1/" would otherwise get a
    // double slash.
    while (!m_config.upstream.empty() && m_config.upstream.back() == '/')
        m_config.upstream.pop_back();
}

ChatRelay::~ChatRelay() = default;

void ChatRelay::addRoutes(http::Server& server) {
    // The handler keeps this pointer, so the relay must outlive the server's use of the route.
    server.post(kPath, 64 * 1024, [this](http::Request& req, http::Response& res) { handle(req, res); });
}

std::vector<ChatRelay::Message> ChatRelay::history(const std::string& sessionId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_conversations.find(sessionId);
    // An idle conversation may still be in the map, since remember() clears old ones only when an
    // answer is stored; it is treated as gone here already.
    const bool forgotten = it != m_conversations.end() &&
                           int64_t(std::time(nullptr)) - it->second.lastUsed > m_config.conversationIdleSeconds;
    return it == m_conversations.end() || forgotten
               ? std::vector<Message>{}
               : std::vector<Message>(it->second.messages.begin(), it->second.messages.end());
}

ChatRelay::Slot ChatRelay::takeSlot(const std::string& address, const std::string& sessionId) {
    // The tests and the counting share one lock, so two requests at once cannot both take the last
    // place or the same session.
    std::lock_guard lock(m_mutex);
    if (m_busySessions.count(sessionId))
        return Slot::SessionBusy;
    // Looked up with find, since operator[] would leave a zero entry behind for a refused address.
    const auto held = m_byAddress.find(address);
    if (m_open >= m_config.maxStreams || (held != m_byAddress.end() && held->second >= m_config.maxStreamsPerAddress))
        return Slot::Full;
    ++m_open;
    ++m_byAddress[address];
    m_busySessions.insert(sessionId);
    return Slot::Taken;
}

void ChatRelay::releaseSlot(const std::string& address, const std::string& sessionId) {
    std::lock_guard lock(m_mutex);
    --m_open;
    // Addresses with no open answer are removed, so the map does not grow with every address ever
    // seen.
    if (--m_byAddress[address] == 0)
        m_byAddress.erase(address);
    m_busySessions.erase(sessionId);
}

void ChatRelay::remember(const std::string& sessionId, const std::string& question, const std::string& answer) {
    std::lock_guard lock(m_mutex);
    const int64_t now = int64_t(std::time(nullptr));
    // Conversations left for hours are forgotten; beyond the limit, the one used longest ago.
    for (auto it = m_conversations.begin(); it != m_conversations.end();)
        it = now - it->second.lastUsed > m_config.conversationIdleSeconds ? m_conversations.erase(it) : std::next(it);
    // Room is made only for a new conversation; one already in the map takes no further place.
    if (m_conversations.size() >= m_config.maxConversations && !m_conversations.count(sessionId)) {
        auto oldest =
            std::min_element(m_conversations.begin(), m_conversations.end(),
                             [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
        // With a limit of 0 the map can be empty, and erasing end() is undefined.
        if (oldest != m_conversations.end())
            m_conversations.erase(oldest);
    }
    Conversation& conversation = m_conversations[sessionId];
    conversation.lastUsed = now;
    // One long answer is kept only in part, so that the exchange fits the history on its own.
    const size_t asked = codePoints(question);
    conversation.messages.push_back({"user", question});
    // With a limit of 1000 characters and a question of 300, the first 700 of the answer are kept.
    // The comparison comes first because the unsigned subtraction would wrap for a question longer
    // than the limit.
    conversation.messages.push_back(
        {"assistant",
         firstCodePoints(answer, m_config.maxHistoryChars > asked ? m_config.maxHistoryChars - asked : 0)});
    auto total = [&] {
        size_t chars = 0;
        for (const Message& m : conversation.messages)
            chars += codePoints(m.content);
        return chars;
    };
    // Whole questions with their answers are forgotten, oldest first.
    while (conversation.messages.size() > 2 &&
           (conversation.messages.size() > m_config.maxHistoryMessages || total() > m_config.maxHistoryChars)) {
        // Question and answer are added together and leave together, so the history still begins
        // with a question. The newest pair stays even if it alone is over a limit.
        conversation.messages.pop_front();
        conversation.messages.pop_front();
    }
}

std::string ChatRelay::redacted(std::string text, size_t keep) const {
    // The key out first, then the cut: a key across the cut would otherwise leave its start behind.
    for (size_t at; !m_config.apiKey.empty() && (at = text.find(m_config.apiKey)) != std::string::npos;)
        text.replace(at, m_config.apiKey.size(), "***");
    if (text.size() > keep)
        text.resize(keep);
    return http::printable(text);
}

// The checks run from the request's form to the limits shared with others, so a malformed request
// is refused before it reaches the rate limit or takes a slot.
void ChatRelay::handle(http::Request& req, http::Response& res) {
    if (m_config.upstream.empty()) {
        answerError(res, 503, "AI 环保专家暂未接入模型服务，请联系管理员配置");
        return;
    }
    // JSON only: a form post from another site's page cannot spend the service's questions.
    if (req.header("content-type").rfind("application/json", 0) != 0) {
        answerError(res, 415, "请求格式错误：应为 JSON");
        return;
    }
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        answerError(res, 400, "请求格式错误");
        return;
    }
    const auto prompt = body.find("user_prompt");
    const auto session = body.find("session_id");
    const auto user = body.find("user_id");
    // The user_id may be missing or null; if given, it must be a string of at most 64 bytes.
    if (prompt == body.end() || !prompt->is_string() || session == body.end() || !session->is_string() ||
        (user != body.end() && !user->is_null() &&
         (!user->is_string() || user->get_ref<const std::string&>().size() > 64))) {
        answerError(res, 400, "请求格式错误");
        return;
    }
    const std::string question = trimmed(prompt->get<std::string>());
    const std::string sessionId = session->get<std::string>();
    if (question.empty()) {
        answerError(res, 400, "问题不能为空");
        return;
    }
    if (codePoints(question) > m_config.maxPromptChars) {
        answerError(res, 400, "问题过长，请控制在 " + std::to_string(m_config.maxPromptChars) + " 字以内");
        return;
    }
    if (!isSessionId(sessionId)) {
        answerError(res, 400, "会话编号无效");
        return;
    }
    if (!m_questionsByAddress.take(req.address, int64_t(std::time(nullptr)))) {
        answerError(res, 429, "提问过于频繁，请稍后再试");
        return;
    }
    switch (takeSlot(req.address, sessionId)) {
    case Slot::Taken:
        break;
    case Slot::SessionBusy:
        answerError(res, 409, "上一个回答尚未结束，请稍后再问");
        return;
    case Slot::Full:
        answerError(res, 429, "当前咨询人数较多，请稍后再试");
        return;
    }

    json messages = json::array({{{"role", "system"}, {"content", kSystemPrompt}}});
    // Read after the slot is taken, so an earlier answer of this session has been stored by the
    // time it frees the slot normally. The system prompt is put in front anew for each request and
    // is not part of the history.
    for (const Message& m : history(sessionId))
        messages.push_back({{"role", m.role}, {"content", m.content}});
    messages.push_back({{"role", "user"}, {"content", question}});
    json upstream = {{"model", m_config.model}, {"stream", true}, {"messages", messages}};

    // Shared with the response only when streaming begins. On the other paths this is the last
    // owner, so returning cancels the request, joins the worker and frees the slot.
    auto stream = std::make_shared<ChatStream>(*this, req.address, sessionId, question, upstream.dump());
    stream->start();
    long status = 0;
    switch (stream->waitForHead(status, req.clientGone)) {
    case ChatStream::Head::Streaming:
        // From here on the status is settled, so later failures reach the app as error events
        // inside the stream.
        res.status = 200;
        res.contentType = "text/event-stream; charset=utf-8";
        res.headers.emplace_back("Cache-Control", "no-cache");
        // Tells nginx not to buffer the response, so pieces reach the app as they are written.
        res.headers.emplace_back("X-Accel-Buffering", "no");
        res.stream = stream;
        return;
    case ChatStream::Head::Refused: {
        // The upstream's own words go to the log, with the key taken out; the app is told the
        // status number alone.
        http::writeLine(std::cerr,
                        "chat: upstream answered " + std::to_string(status) + ": " + redacted(stream->refusal(), 300));
        answerError(res, 502, "模型服务返回错误 (" + std::to_string(status) + ")");
        return;
    }
    case ChatStream::Head::Unreachable:
        http::writeLine(std::cerr, "chat: upstream unreachable: " + http::printable(stream->failure()));
        answerError(res, 502, "无法连接模型服务");
        return;
    case ChatStream::Head::TimedOut:
        answerError(res, 504, "模型服务响应超时");
        return;
    case ChatStream::Head::ClientGone:
        answerError(res, 400, "客户端已断开");
        res.close = true;
        return;
    }
}

} // namespace velmora::server
