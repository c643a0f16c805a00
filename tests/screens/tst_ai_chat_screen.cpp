// The chat's state: the stream reader and thinking filter over every way the network can cut a stream, the request,
// every failure path against a scripted chat service, stopping, leaving mid-answer, and links in answers.
#include "screens/ai_chat_screen.h"
#include "services/http_client.h"
#include "support/auth_fixture.h"
#include "support/console_capture.h"
#include "support/platform.h"
#include "support/stream_cuts.h"
#include "support/test_server.h"
#include "widgets/app_setup.h"
#include "widgets/url_launcher.h"

#include <QAbstractItemModelTester>
#include <QFontInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// Used both to script the server and to build the endpoint, so the two cannot drift apart.
const QString kPath = QStringLiteral("/v1/chat/completions");

// One server-sent event: a single data line closed by a blank line. Compact JSON escapes line
// breaks inside strings, so a text such as "Partial\n" still stays on that one line.
QByteArray data(const QJsonObject& chunk) {
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A chunk with one choice carrying a piece of text. Unless a reason is given, finish_reason is
// JSON null, as in a chunk that does not end the answer.
QByteArray content(const QString& text, const QJsonValue& finishReason = QJsonValue::Null) {
    return data({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", text}}},
                                                    {"finish_reason", finishReason}}}}});
}

// A chunk with an empty delta and a reason given as a string, so finish("null") sends the text
// "null" and not a JSON null.
QByteArray finish(const QString& reason) {
    return data({{"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{}}, {"finish_reason", reason}}}}});
}

// The conversation's invariants, checked after every change the state announces.
void watchInvariants(AiChatScreenState& state, QStringList& broken) {
    // The lambda keeps references, so the list must still exist whenever the state sends one of
    // the two signals below. Breaches are collected instead of asserted, because a QVERIFY in here
    // would return from the lambda only; the tests check that the list is empty at the end.
    auto check = [&state, &broken] {
        if (state.isWaiting() && state.isStreaming())
            broken << "waiting and streaming at once";
        // Row 0 is the newest message. The count is tested first so that at(0) is not reached on
        // an empty list.
        if ((state.isWaiting() || state.isStreaming()) &&
            (state.messages()->count() == 0 || state.currentAiMessageId() != state.messages()->at(0).id))
            broken << "the running answer is not the newest message";
        // Pending text is what the filter withholds because it may be the start of a tag; once no
        // answer runs, none of it may be left over.
        if (!state.isWaiting() && !state.isStreaming() && state.currentAiMessageId().isEmpty() &&
            !state.pendingText().isEmpty())
            broken << "held-back text while idle";
    };
    // Both signals are needed: one reports changes of phase, the other changes of a message's text
    // within a phase.
    QObject::connect(&state, &AiChatScreenState::answerStateChanged, check);
    QObject::connect(state.messages(), &QAbstractItemModel::dataChanged, check);
}

} // namespace

// Two routes lead into the state. streamReading hands bytes straight to its handlers, which makes
// every cut repeatable, while the request, failure and stopping tests go through a real local
// server with scripted answers. Links end in a stub opener, and the Markdown tests use
// MarkdownBlockModel without a chat state.
class TestAiChatScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> server;
    // The URLs the stub opener was given, in order, including those it then refused.
    QList<QUrl> opened;
    // What the stub opener returns; false plays a desktop that declines to open the link.
    bool openerSucceeds = true;

    // Needs the server that init() creates, so it must not be called before then.
    QString endpoint() const { return server->baseUrl() + kPath; }

    // Waits until the running answer has ended; the answer's text.
    static QString answerWhenEnded(AiChatScreenState& state) {
        // The id of the running answer becomes empty when it ends, whether by success, failure or
        // stop. The wait keeps the event loop running and is 10 s of real time, which
        // setTimeLimitScale does not shorten. On a timeout the marker text makes the caller's
        // comparison fail with a readable value.
        if (!QTest::qWaitFor([&] { return state.currentAiMessageId().isEmpty(); }, 10000))
            return QStringLiteral("<still running>");
        return state.messages()->at(0).text;
    }

  private slots:
    void initTestCase() { setUpFontsAndStyle(); }
    void init() {
        // Qt Test calls init() before each data row too, so every row starts with an empty request
        // list and no scripted answers from the row before.
        server = std::make_unique<TestServer>();
        // The scale is static and outlives a test, so it is reset here and in cleanup(); otherwise
        // the 0.01 from failures() would shorten the limits of later tests.
        HttpClient::setTimeLimitScale(1.0);
        opened.clear();
        openerSucceeds = true;
        // Keeps the tests from opening a real browser or mail program and lets links() choose the
        // outcome through openerSucceeds.
        UrlLauncher::setOpener([this](const QUrl& url) {
            opened << url;
            return openerSucceeds;
        });
    }
    void cleanup() {
        // The test function has returned by now, so its local states are gone before the server
        // they talk to.
        server.reset();
        HttpClient::setTimeLimitScale(1.0);
    }

    // The line handler, the thinking filter and the end handler on one stream, however the network cuts it: the
    // same visible answer, the same ending, and no thinking text or partial tag ever on screen.
    void streamReading_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("ending"); // the console line the answer ends with ("" for none)
        QTest::addColumn<QString>("hidden"); // never part of what the answer shows

        // "<th" could be the start of a tag and is held back; the next piece completes it to
        // <think>, so neither the fragment nor "plan" shows. A single line break after [DONE] is
        // enough to end the line.
        QTest::newRow("tag split across pieces")
            << content("Hello") + content("<th") + content("ink>plan</think>") + content(" world") + "data: [DONE]\n"
            << "Hello world"
            << ""
            << "plan";
        // The closing tag is the last thing in its chunk, so the filter must leave thinking mode
        // with nothing after it and show the next chunk in full.
        QTest::newRow("block closing at the end of the pending text")
            << content("Hi<think>x</think>") + content(" there") + "data: [DONE]\n\n"
            << "Hi there"
            << ""
            << "x";
        // The lone < stays held back to the end and is then dropped, not added, which leaves
        // "Answer " with its trailing space.
        QTest::newRow("trailing < never shown") << content("Answer <") << "Answer "
                                                << "Stream done."
                                                << "<";
        // An answer whose visible text is empty at the end shows the stopped notice instead of a
        // blank bubble.
        QTest::newRow("only thinking") << content("<think>secret</think>") + "data: [DONE]\n"
                                       << "[响应已停止]"
                                       << ""
                                       << "secret";
        // The block never closes, so both pieces count as thinking and the visible answer is
        // empty, even though the stream simply ran out.
        QTest::newRow("unclosed thinking") << content("<think>secret") + content(" more") << "[响应已停止]"
                                           << "Stream done."
                                           << "secret";
        // Outside a block a closing tag has no meaning to the filter, so it stays in the answer as
        // typed.
        QTest::newRow("second closing tag is text") << content("<think>a</think>b</think>") + "data: [DONE]\n"
                                                    << "b</think>"
                                                    << ""
                                                    << "<think>";
        // Three chunks without effect: no choices, the reason "null" as text, and no choices key
        // at all. None of them may end the answer before "ok" arrives.
        QTest::newRow("empty choices and null finish reason do nothing")
            << data({{"choices", QJsonArray{}}}) + finish("null") + data({{"id", "x"}}) + content("ok") +
                   "data: [DONE]\n"
            << "ok"
            << ""
            << "null";
        // The content of a chunk is taken before its finish reason ends the answer, so "Bye" must
        // not be lost.
        QTest::newRow("content with a finish reason, lines after it unread")
            << content("Bye", "stop") + content("more") << "Bye"
            << "Stream finished with reason: stop"
            << "more";
        QTest::newRow("lines after [DONE] unread") << content("A") + "data: [DONE]\n" + content("B") << "A"
                                                   << ""
                                                   << "B";
        // The event line, the comment line and the id line add nothing to the answer; of these the
        // row expects the id line on the console.
        QTest::newRow("other lines ignored")
            << "event: message\n: keep-alive\nid: 7\n" + content("kept") + "data: [DONE]\n"
            << "kept"
            << "Received non-data/non-event line: id: 7"
            << "";
        // The error text goes on a line of its own below what has already been shown, which is
        // kept.
        QTest::newRow("error event after text") << content("Partial") + "event: error\ndata: {}\n\n" + content("late")
                                                << "Partial\n[错误：服务器返回错误事件]"
                                                << "Received error event from server."
                                                << "late";
        // The text already ends in a line break, so no second one is put before the error text.
        QTest::newRow("unreadable chunk after a line break")
            << content("Partial\n") + "data: {not json}\n\n" + content("late") << "Partial\n[错误：解析响应失败]"
            << "Problematic line: data: {not json}"
            << "late";
        // With no text before it the error stands alone, without a leading line break.
        QTest::newRow("choices of the wrong type") << data({{"choices", QJsonObject{}}}) << "[错误：解析响应失败]"
                                                   << "Problematic line: data: {\"choices\":{}}"
                                                   << "";
        // Content is read first, so "x" is already in the answer when the number in finish_reason
        // fails as a text.
        QTest::newRow("finish reason of the wrong type keeps the content read before it")
            << data({{"choices",
                      QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", "x"}}}, {"finish_reason", 1}}}}})
            << "x\n[错误：解析响应失败]"
            << "Error parsing SSE data line: \"finish_reason\" is not a text"
            << "";
        // Lines may end in CR LF or in a lone CR, and a cut may fall between the CR and the LF
        // without making the line count twice.
        QTest::newRow("carriage returns") << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n"
                                                        "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r"
                                                        "data: [DONE]\r\n")
                                          << "ab"
                                          << ""
                                          << "";
        // U+FFFD is what a decoder puts in place of half a character, so its absence shows that
        // incomplete bytes are held until the rest arrives.
        QTest::newRow("multi-byte text cut anywhere") << content("排污许可证 ✓ 😀") + "data: [DONE]\n"
                                                      << "排污许可证 ✓ 😀"
                                                      << ""
                                                      << "\uFFFD";
        // No line break ever completes this line, so the end handler has to process what is left
        // over as a line; otherwise "Stream done." would be printed.
        QTest::newRow("last line without a line break") << content("end") + "data: [DONE]"
                                                        << "end"
                                                        << ""
                                                        << "";
        QTest::newRow("ends without [DONE]") << content("Hi") << "Hi"
                                             << "Stream done."
                                             << "";
        // E6 opens a three-byte character and only two of its bytes arrive, so the fault can be
        // recognised only when the stream ends.
        QTest::newRow("ends inside a character")
            << content("ab") + QByteArray("data: \xE6\x8E") << "ab\n[错误：连接中断或读取错误]"
            << "Stream error: FormatException: the answer ends inside a character"
            << "";
        // The bytes FF and FE occur nowhere in valid UTF-8, so this fails as invalid, not as
        // incomplete.
        QTest::newRow("invalid UTF-8") << content("ab") + QByteArray("data: \xFF\xFE\n")
                                       << "ab\n[错误：连接中断或读取错误]"
                                       << "Stream error: FormatException: the answer is not valid UTF-8"
                                       << "";
    }
    void streamReading() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, answer);
        QFETCH(QString, ending);
        QFETCH(QString, hidden);
        // The request itself goes nowhere: the body is handed to the line handler directly.
        AiChatScreenState state(QStringLiteral("http://127.0.0.1:%1%2").arg(TestServer::closedPort()).arg(kPath));
        QStringList broken;
        watchInvariants(state, broken);
        // Each entry is one way to cut the stream, as the list of its pieces. All ways run on the
        // same state, so anything one answer leaves behind would spoil the next.
        const QList<QByteArrayList> ways = streamCuts(stream);
        for (const QByteArrayList& pieces : ways) {
            // Fresh for each way, so a console line from an earlier pass cannot satisfy a later
            // one.
            ConsoleCapture console;
            QStringList shown;
            // Records every text the answer goes through, because hidden text that appears briefly
            // and is then removed would not be seen in the final answer.
            auto record = connect(state.messages(), &QAbstractItemModel::dataChanged,
                                  [&] { shown << state.messages()->at(0).text; });
            // There is no wait between sending and the end of the stream, so the pieces are handed
            // over while the state still counts as waiting for its answer.
            state._sendMessage(QStringLiteral("q"));
            QVERIFY(state.isWaiting());
            for (const QByteArray& piece : pieces)
                state._onStreamBytes(piece);
            // Called even when [DONE], a finish reason or an error has already ended the answer.
            // In those cases it must change nothing and must not print "Stream done.", which is
            // checked below.
            state._onStreamEnd(std::nullopt);
            // The recorder refers to this pass's list, which is destroyed at the end of the loop
            // body, so it must be disconnected before the next pass.
            disconnect(record);
            const QString context = QStringLiteral("%1 pieces").arg(pieces.size());
            QVERIFY2(state.currentAiMessageId().isEmpty(), qPrintable(context));
            QCOMPARE(state.messages()->at(0).text, answer);
            if (!ending.isEmpty())
                QVERIFY2(console.contains(ending), qPrintable(context + ": " + console.lines.join(" | ")));
            // "Stream done." belongs only to streams that ran out by themselves, so rows with
            // another ending, or with none, must not print it.
            if (ending != QLatin1String("Stream done."))
                QVERIFY2(!console.contains(QStringLiteral("Stream done.")), qPrintable(context));
            if (!hidden.isEmpty())
                for (const QString& text : shown)
                    QVERIFY2(!text.contains(hidden), qPrintable(context + ": showed " + text));
            QVERIFY(state.pendingText().isEmpty());
        }
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
        // Each way adds one question and one answer, so for 10 ways the list holds 20 messages.
        QCOMPARE(state.messages()->count(), 2 * int(ways.size()));
    }

    // Sending: the input rules, the request's headers and body (with and without a signed-in user), one
    // conversation id per screen.
    void sendingAndTheRequest() {
        server->on(kPath,
                   ScriptedResponse{200, {{"Content-Type", "text/event-stream"}}, content("ok") + "data: [DONE]\n"});
        AiChatScreenState state(endpoint());
        // Checks on every change that the model's signals, rows and indexes agree, and reports a
        // breach as a test failure.
        QAbstractItemModelTester tester(state.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList broken;
        watchInvariants(state, broken);
        QSignalSpy cleared(&state, &AiChatScreenState::inputCleared);

        for (const QString& input : {QString(), QStringLiteral("   \n\t ")}) {
            state.setInputText(input);
            QVERIFY(!state.canSend());
            // The sending method must apply the rule itself and not rely on the button being
            // disabled.
            state._sendMessage(input);
            QCOMPARE(state.messages()->count(), 0);
        }
        // The surrounding spaces are trimmed on sending: "  hello  " becomes the message "hello".
        state.setInputText(QStringLiteral("  hello  "));
        QVERIFY(state.canSend());
        state._sendMessage(state.inputText());
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(state.inputText(), QString());
        // Sending adds two rows at once: the user's message at row 1 and the still empty answer
        // above it at row 0.
        QCOMPARE(state.messages()->count(), 2);
        QCOMPARE(state.messages()->at(1).text, QStringLiteral("hello"));
        QVERIFY(state.messages()->at(1).isUser);
        QCOMPARE(state.messages()->at(0).id, state.currentAiMessageId());
        QVERIFY(state.messages()->showsTyping(0));
        // Nothing more goes out while an answer runs.
        state.setInputText(QStringLiteral("again"));
        QVERIFY(!state.canSend());
        // Called past canSend() on purpose; the unchanged count shows that a second question is
        // refused while an answer runs.
        state._sendMessage(QStringLiteral("again"));
        QCOMPARE(state.messages()->count(), 2);
        QCOMPARE(answerWhenEnded(state), QStringLiteral("ok"));

        state._sendMessage(QStringLiteral("second"));
        QCOMPARE(answerWhenEnded(state), QStringLiteral("ok"));
        QCOMPARE(server->requests().size(), 2);
        const RecordedRequest& first = server->requests().at(0);
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(first.header("accept"), QByteArray("text/event-stream"));
        // Compared byte for byte, key order included. A QJsonObject would sort session_id before
        // user_prompt, so the body cannot simply be written from one.
        QCOMPARE(first.body,
                 QByteArray("{\"user_prompt\":\"hello\",\"session_id\":\"") + state.sessionId().toUtf8() + "\"}");
        QVERIFY(server->requests().at(1).body.contains(state.sessionId().toUtf8()));
        // 36 characters are 32 hex digits and 4 hyphens, so the id carries no braces;
        // QUuid::toString() adds them by default and gives 38.
        QCOMPARE(state.sessionId().size(), 36);
        QCOMPARE(QUuid(state.sessionId()).version(), QUuid::Random);
        QVERIFY(AiChatScreenState(endpoint()).sessionId() != state.sessionId());
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));

        // Signed in: the phone number goes along, last.
        AuthFixture fixture;
        fixture.server.on(fixture.path("/login.php"),
                          ScriptedResponse::ok(AuthFixture::session("tok-1", "13800000000", "绿源环保")));
        // The login has to finish before the message is sent, since the user's number comes from
        // the signed-in session.
        velmora::waitFor(fixture.provider().login("13800000000", "pw"));
        AiChatScreenState signedIn(endpoint());
        // Only a pointer is handed over. The fixture is declared before the state and is therefore
        // destroyed after it.
        signedIn.setAuth(&fixture.provider());
        signedIn._sendMessage(QStringLiteral("hi"));
        QCOMPARE(answerWhenEnded(signedIn), QStringLiteral("ok"));
        QCOMPARE(server->requests().last().body, QByteArray("{\"user_prompt\":\"hi\",\"session_id\":\"") +
                                                     signedIn.sessionId().toUtf8() + "\",\"user_id\":\"13800000000\"}");
    }

    // Every failure before and during the body, against the scripted service.
    void failures_data() {
        QTest::addColumn<ScriptedResponse>("response");
        // When true, the state is pointed at a closed port and the scripted response goes unused.
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("console");
        QTest::newRow("500 with a body") << ScriptedResponse{500, {}, "upstream down"} << false
                                         << "[错误：请求失败 (500)]"
                                         << "API request failed: 500 - upstream down";
        // The redirect is not followed but reported like any other status than success. Its body
        // is empty, so the console line ends after the dash.
        QTest::newRow("redirect") << ScriptedResponse::redirect("http://elsewhere.example/") << false
                                  << "[错误：请求失败 (302)]"
                                  << "API request failed: 302 - ";
        ScriptedResponse slow{200, {}, content("late")};
        // 3000 ms against a limit scaled to 200 ms. The console text still names the unscaled 20
        // seconds.
        slow.delayMs = 3000;
        QTest::newRow("head too late") << slow << false << "[错误：请求超时]"
                                       << "Error sending message: TimeoutException: no answer within 20 seconds";
        QTest::newRow("refused") << ScriptedResponse{} << true << "[错误：无法连接到服务器]"
                                 << "Error sending message: ";
        ScriptedResponse dropped{200, {}, content("Partial") + content(" and more")};
        // Counts the bytes of the whole first event, JSON and blank line included, so "Partial"
        // arrives complete and nothing of the second event does.
        dropped.dropAfterBodyBytes = int(content("Partial").size());
        QTest::newRow("dropped after Partial") << dropped << false << "Partial\n[错误：连接中断或读取错误]"
                                               << "Stream error: ";
        ScriptedResponse dribbled{
            200, {}, content("Hel") + content("lo <thi") + content("nk>x</think>!") + "data: [DONE]\n"};
        dribbled.chunked = true;
        // Pieces of 7 bytes cut through JSON keys and tags alike. The body is 237 bytes, so it
        // takes 34 pieces and roughly 680 ms, well past the 200 ms limit.
        dribbled.chunkSize = 7;
        dribbled.chunkDelayMs = 20; // the body outlasts the time limit, which covers the head only
        QTest::newRow("lines cut by the network") << dribbled << false << "Hello !"
                                                  << "";
        // A success without any content ends like an answer that only contained thinking.
        QTest::newRow("empty body") << ScriptedResponse{200, {}, {}} << false << "[响应已停止]"
                                    << "Stream done.";
        // The error body is decoded strictly, and that fails before the status is reported, so the
        // answer shows the connection message and not the code 500.
        QTest::newRow("unreadable error body")
            << ScriptedResponse{500, {}, QByteArray("\xFF\xFE oops")} << false << "[错误：无法连接到服务器]"
            << "Error sending message: FormatException";
        // 8 MiB of text, of which the console may get only the beginning; the length check in
        // failures() covers this.
        QTest::newRow("endless error body")
            << ScriptedResponse{503, {}, QByteArray(8 * 1024 * 1024, 'e')} << false << "[错误：请求失败 (503)]"
            << "API request failed: 503 - eeee";
    }
    void failures() {
        QFETCH(ScriptedResponse, response);
        QFETCH(bool, refused);
        QFETCH(QString, answer);
        QFETCH(QString, console);
        HttpClient::setTimeLimitScale(0.01); // 20 s become 200 ms
        server->on(kPath, response);
        ConsoleCapture lines;
        AiChatScreenState state(
            refused ? QStringLiteral("http://127.0.0.1:%1%2").arg(TestServer::closedPort()).arg(kPath) : endpoint());
        state._sendMessage(QStringLiteral("q"));
        // Whatever went wrong, the answer must end by itself; a state stuck in waiting would
        // return the "still running" marker here.
        QCOMPARE(answerWhenEnded(state), answer);
        QVERIFY(!state.isWaiting() && !state.isStreaming());
        // The captured lines are shortened in the failure message, so a huge error body cannot
        // flood the test log.
        if (!console.isEmpty())
            QVERIFY2(lines.anyContains(console), qPrintable(lines.lines.join(" | ").left(2000)));
        for (const QString& line : lines.lines)
            QVERIFY2(line.size() < 2000, "the service's text reached the console without a limit");
        // The conversation goes on after a failure, with the same id.
        server->on(kPath, ScriptedResponse{200, {}, content("next") + "data: [DONE]\n"});
        // A refused state keeps its closed port, so only the other rows can go on to a successful
        // answer.
        if (!refused) {
            state._sendMessage(QStringLiteral("again"));
            QCOMPARE(answerWhenEnded(state), QStringLiteral("next"));
        }
    }

    // Stop while waiting and while streaming; a late answer is dropped.
    void stopping() {
        ScriptedResponse slowHead{200, {}, content("late") + "data: [DONE]\n"};
        // The answer starts 300 ms after the request, and the 500 ms wait below lasts beyond that,
        // so a late answer would have had time to overwrite the notice.
        slowHead.delayMs = 300;
        server->on(kPath, slowHead);
        AiChatScreenState state(endpoint());
        state._sendMessage(QStringLiteral("q"));
        QVERIFY(state.isWaiting());
        // Nothing has been shown yet, so stopping puts the notice in place of the answer.
        state._cancelStream();
        QCOMPARE(state.messages()->at(0).text, QStringLiteral("[响应已停止]"));
        QTest::qWait(500);
        QCOMPARE(state.messages()->at(0).text, QStringLiteral("[响应已停止]"));

        ScriptedResponse endless{200, {}, {}};
        for (int i = 0; i < 200; ++i)
            endless.body += content(QStringLiteral("w%1 ").arg(i));
        // 200 events make about 14,300 bytes; in pieces of 40 bytes every 20 ms that lasts around
        // 7 s, so the answer is still running when it is stopped.
        endless.chunked = true;
        endless.chunkSize = 40;
        endless.chunkDelayMs = 20;
        server->on(kPath, endless);
        // The same state is used again, so this also shows that a stopped answer does not block
        // the next question.
        state._sendMessage(QStringLiteral("q2"));
        // Waits for visible text, not just for the stream to begin, so that there is something for
        // the stop to keep.
        QTRY_VERIFY(state.hasVisibleContent());
        QVERIFY(state.isStreaming());
        QVERIFY(!state.messages()->showsTyping(0));
        state._cancelStream();
        const QString kept = state.messages()->at(0).text;
        QVERIFY(kept.startsWith(QStringLiteral("w0 ")));
        // Another ten or so pieces would arrive in 200 ms, enough for several more words if the
        // stream were still being read.
        QTest::qWait(200);
        QCOMPARE(state.messages()->at(0).text, kept);
        QVERIFY(state.currentAiMessageId().isEmpty());
    }

    // Leaving the page mid-answer ends the stream without touching the gone state or printing anything later.
    void leavingMidAnswer() {
        ScriptedResponse endless{200, {}, {}};
        for (int i = 0; i < 100; ++i)
            endless.body += content(QStringLiteral("w%1 ").arg(i));
        // About 7,100 bytes in pieces of 30 every 20 ms last over 4 s, so the state is destroyed
        // with most of the answer still to come.
        endless.chunked = true;
        endless.chunkSize = 30;
        endless.chunkDelayMs = 20;
        server->on(kPath, endless);
        ConsoleCapture console;
        // Held by pointer so that the test can destroy the state at a chosen moment.
        auto state = std::make_unique<AiChatScreenState>(endpoint());
        state->_sendMessage(QStringLiteral("q"));
        QTRY_VERIFY(state->isStreaming());
        state.reset();
        // Lets the event loop deliver whatever is still queued; a callback that outlived the state
        // would run or print during this time.
        QTest::qWait(300);
        QVERIFY2(console.lines.isEmpty(), qPrintable(console.lines.join(" | ")));
    }

    // Links in answers: web and mail addresses open; anything else, or a refusal, says so.
    void links_data() {
        QTest::addColumn<QString>("url");
        // The first flag is what the stub opener returns, the second whether the link is expected
        // to open. They differ when the address itself is turned down, as with "file".
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://www.mee.gov.cn/x?a=1" << true << true;
        QTest::newRow("mailto") << "mailto:help@example.com?subject=Hi" << true << true;
        QTest::newRow("javascript") << "javascript:alert(1)" << true << false;
        QTest::newRow("file") << "file:///etc/passwd" << true << false;
        QTest::newRow("relative") << "docs/guide" << true << false;
        QTest::newRow("several mail recipients") << "mailto:a@example.com,b@example.com" << true << false;
        // The one row in which the address is acceptable and the opener is asked, but says no.
        QTest::newRow("refused by the desktop") << "https://example.com" << false << false;
    }
    void links() {
        QFETCH(QString, url);
        QFETCH(bool, desktopOpens);
        QFETCH(bool, opens);
        openerSucceeds = desktopOpens;
        ConsoleCapture console;
        AiChatScreenState state(endpoint());
        QSignalSpy snack(&state, &AiChatScreenState::snackBar);
        state._launchURL(url);
        QCOMPARE(snack.size(), opens ? 0 : 1);
        if (!opens) {
            QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("无法打开链接: ") + url);
            // arg() replaces both places marked %1, so the URL is expected twice in the line.
            QVERIFY(console.contains(QStringLiteral("Could not launch %1: Could not launch %1 in any mode.").arg(url)));
        }
        // An address of a kind that may not open must be turned down before the opener is asked.
        // For "javascript" the count is 0, for "refused by the desktop" it is 1.
        QCOMPARE(opened.size(), (opens || !openerSucceeds) ? 1 : 0);
        if (opens)
            QCOMPARE(opened.first(), QUrl(url));
        state._launchURL(QString()); // a link without a target does nothing
        QCOMPARE(snack.size(), opens ? 0 : 1);
    }

    // A mail link opens with its subject and body only: no attachment or further recipient chosen by the model.
    void mailLinkFields() {
        AiChatScreenState state(endpoint());
        // Of the three fields only subject survives; attach and cc are dropped while the link
        // still opens.
        state._launchURL(
            QStringLiteral("mailto:a@example.com?attach=/home/u/.ssh/id_rsa&subject=Hi&cc=x@evil.example"));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("mailto:a@example.com?subject=Hi"))});
    }

    // Markdown from the model never loads anything and never becomes markup: raw HTML shows as text, a picture as
    // a placeholder.
    void answerMarkupIsInert_data() {
        QTest::addColumn<QString>("markdown");
        // A fragment the HTML must contain: the escaped start of the tag, or the placeholder for a
        // picture.
        QTest::addColumn<QString>("shown");
        QTest::newRow("style sheet link") << R"(<link type="text/css" href="file:///dev/zero"/> x)"
                                          << "&lt;link";
        QTest::newRow("html picture") << R"(<img src="file:///etc/passwd"/>)"
                                      << "&lt;img";
        QTest::newRow("markdown picture") << "![t](http://tracker.example/p.png)"
                                          << "[图片]";
        QTest::newRow("html block") << "<div style=\"font-size:9999px\">big</div>"
                                    << "&lt;div";
    }
    void answerMarkupIsInert() {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        const QString html = MarkdownBlockModel::renderHtml(markdown, {QStringLiteral("sans"), 15, 14, QColor()});
        QVERIFY2(html.contains(shown), qPrintable(html));
        QVERIFY2(!html.contains("<img"), qPrintable(html));
        // In the escaped source the size is followed by the closing quote; a semicolon right after
        // it would mean it had become part of a style.
        QVERIFY2(!html.contains("font-size:9999px;"), qPrintable(html)); // as text, not as a style
    }

    // Answers are drawn block by block: finished blocks are not drawn again as the answer grows.
    void markdownBlocks() {
        MarkdownBlockModel model({QStringLiteral("sans"), 15, 14, QColor(255, 255, 255, 179)});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QString text;
        const QString answer = QStringLiteral("**Bold** and `code`.\n\n- one\n- two\n\n```cpp\nint x;\n```\n\n"
                                              "See [the site](https://example.com).");
        // Once the second block has begun, the first is never drawn again.
        bool firstFinished = false, firstRedrawn = false;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                    // A change of only IsTailRole is expected when a block stops being the last
                    // one, but it comes with no new drawing. A change reported with an empty role
                    // list means all roles and counts as a redraw.
                    if (firstFinished && from.row() == 0 && !roles.contains(MarkdownBlockModel::IsTailRole))
                        firstRedrawn = true;
                });
        // Adding one character at a time passes through every unfinished state, such as "**Bol" or
        // a fence that is still open.
        for (QChar c : answer) {
            text += c;
            model.setMarkdown(text);
            // Set only after the update returns, so a redraw of the first block in the very step
            // that begins the second is still allowed.
            firstFinished = firstFinished || model.rowCount() > 1;
        }
        QVERIFY(firstFinished);
        QVERIFY(!firstRedrawn);
        // The blocks are the opening paragraph, the list as a whole, the code block and the
        // closing paragraph, at rows 0 to 3.
        QCOMPARE(model.rowCount(), 4);
        const QString first = model.data(model.index(0), MarkdownBlockModel::HtmlRole).toString();
        QVERIFY(first.contains("font-weight:700") || first.contains("font-weight:600"));
        // The inline code span: the platform's fixed-pitch family at 14 px on the code background.
        // Wine has no fixed-pitch font of Windows' own unless one is installed into it.
        if (!underWine())
            QVERIFY(QFontInfo(QFont(MarkdownBlockModel::codeFontFamily())).fixedPitch());
        // [^"]* cannot cross a quote, so the size and the background must stand in the same style
        // attribute as the font family.
        QVERIFY2(QRegularExpression("font-family:'" + QRegularExpression::escape(MarkdownBlockModel::codeFontFamily()) +
                                    "'[^\"]*font-size:14px[^\"]*background-color:rgba\\(255,255,255")
                     .match(first)
                     .hasMatch(),
                 qPrintable(first));
        QVERIFY(first.contains("line-height:140%"));
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::KindRole).toString(), QStringLiteral("code"));
        // The code comes without its fences and without the line break before the closing one.
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::CodeRole).toString(), QStringLiteral("int x;"));
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::LanguageRole).toString(), QStringLiteral("cpp"));
        QVERIFY(model.data(model.index(3), MarkdownBlockModel::HtmlRole)
                    .toString()
                    .contains("href=\"https://example.com\""));
        const int before = model.renderCount();
        // The added words extend the last paragraph, so exactly one block may be rendered and the
        // other three stay as they are.
        model.setMarkdown(text + QStringLiteral(" More."));
        QCOMPARE(model.renderCount(), before + 1);
    }

    // Reference-style links whose definitions come in a later block (as models write footnote-like sources) are
    // links in every block, also when the answer streams in; a definition draws nothing.
    void referenceLinksAcrossBlocks() {
        MarkdownBlockModel model({QStringLiteral("sans"), 15, 14, QColor(255, 255, 255, 179)});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The line inside the fence looks like a definition of [1] but is code, so it must not win
        // over the real one. [PERMIT] must match [permit] regardless of case, and its target
        // stands in angle brackets with a title behind it.
        const QString answer = QStringLiteral("See [the guide][1] and [排污许可][permit].\n\n"
                                              "```\n[1]: https://not-a-definition.example\n```\n\n"
                                              "Sources:\n\n[1]: https://example.com/guide\n"
                                              "[PERMIT]: <https://example.com/许可> \"title\"\n");
        // While the answer streams, a definition counts once its line is whole: the finished first block is drawn
        // again once per definition, not for every piece of one.
        int firstRedrawn = 0;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex&, const QList<int>& roles) {
                    // Counting starts with the third block, so redraws while the first paragraph
                    // itself is growing are left out.
                    if (from.row() == 0 && model.rowCount() > 2 && roles.contains(MarkdownBlockModel::HtmlRole))
                        ++firstRedrawn;
                });
        QString text;
        // The final line break is left off, so during the loop only the first definition's line
        // becomes whole and the second stays open.
        for (QChar c : answer.chopped(1)) {
            text += c;
            model.setMarkdown(text, false);
        }
        QVERIFY2(firstRedrawn <= 1, qPrintable(QString::number(firstRedrawn)));
        model.setMarkdown(text, true); // the last definition's line, without its line break, as the answer ends
        // One redraw for the first definition during streaming, and one now that the end of the
        // answer completes the second.
        QCOMPARE(firstRedrawn, 2);
        const QString first = model.data(model.index(0), MarkdownBlockModel::HtmlRole).toString();
        QVERIFY2(first.contains("href=\"https://example.com/guide\""), qPrintable(first));
        // The path may appear as typed or percent-encoded; both name the same target.
        QVERIFY2(first.contains("href=\"https://example.com/许可\"") ||
                     first.contains("href=\"https://example.com/%E8%AE%B8%E5%8F%AF\""),
                 qPrintable(first));
        // A leftover "[1]" would mean that the reference was not resolved and shows as text.
        QVERIFY2(!first.contains("[1]") && !first.contains("not-a-definition"), qPrintable(first));
        // The definitions themselves show nothing.
        const QString last = model.data(model.index(model.rowCount() - 1), MarkdownBlockModel::HtmlRole).toString();
        QVERIFY2(!last.contains("example.com/guide"), qPrintable(last));
    }
};

// The generated moc code has to be included after the class, because a class with Q_OBJECT defined
// in a source file is visible nowhere else.
QTEST_MAIN(TestAiChatScreen)
#include "tst_ai_chat_screen.moc"
