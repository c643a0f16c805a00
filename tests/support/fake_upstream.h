/*
 * Plays prepared chat answers to a client over real HTTP, including slow, broken and endless ones.
 * A test queues scripts with play(); the request handler records the body and authorization, takes
 * the front script and hands it to a Play object, which yields one step per call of next(). The
 * handler and the test may run on different threads, so the queue and the records are guarded by
 * the mutex, and hangUps is atomic.
 */
#pragma once

#include "http/server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// A scriptable OpenAI-compatible chat-completions service on a loopback port. Each request takes the next script:
// a status, and the pieces of its event stream, each sent after a pause; a stream may end by breaking off the
// connection, or hold until the client hangs up. It records the bodies it received and hang-ups it saw.
class FakeUpstream {
  public:
    // The text is sent as raw bytes, so a step may hold part of an event or several events.
    struct Step {
        int pauseMs = 0;
        std::string text;
    };
    enum class Ending { Close, Cut, Hold };
    struct Script {
        int status = 200;
        std::vector<Step> steps;
        Ending ending = Ending::Close;
        int headPauseMs = 0; // before the status and headers
    };

    // Builds one server-sent event; the blank line at the end closes it. Without a finish reason
    // the field is present but null, as in the chunks before the last.
    static std::string chunk(const nlohmann::json& delta, const char* finish = nullptr) {
        nlohmann::json choice = {{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}};
        if (finish)
            choice["finish_reason"] = finish;
        return "data: " + nlohmann::json({{"choices", {choice}}}).dump() + "\n\n";
    }
    static Script answer(const std::string& text) {
        return {200,
                {{0, chunk({{"role", "assistant"}})},
                 {0, chunk({{"content", text}})},
                 {0, chunk({}, "stop")},
                 {0, "data: [DONE]\n\n"}}};
    }

    FakeUpstream() {
        server.post("/v1/chat/completions", 1 << 20, [this](server::http::Request& req, server::http::Response& res) {
            Script script;
            {
                // The lock covers only the shared records and is released before the pause, so a
                // slow script does not block other requests or the test.
                std::lock_guard lock(mutex);
                // A body that does not parse throws before either list grows, so equal indexes in
                // both lists belong to the same request.
                bodies.push_back(nlohmann::json::parse(req.body));
                m_authorizations.push_back(req.header("authorization"));
                // With no script left, the default one applies: status 200 and a stream that ends
                // without any piece.
                if (!scripts.empty()) {
                    script = scripts.front();
                    scripts.pop_front();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(script.headPauseMs));
            res.status = script.status;
            // An error status sends a fixed JSON body; the script's steps and ending are ignored.
            if (script.status != 200) {
                res.setBody(R"({"error":{"message":"model overloaded"}})", "application/json");
                return;
            }
            res.contentType = "text/event-stream";
            res.stream = std::make_shared<Play>(*this, std::move(script));
        });
        server.start("127.0.0.1", 0);
    }
    // The server is declared first and would be destroyed last, after the mutex and queues its
    // handler uses, so it is stopped here while they still exist.
    ~FakeUpstream() { server.stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/v1"; }
    void play(Script script) {
        std::lock_guard lock(mutex);
        scripts.push_back(std::move(script));
    }
    std::vector<nlohmann::json> received() {
        std::lock_guard lock(mutex);
        return bodies;
    }

    std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex);
        return m_authorizations;
    }

    std::atomic<int> hangUps{0};

  private:
    struct Play : server::http::Stream {
        Play(FakeUpstream& upstream, Script played) : owner(upstream), script(std::move(played)) {}
        Next next(std::string& piece, const std::function<bool()>& clientGone) override {
            if (at < script.steps.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(script.steps[at].pauseMs));
                piece = script.steps[at++].text;
                return Next::Piece;
            }
            // Checks every 20 ms whether the client has left. Only this ending counts hang-ups; a
            // client that leaves during the steps is not counted.
            if (script.ending == Ending::Hold) {
                while (!clientGone())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++owner.hangUps;
                return Next::Cut;
            }
            return script.ending == Ending::Cut ? Next::Cut : Next::End;
        }
        FakeUpstream& owner;
        Script script;
        size_t at = 0;
    };

    server::http::Server server;
    std::mutex mutex;
    std::deque<Script> scripts;
    std::vector<nlohmann::json> bodies;
    std::vector<std::string> m_authorizations;
};

} // namespace velmora::test
