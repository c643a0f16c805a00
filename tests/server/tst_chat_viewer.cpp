// The chat-completion relay against a scripted upstream, the browser viewer behind a file's web link, and the
// installers' download page.
#include "support/fake_upstream.h"
#include "support/raw_http.h"
#include "support/server_fixture.h"

#include "common/crypto.h"

#include <QtTest>

#include <fstream>
#include <thread>

using namespace velmora;
using namespace velmora::test;
using json = nlohmann::json;

namespace {

// Both test accounts use the same password, so callerOf() needs only the phone number to log in.
const std::string kPassword = "secret-pass-1";

// An answer that cannot be parsed keeps these defaults, so a status check fails on 0 and needs no
// separate error path.
struct Answer {
    int status = 0;
    // Mutable so that tests can use [] on a const Answer. A header that was not sent then reads as
    // an empty string instead of throwing.
    mutable std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Splits a raw HTTP answer into status, headers and body, and joins a chunked body. It does not
// look at Content-Length: the body is whatever was received, so callers must have read to the end
// or expect only a part.
Answer parse(const std::string& raw) {
    Answer answer;
    const size_t headEnd = raw.find("\r\n\r\n");
    // "HTTP/1.1 " takes 9 characters and the status code the next 3, so 12 is the shortest text
    // with a status in it.
    if (raw.size() < 12 || headEnd == std::string::npos)
        return answer;
    answer.status = std::stoi(raw.substr(9, 3));
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    // Drops the status line, which has been read already and is not a header.
    std::getline(head, line);
    while (std::getline(head, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // The character is taken as unsigned, because std::tolower is undefined for negative
        // values.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // getline splits at the line feed and leaves the carriage return behind. The last header
        // has none, because the head was cut just before it.
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        answer.headers[name] = value;
    }
    std::string body = raw.substr(headEnd + 4);
    // The [] access here adds an empty entry when the header is missing, which compares unequal
    // and leaves the body as it is.
    if (answer.headers["transfer-encoding"] == "chunked") {
        std::string joined;
        size_t at = 0;
        while (at < body.size()) {
            const size_t sizeEnd = body.find("\r\n", at);
            // A stream that is still open can stop in the middle of a chunk header. The pieces
            // read so far are kept, which hangingUpStopsTheUpstream relies on.
            if (sizeEnd == std::string::npos)
                break;
            // Chunk sizes are hexadecimal: "1a" announces 26 bytes.
            const size_t size = std::stoul(body.substr(at, sizeEnd - at), nullptr, 16);
            if (size == 0)
                break;
            joined += body.substr(sizeEnd + 2, size);
            // Steps over the size line, the data and the line break after it. For "5\r\nhello\r\n"
            // the size ends at 1, so the next chunk starts at 1 + 2 + 5 + 2 = 10.
            at = sizeEnd + 2 + size + 2;
        }
        body = joined;
    }
    answer.body = body;
    return answer;
}

// "Connection: close" makes the server hang up after its answer, which is how the receiving side
// knows that it is complete. The length is counted in bytes, so Chinese text in UTF-8 is announced
// correctly.
std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& type = "application/json") {
    return method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends only the new question and the session id. Earlier turns are left out on purpose, since the
// relay has to supply them.
std::string question(const std::string& prompt, const std::string& session) {
    return request("POST", "/v1/chat/completions",
                   json({{"user_prompt", prompt}, {"session_id", session}, {"user_id", "13800000001"}}).dump());
}

// An event stream read the way the app reads it.
struct Reading {
    std::string text;   // every content piece, joined
    std::string finish; // the finish reason
    bool done = false;  // "data: [DONE]"
    bool error = false; // "event: error"
};

// Expects a body without chunk framing, as parse() returns it. Blank lines and other event fields
// are skipped, and a payload that is neither "[DONE]" nor JSON makes the parser throw, which fails
// the test.
Reading read(const std::string& stream) {
    Reading reading;
    std::istringstream in(stream);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches only at the start of the line, so the same words inside an
        // answer's text do not count.
        if (line.rfind("event: error", 0) == 0)
            reading.error = true;
        if (line.rfind("data: ", 0) != 0)
            continue;
        const std::string payload = line.substr(6);
        // The end mark is not JSON and has to be caught before the parser sees it.
        if (payload == "[DONE]") {
            reading.done = true;
            continue;
        }
        const json chunk = json::parse(payload);
        // An error object has no choices and adds nothing to the text.
        if (!chunk.contains("choices"))
            continue;
        // The reference is const, so "delta" and "finish_reason" must be present in each chunk
        // with choices; reading an absent key this way is undefined.
        const json& choice = chunk["choices"][0];
        if (choice["delta"].contains("content"))
            reading.text += choice["delta"]["content"].get<std::string>();
        if (choice["finish_reason"].is_string())
            reading.finish = choice["finish_reason"].get<std::string>();
    }
    return reading;
}

} // namespace

// The relay tests script a fake model service, start a real server that forwards to it, and speak
// raw HTTP to that server, so they see the same bytes as the app. The order of setup matters: the
// upstream must exist first, because relayTo() takes its address, and start() then builds the
// server and its accounts. Scripts are used up in the order they were played, one for each
// question that reaches the upstream. The viewer and download tests need no upstream and start
// with an empty chat configuration.
class TestChatViewer : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeUpstream> upstream;
    std::unique_ptr<ServerFixture> f;

    // Two enterprises with one holder each, so that the viewer tests can try one enterprise's
    // password on the other's file.
    void start(server::ChatConfig chat) {
        f = std::make_unique<ServerFixture>(server::http::Limits{}, std::move(chat));
        f->store->accounts.addEnterprise("甲企业", "ABCD-EFGH-JKLM-NPQR");
        f->store->accounts.addUser(std::string("ABCD-EFGH-JKLM-NPQR"), "13800000001", kPassword, true);
        f->store->accounts.addEnterprise("乙企业", "BCDE-FGHJ-KLMN-PQRS");
        f->store->accounts.addUser(std::string("BCDE-FGHJ-KLMN-PQRS"), "13900000002", kPassword, true);
    }
    // The key is a recognizable text, which lets the tests search answers and logs for any trace
    // of it.
    server::ChatConfig relayTo(const FakeUpstream& fake) {
        server::ChatConfig chat;
        chat.upstream = fake.url();
        chat.model = "test-model";
        chat.apiKey = "sk-test-key-0001";
        chat.headSeconds = 5;
        return chat;
    }
    // The source address matters wherever limits are counted for each address; without one, the
    // system chooses it. An answer still open after 3 seconds is parsed from what has come so far.
    Answer ask(const std::string& prompt, const std::string& session, const char* source = nullptr) {
        RawConnection c(f->port, source);
        c.send(question(prompt, session));
        return parse(c.receive(3000));
    }
    // Logs in and resolves the session token, so the caller is the one a signed-in request would
    // have.
    server::Caller callerOf(const std::string& phone) {
        return f->store->accounts.authenticate(
            f->store->accounts.login(phone, kPassword).at("sessionToken").get<std::string>());
    }
    // A file of the caller's enterprise with these bytes; its id and access password.
    std::pair<int64_t, std::string> archived(const server::Caller& caller, const std::string& name,
                                             const std::string& bytes) {
        // The random suffix keeps several files of one test apart in the temporary folder.
        const std::string temp = f->dataPath(QStringLiteral("tmp/t")).toStdString() + std::to_string(rand());
        // The stream is a temporary that ends with this statement, so the bytes are on disk before
        // addFile() gets the path. Binary mode keeps them unchanged, which the later comparison
        // and the size passed below depend on.
        std::ofstream(temp, std::ios::binary) << bytes;
        const json record =
            f->store->archive.addFile(caller, "环保手续", "", name, "", temp, int64_t(bytes.size()))["newFile"];
        return {record["id"].get<int64_t>(), record["access_password"].get<std::string>()};
    }
    // The id is a string, so that tests can also send one that is not a number.
    Answer openShared(const std::string& id, const std::string& password, const char* source = nullptr) {
        RawConnection c(f->port, source);
        c.send(request("POST", "/viewer/open", json({{"id", id}, {"password", password}}).dump()));
        return parse(c.receive(2000));
    }

  private slots:
    // Qt Test runs this after each test, also after a failed one. The server goes first, while the
    // upstream it may still be connected to exists. Resetting an empty pointer does nothing, so
    // tests without an upstream need no special case.
    void cleanup() {
        f.reset();
        upstream.reset();
    }

    // The client sends only the new question: the relay keeps each conversation, and no other.
    void conversationsKeepTheirHistory() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // All three answers are queued before the first question, and each question takes the next
        // one.
        upstream->play(FakeUpstream::answer("一级答复"));
        upstream->play(FakeUpstream::answer("二级答复"));
        upstream->play(FakeUpstream::answer("另一会话"));

        // The spaces around the question must be gone by the time it is stored: the history check
        // below expects the trimmed text.
        const Answer first = ask("  什么是排污许可？ ", "session-a");
        QCOMPARE(first.status, 200);
        QCOMPARE(first.headers["content-type"], std::string("text/event-stream; charset=utf-8"));
        const Reading reading = read(first.body);
        QCOMPARE(reading.text, std::string("一级答复"));
        QCOMPARE(reading.finish, std::string("stop"));
        QVERIFY(reading.done);
        QCOMPARE(read(ask("需要多久？", "session-a").body).text, std::string("二级答复"));
        QCOMPARE(read(ask("无关问题", "session-b").body).text, std::string("另一会话"));

        // One parsed request body for each question, in order of arrival. This shows what the
        // model was really sent, which the app's answers alone could not prove.
        const auto sent = upstream->received();
        QCOMPARE(sent.size(), size_t(3));
        QCOMPARE(sent[0]["model"].get<std::string>(), std::string("test-model"));
        QVERIFY(sent[0]["stream"].get<bool>());
        const json& second = sent[1]["messages"];
        QCOMPARE(second.size(), size_t(4)); // system, the first question and answer, the new question
        QCOMPARE(second[0]["role"].get<std::string>(), std::string("system"));
        QVERIFY(second[0]["content"].get<std::string>().find("环保") != std::string::npos);
        QCOMPARE(second[1]["content"].get<std::string>(), std::string("什么是排污许可？"));
        QCOMPARE(second[2]["role"].get<std::string>(), std::string("assistant"));
        QCOMPARE(second[2]["content"].get<std::string>(), std::string("一级答复"));
        QCOMPARE(second[3]["content"].get<std::string>(), std::string("需要多久？"));
        QCOMPARE(sent[2]["messages"].size(), size_t(2)); // a new conversation: the system prompt and its question
        // The key travels only in the request header to the upstream, as a bearer token.
        QCOMPARE(upstream->authorizations()[0], std::string("Bearer sk-test-key-0001"));
    }

    // Reasoning the upstream marks as such arrives inside think tags, kept out of the history; a long answer is
    // sent in pieces no line of which is long, and characters are never cut.
    void reasoningAndLongPieces() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // Characters that grow when written as JSON too: quotes, line breaks, control characters.
        std::string longText;
        // Each round adds 6 bytes, but 13 once written as JSON: 3 for the character, 2 each for
        // the quote and the line break, and 6 for the control character. 300 rounds make 1800
        // bytes of text and 3900 of JSON, so splitting by the plain length alone could still give
        // lines that are too long.
        for (int i = 0; i < 300; ++i)
            longText += "环\"\n\x01";
        upstream->play({200,
                        {{0, FakeUpstream::chunk({{"reasoning_content", "先看"}})},
                         {0, FakeUpstream::chunk({{"reasoning_content", "法规"}})},
                         {0, FakeUpstream::chunk({{"content", longText}})},
                         {0, FakeUpstream::chunk({}, "stop")}}});
        upstream->play(FakeUpstream::answer("好"));
        const Answer answer = ask("问题", "s1");
        const Reading reading = read(answer.body);
        // Two reasoning pieces end up inside one pair of tags, not a pair each, and the tags close
        // before the first piece of the answer.
        QCOMPARE(reading.text, "<think>先看法规</think>" + longText);
        QVERIFY(reading.done);
        std::istringstream lines(answer.body);
        // The limit applies to the whole line, with its "data: " prefix and the JSON around the
        // text.
        for (std::string line; std::getline(lines, line);)
            QVERIFY2(line.size() < 1024, line.c_str());
        read(ask("再问", "s1").body);
        // Message 2 is the remembered first answer, after the system prompt and the question. It
        // equals the long text exactly, so neither the tags nor the reasoning were stored.
        QCOMPARE(upstream->received()[1]["messages"][2]["content"].get<std::string>(), longText);
    }

    // Every way an upstream can fail, and what the app is told.
    void upstreamFailures_data() {
        QTest::addColumn<int>("upstreamStatus");
        QTest::addColumn<QByteArray>("tail"); // sent after a first piece of answer
        QTest::addColumn<int>("ending");      // FakeUpstream::Ending
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("errorEvent");
        const int close = int(FakeUpstream::Ending::Close);
        // Once the first piece has gone out, the status 200 can no longer be changed. A later
        // failure can therefore only be told as an error event inside the stream.
        QTest::newRow("broken off mid-answer") << 200 << QByteArray() << int(FakeUpstream::Ending::Cut) << 200 << true;
        QTest::newRow("an error event") << 200 << QByteArray("event: error\ndata: {}\n\n") << close << 200 << true;
        // The upstream repeats the key in its message, so passing that message on would show the
        // key to the app.
        QTest::newRow("an error object quoting the key")
            << 200 << QByteArray("data: {\"error\":{\"message\":\"bad key sk-test-key-0001\"}}\n\n") << close << 200
            << true;
        QTest::newRow("not JSON") << 200 << QByteArray("data: {oops\n\n") << close << 200 << true;
        // The upstream refuses before any answer has begun, so the app can still get a proper
        // error status, 502, instead of an event.
        QTest::newRow("refused") << 500 << QByteArray() << close << 502 << false;
    }
    void upstreamFailures() {
        QFETCH(int, upstreamStatus);
        QFETCH(QByteArray, tail);
        QFETCH(int, ending);
        QFETCH(int, status);
        QFETCH(bool, errorEvent);
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // Each row sends one good piece first and then its tail, so the failure comes after part
        // of the answer has been seen.
        upstream->play({upstreamStatus,
                        {{0, FakeUpstream::chunk({{"content", "部分"}})}, {0, tail.toStdString()}},
                        FakeUpstream::Ending(ending)});
        const Answer answer = ask("问题", "s1");
        QCOMPARE(answer.status, status);
        const Reading reading = read(answer.body);
        QCOMPARE(reading.error, errorEvent);
        QVERIFY(answer.body.find("sk-test-key") == std::string::npos);
        // A failed answer must not carry the end mark, or the app would take the fragment for a
        // complete answer.
        QVERIFY(!reading.done);
        // The error message names the upstream's status, 500, while the answer itself has 502.
        if (status != 200)
            QVERIFY(json::parse(answer.body)["error"]["message"].get<std::string>().find(
                        std::to_string(upstreamStatus)) != std::string::npos);
        // A failed answer is not remembered.
        QVERIFY(f->service->chat().history("s1").empty());
    }

    // An upstream that just closes after its answer has still answered: the app gets the end, and the history the
    // answer.
    void answerEndedByClosing() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // The script sends neither a finish reason nor an end mark; the connection just closes. It
        // differs from the row that is broken off mid-answer only in how the connection ends.
        upstream->play({200, {{0, FakeUpstream::chunk({{"content", "完整回答"}})}}});
        const Reading reading = read(ask("问题", "s1").body);
        QCOMPARE(reading.text, std::string("完整回答"));
        QVERIFY(reading.done && !reading.error);
        // Two entries: the question and its answer.
        QCOMPARE(f->service->chat().history("s1").size(), size_t(2));
    }

    // A question given up while the model has not yet answered frees its conversation at once: the next question
    // in it is answered.
    void stoppedWhileWaitingForTheModel() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        FakeUpstream::Script slow = FakeUpstream::answer("迟到的回答");
        // Longer than all the waits below together, so the late answer cannot be what frees the
        // conversation.
        slow.headPauseMs = 3000;
        upstream->play(slow);
        upstream->play(FakeUpstream::answer("新的回答"));
        {
            // The connection closes at the end of this block, which is how the app gives up a
            // question.
            RawConnection c(f->port);
            c.send(question("问题", "s1"));
            // Gives the relay time to pass the question on, so that the hang-up meets it while it
            // waits for the model.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // 300 ms of sleep and at most 2000 ms here stay below the 3000 ms pause, so the stream can
        // only have ended because of the hang-up.
        QTRY_COMPARE_WITH_TIMEOUT(f->service->chat().openStreams(), 0u, 2000);
        const Answer next = ask("再问", "s1");
        QCOMPARE(next.status, 200);
        // The second script's text shows that the abandoned answer was not delivered to the new
        // question.
        QCOMPARE(read(next.body).text, std::string("新的回答"));
    }

    // The model's own text reaches the log without the key, even where the cut would fall inside it.
    void logsNeverShowTheKey() {
        server::ChatConfig chat;
        chat.apiKey = "sk-test-key-0001";
        // No server is started: only the relay's text filter is used here.
        server::ChatRelay relay(chat);
        // The key is 16 characters long and starts 4 after the padding, with a cut at 300. The
        // offsets put it wholly inside, from 294 across the cut, at 299 with one character inside,
        // and at 303 beyond it. Cutting before replacing would leave a fragment of the key in the
        // second case.
        for (size_t before : {0u, 290u, 295u, 299u}) {
            const std::string logged = relay.redacted(std::string(before, 'x') + "key=sk-test-key-0001\n", 300);
            QVERIFY2(logged.find("sk-") == std::string::npos, logged.c_str());
            // A line break from the model must not start a new line in the log.
            QVERIFY(logged.find('\n') == std::string::npos);
        }
    }

    // One long answer is kept in part: the history sent with the next question stays within its limit.
    void longAnswersAreCutInTheHistory() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        std::string huge;
        // 30000 characters of 3 bytes each, which is more than the history may hold whether it is
        // counted in characters or in bytes.
        for (int i = 0; i < 30000; ++i)
            huge += "环";
        upstream->play(FakeUpstream::answer(huge));
        upstream->play(FakeUpstream::answer("短"));
        // The cut concerns only what is remembered; the app still receives the whole answer.
        QCOMPARE(read(ask("问题", "s1").body).text, huge);
        read(ask("再问", "s1").body);
        const json messages = upstream->received()[1]["messages"];
        size_t chars = 0;
        // Leaves out the system prompt at 0 and the new question at the end, so only the
        // remembered part is counted. It is measured in QString units, where this character counts
        // as one, not in bytes.
        for (size_t i = 1; i + 1 < messages.size(); ++i)
            chars += size_t(QString::fromStdString(messages[i]["content"].get<std::string>()).size());
        QVERIFY2(chars <= 24000, std::to_string(chars).c_str());
        // The lower bound shows that the long answer was shortened and not dropped altogether.
        QVERIFY(chars > 20000);
    }

    // An upstream that says it is done but keeps its connection: the app's answer still ends.
    void doneEndsTheAnswer() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        FakeUpstream::Script lingering = FakeUpstream::answer("答");
        // The upstream sends its complete answer and then keeps the connection open, so waiting
        // for it to close would never finish the app's answer.
        lingering.ending = FakeUpstream::Ending::Hold;
        upstream->play(lingering);
        RawConnection c(f->port);
        c.send(question("问题", "s1"));
        QVERIFY(c.closedWithin(3000));
        // The relay must also hang up on the upstream itself, or each finished answer would leave
        // a connection behind.
        QTRY_COMPARE_WITH_TIMEOUT(upstream->hangUps.load(), 1, 3000);
    }

    // JSON only: another site's page cannot post a form to spend questions or guesses.
    void formPostsAreRefused() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // The body holds valid fields for both paths, so the content type is the only reason left
        // to refuse. A web form can send text/plain to another site without asking first, but not
        // JSON.
        for (const char* path : {"/v1/chat/completions", "/viewer/open"}) {
            RawConnection c(f->port);
            c.send(
                request("POST", path, R"({"user_prompt":"q","session_id":"s","id":"1","password":"x"})", "text/plain"));
            QCOMPARE(parse(c.receive(2000)).status, 415);
        }
        // The refusal comes before anything is forwarded, so no question is spent.
        QVERIFY(upstream->received().empty());
    }

    // With no upstream configured the server still runs and says that the model is not connected.
    // The status is 503 here, as opposed to 502 for an upstream that is configured but fails.
    void noUpstreamIsSaid() {
        start({});
        const Answer answer = ask("问题", "s1");
        QCOMPARE(answer.status, 503);
        QVERIFY(json::parse(answer.body)["error"]["message"].get<std::string>().find("未接入") != std::string::npos);
    }

    // Nothing normally listens on port 1, so connecting fails at once and the test does not have
    // to sit through a timeout.
    void unreachableUpstream() {
        server::ChatConfig chat;
        chat.upstream = "http://127.0.0.1:1/v1";
        chat.model = "m";
        start(chat);
        QCOMPARE(ask("问题", "s1").status, 502);
    }

    // The app's stop button closes the connection: the upstream request stops with it.
    void hangingUpStopsTheUpstream() {
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        // After its first piece the upstream holds the connection, so only the app's hang-up can
        // end this answer.
        upstream->play({200, {{0, FakeUpstream::chunk({{"content", "开始"}})}}, FakeUpstream::Ending::Hold});
        {
            RawConnection c(f->port);
            c.send(question("问题", "s1"));
            // The stream is still open after 500 ms; parse() returns the pieces that have arrived.
            // Seeing the text proves that the answer was under way before the block closes the
            // connection.
            QVERIFY(read(parse(c.receive(500)).body).text == "开始");
        }
        // The upstream must notice the end as well as the relay: counting open streams alone would
        // not show that the model's request was stopped.
        QTRY_COMPARE_WITH_TIMEOUT(upstream->hangUps.load(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(f->service->chat().openStreams(), 0u, 5000);
    }

    void questionsAreBounded_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << QByteArray("hello") << 400;
        QTest::newRow("no session") << QByteArray(R"({"user_prompt":"q"})") << 400;
        QTest::newRow("prompt not text") << QByteArray(R"({"user_prompt":1,"session_id":"s"})") << 400;
        QTest::newRow("blank prompt") << QByteArray(R"({"user_prompt":"   ","session_id":"s"})") << 400;
        // Inside the raw string, \n is a JSON escape and turns into a real line break only when
        // the server parses it.
        QTest::newRow("session id with a newline") << QByteArray(R"({"user_prompt":"q","session_id":"a\nb"})") << 400;
        // 4001 characters, built by joining because the length matters and not the text.
        QTest::newRow("prompt too long") << QByteArray(R"({"user_prompt":")" + QByteArray(4001, 'x') +
                                                       R"(","session_id":"s"})")
                                         << 400;
    }
    void questionsAreBounded() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        upstream = std::make_unique<FakeUpstream>();
        start(relayTo(*upstream));
        RawConnection c(f->port);
        // Sent without question(), which could not produce these malformed bodies.
        c.send(request("POST", "/v1/chat/completions", body.toStdString()));
        QCOMPARE(parse(c.receive(2000)).status, status);
        // An invalid question must be stopped before it reaches the model.
        QVERIFY(upstream->received().empty());
    }

    // Open answers hold a connection each, never a worker the other requests need: with the most answers under way,
    // a listing still answers at once, and one more question is refused.
    void listingAnswersWhileStreamsAreOpen() {
        upstream = std::make_unique<FakeUpstream>();
        server::ChatConfig chat = relayTo(*upstream);
        // 50 in all and 10 for each address: the loop below fills both limits exactly.
        chat.maxStreams = 50;
        chat.maxStreamsPerAddress = 10;
        start(chat);
        std::vector<std::unique_ptr<RawConnection>> open;
        for (int i = 0; i < 50; ++i) {
            upstream->play({200, {{0, FakeUpstream::chunk({{"content", "…"}})}}, FakeUpstream::Ending::Hold});
            // i / 10 runs from 0 to 4, so five source addresses open ten answers each and none is
            // refused for its own share.
            const std::string source = "127.0.3." + std::to_string(1 + i / 10);
            open.push_back(std::make_unique<RawConnection>(f->port, source.c_str()));
            // Each question has its own session id, since a conversation allows only one answer at
            // a time.
            open.back()->send(question("问题", "s" + std::to_string(i)));
        }
        // All 50 must be open before the refusals are tried, or the next question could still find
        // a free place.
        QTRY_COMPARE_WITH_TIMEOUT(f->service->chat().openStreams(), 50u, 10000);
        // Comes from an address with no open answers, so the refusal is due to the total and not
        // to the share of one address.
        QCOMPARE(ask("再来一个", "extra", "127.0.3.9").status, 429);
        QCOMPARE(ask("同一会话", "s0", "127.0.3.9").status, 409); // one answer at a time in a conversation

        // Logs in directly at the store, so the time measured below covers the listing alone.
        const std::string token =
            f->store->accounts.login("13800000001", kPassword).at("sessionToken").get<std::string>();
        RawConnection listing(f->port);
        // The steady clock is not moved by changes to the system time.
        const auto started = std::chrono::steady_clock::now();
        listing.send("GET /service_app_3/api/list_files.php?category=%E7%8E%AF%E4%BF%9D%E6%89%8B%E7%BB%AD HTTP/1.1\r\n"
                     "Host: x\r\nConnection: close\r\nAuthorization: Bearer " +
                     token + "\r\n\r\n");
        const Answer answer = parse(listing.receive(3000));
        QCOMPARE(answer.status, 200);
        QVERIFY(json::parse(answer.body)["status"] == "ok");
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(3));
        // Destroying the connections hangs up all 50, and the relay has to give every place back.
        open.clear();
        QTRY_COMPARE_WITH_TIMEOUT(f->service->chat().openStreams(), 0u, 10000);
    }

    // The right password opens the file; wrong ones, unknown ids and other enterprises' passwords are refused
    // alike, and a file is locked after a few wrong guesses.
    void viewerOpensOnlyWithThePassword() {
        start({});
        std::vector<std::string> log;
        std::mutex logMutex;
        // The server may log from its own threads while the test runs, so the list is guarded by a
        // mutex.
        f->http.setLogger([&](const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        });
        // The bytes are no real picture; the expected type image/png goes with the name's ending.
        const auto [id, password] = archived(callerOf("13800000001"), "现场照片.png", "\x89PNG-bytes");
        const auto [otherId, otherPassword] = archived(callerOf("13900000002"), "乙.pdf", "%PDF-1.4");
        QVERIFY(password.size() >= 6 && password != otherPassword);

        const Answer opened = openShared(std::to_string(id), password);
        QCOMPARE(opened.status, 200);
        QCOMPARE(opened.body, std::string("\x89PNG-bytes"));
        QCOMPARE(opened.headers["content-type"], std::string("image/png"));
        // A header cannot carry Chinese characters directly, so the name is sent as
        // percent-encoded UTF-8.
        QCOMPARE(opened.headers["x-file-name"], std::string("%E7%8E%B0%E5%9C%BA%E7%85%A7%E7%89%87.png"));

        // One text for all three cases, so a caller cannot tell an existing file from a missing
        // one.
        const std::string refused = "文件不存在或访问密码错误";
        // The cases are a password that belongs to another file, an id that does not exist, and an
        // empty password. They come from an address of their own, so these failures do not count
        // in the lock test below.
        for (const auto& [file, guess] : std::vector<std::pair<std::string, std::string>>{
                 {std::to_string(otherId), password}, {"999999", password}, {std::to_string(id), ""}}) {
            const Answer answer = openShared(file, guess, "127.0.4.1");
            QCOMPARE(answer.status, 403);
            QCOMPARE(json::parse(answer.body)["error"].get<std::string>(), refused);
        }
        // An id that is not a number is a malformed request, which is answered differently from a
        // wrong guess.
        QCOMPARE(openShared("abc", password).status, 400);

        // From one address, five wrong guesses at a file are free (the right password then opens it and starts the
        // count afresh); the sixth locks the file for that address, even with the right password, and not for others.
        const std::string other = std::to_string(otherId);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(openShared(other, "wrong" + std::to_string(i), "127.0.4.2").status, 403);
        QCOMPARE(openShared(other, otherPassword, "127.0.4.2").status, 200);
        // All six are answered with 403, the sixth included; the lock shows only on the next
        // attempt. Had the success before not cleared the count, it would have shown within this
        // loop.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(openShared(other, "wrong" + std::to_string(i), "127.0.4.2").status, 403);
        const Answer locked = openShared(other, otherPassword, "127.0.4.2");
        QCOMPARE(locked.status, 429);
        QVERIFY(json::parse(locked.body)["error"].get<std::string>().find("分钟后再试") != std::string::npos);
        // Another address is served while the lock is in force, so guessing cannot shut out the
        // file's rightful readers.
        QCOMPARE(openShared(other, otherPassword, "127.0.4.3").status, 200);

        // Taken before reading, since the server is still running and may add lines.
        std::lock_guard lock(logMutex);
        for (const std::string& line : log) {
            QVERIFY2(line.find(password) == std::string::npos, line.c_str());
            QVERIFY2(line.find(otherPassword) == std::string::npos, line.c_str());
        }
    }

    // One address that guesses at many files is stopped too.
    void viewerLimitsAnAddress() {
        start({});
        const auto [id, password] = archived(callerOf("13800000001"), "a.txt", "text");
        int refusedBeforeLock = 0;
        // Each file is tried once, so the limit for a single file never applies and only the one
        // for the address can. 30 files are more than enough to reach it.
        for (int file = 1000; file < 1030; ++file) {
            const int status = openShared(std::to_string(file), "guess", "127.0.5.1").status;
            if (status == 429)
                break;
            QCOMPARE(status, 403);
            ++refusedBeforeLock;
        }
        // Files 1000 to 1020 are refused with 403, and 1021 is the first to get 429.
        QCOMPARE(refusedBeforeLock, 21); // 20 free failures; the next one starts the lock
        // The first try at this file, and with the right password: it is the address that is
        // locked, not the file, as the next check from another address confirms.
        QCOMPARE(openShared(std::to_string(id), password, "127.0.5.1").status, 429);
        QCOMPARE(openShared(std::to_string(id), password, "127.0.5.2").status, 200);
    }

    // The page answers with and without the closing slash, and its script has a path of its own.
    // All three carry the strict content policy, which forbids whatever it does not expressly
    // allow.
    void viewerPageIsServed() {
        start({});
        for (const char* path : {"/viewer", "/viewer/", "/viewer/viewer.js"}) {
            RawConnection c(f->port);
            c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            const Answer answer = parse(c.receive(2000));
            QCOMPARE(answer.status, 200);
            QVERIFY(answer.headers["content-security-policy"].find("default-src 'none'") != std::string::npos);
            // The page and its script have different texts, so either mark is accepted for each
            // path.
            QVERIFY(answer.body.find("file-viewer") != std::string::npos ||
                    answer.body.find("VELMORA 文件存档") != std::string::npos);
        }
    }

    // The download page lists what the operator placed in downloads/, with sizes and SHA-256 sums, and serves only
    // those files.
    void downloadPage() {
        start({});
        // The release note contains markup on purpose: it has to appear on the page as text, with
        // the tag written as &lt;b&gt;.
        f->store->updates.publish(47, "修复了若干问题 <b>");
        const std::string folder = f->dataPath(QStringLiteral("downloads")).toStdString();
        // The content is 15 bytes long, which is the size the page must show.
        std::ofstream(folder + "/velmora-setup-47.exe", std::ios::binary) << "installer-bytes";
        std::ofstream(folder + "/.hidden", std::ios::binary) << "secret";
        // Lies one level above the downloads folder, so the two paths with a parent step name a
        // file that really exists and a 404 is not just due to its absence.
        std::ofstream(f->dataPath(QStringLiteral("velmora-outside.txt")).toStdString()) << "outside";

        RawConnection page(f->port);
        page.send("GET /download/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const Answer answer = parse(page.receive(2000));
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.find("47") != std::string::npos);
        QVERIFY(answer.body.find("修复了若干问题 &lt;b&gt;") != std::string::npos);
        QVERIFY(answer.body.find("velmora-setup-47.exe") != std::string::npos);
        QVERIFY(answer.body.find("15 B") != std::string::npos);
        // The expected sum is worked out from the file itself, so changing the test content does
        // not break this check.
        QVERIFY(answer.body.find(server::sha256Hex(folder + "/velmora-setup-47.exe")) != std::string::npos);
        QVERIFY(answer.body.find(".hidden") == std::string::npos);

        // The paths are sent exactly as written, because a usual HTTP client might resolve the
        // parent step before sending. %2E%2E%2F is the same step in encoded form and must not get
        // through after decoding. Hidden and missing files get the same 404.
        const std::vector<std::pair<std::string, int>> paths{{"/download/velmora-setup-47.exe", 200},
                                                             {"/download/.hidden", 404},
                                                             {"/download/../velmora-outside.txt", 404},
                                                             {"/download/%2E%2E%2Fvelmora-outside.txt", 404},
                                                             {"/download/missing.exe", 404}};
        for (const auto& [path, status] : paths) {
            RawConnection c(f->port);
            c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            const Answer file = parse(c.receive(2000));
            // Checked with a message, so a failure names the path that caused it.
            QVERIFY2(file.status == status, path.c_str());
            if (status == 200)
                QCOMPARE(file.body, std::string("installer-bytes"));
        }
    }
};

// No window is needed here; the core application is enough for the timed checks that wait on the
// event loop.
QTEST_GUILESS_MAIN(TestChatViewer)
#include "tst_chat_viewer.moc"
