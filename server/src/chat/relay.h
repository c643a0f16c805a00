#pragma once

#include "common/limits.h"
#include "common/service.h"
#include "http/server.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::server {

struct ChatConfig {
    // An OpenAI-compatible chat-completions service: requests go to upstream + "/chat/completions" (so upstream
    // usually ends in "/v1"). Empty: the service has no model and says so.
    std::string upstream;
    std::string model;
    std::string apiKey; // from the environment; never logged
    size_t maxPromptChars = 4000;
    size_t maxHistoryMessages = 20;   // earlier questions and answers kept per conversation
    size_t maxHistoryChars = 24'000;  // and their length in all
    size_t maxConversations = 10'000; // the oldest is forgotten beyond this
    int64_t conversationIdleSeconds = 6 * 3600;
    unsigned maxStreams = 50; // answers under way at once
    unsigned maxStreamsPerAddress = 4;
    long connectSeconds = 10;
    long headSeconds = 18;   // for the upstream's status, within the app's 20 seconds
    long silentSeconds = 90; // an upstream that sends nothing for this long is given up
    long totalSeconds = 600; // and no answer runs longer
};

// Reads an OpenAI-compatible event stream as it arrives in pieces of any size: lines are joined across pieces.
class UpstreamReader {
  public:
    struct Event {
        enum Kind { Content, Reasoning, Finish, Done, Error } kind;
        std::string text;        // the content or reasoning piece, the finish reason, or the error's text for the app
        std::string detail = {}; // for an error, what the model said (for the log)
    };
    std::vector<Event> feed(const char* data, size_t size);

  private:
    void line(std::string text, std::vector<Event>& out);
    std::string m_line;
};

// What the app reads: "data: " lines with choices[0].delta.content, a last chunk with finish_reason, then
// "data: [DONE]"; "event: error" when the answer breaks off. Reasoning is passed on inside "<think>" … "</think>".
class EventWriter {
  public:
    std::vector<std::string> content(const std::string& text); // one or more events, none above ~1 KB
    std::vector<std::string> reasoning(const std::string& text);
    std::vector<std::string> finish(const std::string& reason); // the finish chunk and [DONE]
    std::string error(const std::string& message);
    // Of an event's text once written as JSON: a line must arrive whole (the app does not join lines across reads),
    // so every event stays well inside one network packet.
    static constexpr size_t kMaxPieceBytes = 600;

  private:
    std::vector<std::string> chunks(const std::string& text);
    bool m_thinking = false;
};

// The chat-completion service: keeps each conversation's history by "session_id", adds the expert's system
// prompt and relays the answer from the configured upstream as it streams in.
class ChatRelay {
  public:
    explicit ChatRelay(ChatConfig config);
    ~ChatRelay();
    ChatRelay(const ChatRelay&) = delete;
    ChatRelay& operator=(const ChatRelay&) = delete;

    void addRoutes(http::Server& server);
    unsigned openStreams() const { return m_open.load(); }

    struct Message {
        std::string role;
        std::string content;
    };
    std::vector<Message> history(const std::string& sessionId); // for the tests and the admin
    // Text from the model for the log: without the API key, at most `keep` bytes, printable.
    std::string redacted(std::string text, size_t keep) const;

  private:
    friend class ChatStream;
    void handle(http::Request& req, http::Response& res);
    enum class Slot { Taken, SessionBusy, Full };
    Slot takeSlot(const std::string& address, const std::string& sessionId);
    void releaseSlot(const std::string& address, const std::string& sessionId);
    void remember(const std::string& sessionId, const std::string& question, const std::string& answer);

    ChatConfig m_config;
    std::atomic<unsigned> m_open{0};
    std::mutex m_mutex;
    std::map<std::string, unsigned> m_byAddress;
    std::set<std::string> m_busySessions; // conversations with an answer under way
    struct Conversation {
        std::deque<Message> messages;
        int64_t lastUsed = 0;
    };
    std::map<std::string, Conversation> m_conversations;
    WindowCounter m_questionsByAddress{30, 60};
};

} // namespace velmora::server
