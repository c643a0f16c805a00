// The account service client over real sockets: the answer rule, charsets, headers, bodies, time limits,
// socket failures and redirects.
#include "services/api_service.h"
#include "services/http_client.h"
#include "support/console_capture.h"
#include "support/test_server.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <qcoro/qcorotask.h>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// The ways a call can end, as the tests see them. Data means the task finished normally, whether
// or not it carried a value; the others each stand for one exception type caught in run. An
// exception of a type not caught there, such as a SocketException, escapes into Qt Test instead of
// becoming a value here.
enum class Outcome { Data, Auth, Api, Type, Timeout, Client };

// The flattened end of one call. run fills data after a normal end and message after a failure, so
// a test can compare both without its own try block. handleResponse also uses message to hold the
// JSON text of a successful result.
struct CallResult {
    Outcome outcome = Outcome::Data;
    QString message;
    QJsonValue data;
};

// Drives a service coroutine to its end through waitFor and turns a thrown exception into a
// CallResult. The handlers are tried from top to bottom and the first match wins, so their order
// matters if one exception type derives from another. The void branch is needed because a void
// task, such as logout, has no value to convert.
template <typename T> CallResult run(QCoro::Task<T>&& task) {
    CallResult result;
    try {
        if constexpr (std::is_void_v<T>) {
            velmora::waitFor(std::move(task));
        } else {
            // Whatever the task yields must convert to QJsonValue, which lets one result type
            // serve object answers and plain JSON values alike.
            result.data = QJsonValue(velmora::waitFor(std::move(task)));
        }
    } catch (const AuthException& e) {
        result = {Outcome::Auth, e.message(), {}};
    } catch (const ApiException& e) {
        result = {Outcome::Api, e.message(), {}};
    } catch (const TypeError& e) {
        result = {Outcome::Type, e.text(), {}};
    } catch (const TimeoutException& e) {
        result = {Outcome::Timeout, e.text(), {}};
    } catch (const HttpClientException& e) {
        result = {Outcome::Client, e.text(), {}};
    }
    return result;
}

// Builds a response in memory, so the answer rule can be tested without a socket. An empty content
// type leaves the header out altogether instead of adding a blank one.
HttpResponse answer(int status, const QByteArray& contentType, const QByteArray& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    if (!contentType.isEmpty())
        r.headers.append({"content-type", contentType});
    return r;
}

} // namespace

// Lets Qt Test store an Outcome in a data column and fetch it back. The macro specialises a Qt
// template, so it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Outcome)

class TestApiService : public QObject {
    Q_OBJECT

    TestServer* server = nullptr;

    // Replaces the whole current settings with the defaults plus this base address, so nothing
    // else from an earlier test survives. The tests call it before they create the ApiService that
    // is to use the address.
    void pointAt(const QString& base) {
        Settings s = Settings::defaults();
        s.accountBaseUrl = base;
        Settings::setCurrent(s);
    }

  private slots:
    // Qt Test runs this before each test function and before each of its data rows, so every row
    // starts with an empty request log and a fresh server address.
    void init() {
        server = new TestServer(this);
        pointAt(server->baseUrl());
        // timeLimits shrinks the scale and does not put it back; this line is what keeps its tiny
        // limits out of the tests that follow.
        HttpClient::setTimeLimitScale(1.0);
    }
    // Runs after each row, even when a failed check has returned early from the test. That is why
    // the answer bound lowered by oversizedAnswerIsRefused is restored here and not at the end of
    // that test.
    void cleanup() {
        // The test object is the server's parent and would otherwise keep every server alive until
        // the whole run ends.
        delete server;
        server = nullptr;
        HttpClient::setMaxAnswerBytes(HttpClient::kMaxAnswerBytes);
    }

    // The rows trace the order of decisions: HTTP 401 first, then any other status than 200, then
    // decoding and parsing, then the envelope's own status member. A row that breaks one step
    // satisfies those before it, so the expected message tells which step refused it.
    void handleResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("expected"); // the message, or the compact JSON of the data
        // Zero for data and for HTTP 401, two for the other failures. An authorization failure
        // found inside the envelope of a 200 answer still writes its two lines.
        QTest::addColumn<int>("consoleLines");

        const QByteArray utf8 = "application/json; charset=utf-8";
        QTest::newRow("ok with object") << 200 << utf8 << QByteArray(R"({"status":"ok","data":{"a":1}})")
                                        << Outcome::Data << R"({"a":1})" << 0;
        // A missing data member is not an error at this level; it becomes JSON null. Callers that
        // need an object refuse it later, as objectRequired shows.
        QTest::newRow("ok without data is null")
            << 200 << utf8 << QByteArray(R"({"status":"ok"})") << Outcome::Data << "null" << 0;
        // 204 and the 201 below are successes in HTTP terms, yet they fail here because 200 is the
        // one status accepted, even when the body says ok.
        QTest::newRow("204 empty") << 204 << utf8 << QByteArray() << Outcome::Api << "网络请求失败，状态码: 204" << 2;
        QTest::newRow("201") << 201 << utf8 << QByteArray(R"({"status":"ok"})") << Outcome::Api
                             << "网络请求失败，状态码: 201" << 2;
        QTest::newRow("500") << 500 << utf8 << QByteArray("boom") << Outcome::Api << "网络请求失败，状态码: 500" << 2;
        // The body claims success and carries data, which shows that the HTTP status is judged
        // before the envelope is read.
        QTest::newRow("401 any body") << 401 << utf8 << QByteArray(R"({"status":"ok","data":1})") << Outcome::Auth
                                      << "授权失败 (401)" << 0;
        QTest::newRow("html page") << 200 << QByteArray("text/html") << QByteArray("<html>oops</html>") << Outcome::Api
                                   << "无法解析服务器响应" << 2;
        QTest::newRow("array") << 200 << utf8 << QByteArray("[1,2]") << Outcome::Api << "服务器返回了无效的响应状态"
                               << 2;
        QTest::newRow("bare number") << 200 << utf8 << QByteArray("42") << Outcome::Api << "服务器返回了无效的响应状态"
                                     << 2;
        QTest::newRow("no status member")
            << 200 << utf8 << QByteArray(R"({"data":1})") << Outcome::Api << "服务器返回了无效的响应状态" << 2;
        QTest::newRow("status OK upper case") << 200 << utf8 << QByteArray(R"({"status":"OK","data":1})")
                                              << Outcome::Api << "服务器返回了无效的响应状态" << 2;
        QTest::newRow("error bare") << 200 << utf8 << QByteArray(R"({"status":"error"})") << Outcome::Api
                                    << "发生未知错误" << 2;
        QTest::newRow("error with message") << 200 << utf8 << QByteArray(R"({"status":"error","message":"密码错误"})")
                                            << Outcome::Api << "密码错误" << 2;
        // A numeric errorCode of 401 turns a 200 answer into an authorization failure, with a
        // default text when the envelope has no message. The next row has the same digits as a
        // string, which does not count and leaves an ordinary API error.
        QTest::newRow("error code 401 no message") << 200 << utf8 << QByteArray(R"({"status":"error","errorCode":401})")
                                                   << Outcome::Auth << "会话无效或已过期" << 2;
        QTest::newRow("error code 401 as text is not auth")
            << 200 << utf8 << QByteArray(R"({"status":"error","errorCode":"401","message":"x"})") << Outcome::Api << "x"
            << 2;
        // Here the message alone, without an errorCode, makes the outcome an authorization
        // failure, so rewording this text on one side changes how the caller sees the error.
        QTest::newRow("expired message") << 200 << utf8
                                         << QByteArray(
                                                R"({"status":"error","message":"会话授权已过期或无效，请重新登录"})")
                                         << Outcome::Auth << "会话授权已过期或无效，请重新登录" << 2;
        // A message that is a number is not turned into the text \"5\"; the type failure itself
        // becomes the text of the API error.
        QTest::newRow("message of wrong type")
            << 200 << utf8 << QByteArray(R"({"status":"error","message":5})") << Outcome::Api
            << "错误  -  \"message\" of the error envelope is not a String" << 2;
        // Charsets: UTF-8 when none is named; a named charset is honoured.
        QTest::newRow("no charset is utf-8")
            << 200 << QByteArray("application/json") << QByteArray(R"({"status":"error","message":"中文"})")
            << Outcome::Api << "中文" << 2;
        // The character is the three bytes e4 b8 ad in UTF-8, and Latin-1 gives every byte a
        // character of its own, so the message comes out as three characters. The JSON still
        // parses because its braces, quotes and names are plain ASCII.
        QTest::newRow("latin-1 named garbles") << 200 << QByteArray("application/json; charset=ISO-8859-1")
                                               << QByteArray(R"({"status":"error","message":"中"})") << Outcome::Api
                                               << QString::fromLatin1(QByteArray("\xe4\xb8\xad")) << 2;
        // The quoted charset name must not fall back to UTF-8: the two bytes c3 a9 come out as two
        // characters, not as one accented letter.
        QTest::newRow("unknown charset read as latin-1")
            << 200 << QByteArray("application/json; charset=\"windows-1252\"")
            << QByteArray(R"({"status":"error","message":"é"})") << Outcome::Api
            << QString::fromLatin1(QByteArray("\xc3\xa9")) << 2;
        // ASCII ends at byte 7f, so the bytes of the Chinese character make decoding fail. The
        // result is the parse failure message and not a garbled text.
        QTest::newRow("ascii with high bytes")
            << 200 << QByteArray("application/json; charset=us-ascii")
            << QByteArray(R"({"status":"error","message":"中"})") << Outcome::Api << "无法解析服务器响应" << 2;
        // The byte ff cannot occur in valid UTF-8. The answer is refused as a whole instead of
        // being passed on with a replacement character in its data.
        QTest::newRow("invalid utf-8") << 200 << utf8 << QByteArray("{\"status\":\"ok\",\"data\":\"\xff\"}")
                                       << Outcome::Api << "无法解析服务器响应" << 2;
    }

    void handleResponse() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(Outcome, outcome);
        QFETCH(QString, expected);
        QFETCH(int, consoleLines);

        // Must exist before the call, since the lines to be counted are written while the response
        // is being handled.
        ConsoleCapture console;
        CallResult result;
        try {
            const QJsonValue data = ApiService::_handleResponse(answer(status, contentType, body));
            result.data = data;
            // QJsonDocument takes an object or an array at its top level but no bare value, so the
            // data is wrapped in an array and the brackets are cut off again. For example
            // [{\"a\":1}] loses its first and last character and becomes {\"a\":1}, and [null]
            // becomes null.
            result.message =
                QString::fromUtf8(QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        } catch (const AuthException& e) {
            result = {Outcome::Auth, e.message(), {}};
        } catch (const ApiException& e) {
            result = {Outcome::Api, e.message(), {}};
        }
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.message, expected);
        QCOMPARE(console.lines.size(), consoleLines);
        // The two console lines have two forms. A refused HTTP status logs the status and the
        // body, for example 500 and boom, while a failure within a 200 answer logs the error text
        // and the raw body.
        if (consoleLines == 2 && status != 200) {
            QCOMPARE(console.lines[0], QStringLiteral("Unexpected HTTP Status Code: ") + QString::number(status));
            QVERIFY(console.lines[1].startsWith(QStringLiteral("Response Body: ")));
        } else if (consoleLines == 2) {
            QVERIFY(console.lines[0].startsWith(QStringLiteral("Error decoding JSON or handling response: ")));
            QVERIFY(console.lines[1].startsWith(QStringLiteral("Raw response body: ")));
        }
    }

    // The expected lists are compared as sequences, so the authorization header has to come last,
    // and passing false leaves it out even when a token is held. The multipart set has no content
    // type because Qt must write that header itself, with the boundary of the form.
    void headersInOrder() {
        const HttpHeaders expected{{"content-type", "application/json; charset=utf-8"}, {"accept", "application/json"}};
        QCOMPARE(ApiService()._getHeaders(), expected);
        QCOMPARE(ApiService(QStringLiteral("tok"))._getHeaders(false), expected);
        HttpHeaders withAuth = expected;
        withAuth.append(qMakePair(QByteArray("authorization"), QByteArray("Bearer tok")));
        QCOMPARE(ApiService(QStringLiteral("tok"))._getHeaders(), withAuth);
        QCOMPARE(ApiService(QStringLiteral("tok")).multipartHeaders(),
                 (HttpHeaders{{"accept", "application/json"}, {"authorization", "Bearer tok"}}));
    }

    // What each account endpoint sends: path, method, body in the documented order, authorization or not.
    void accountRequests() {
        // One answer serves all four endpoints, since it has both the token and the user record.
        // The two calls scripted below it get null data, which they must accept.
        const QJsonObject session{{"sessionToken", "t2"}, {"userInfo", QJsonObject{{"phonenum", "138"}}}};
        for (const char* path : {"/login.php", "/login_with_code.php", "/refresh_session.php", "/get_user_info.php"})
            server->on(QStringLiteral("/service_app_3/api") + path, ScriptedResponse::ok(session));
        for (const char* path : {"/send_verification_code.php", "/find_account_update.php"})
            server->on(QStringLiteral("/service_app_3/api") + path, ScriptedResponse::ok(QJsonValue()));

        const ApiService anonymous;
        // Login and refresh are also called on the service that holds a token, so the later check
        // for a missing authorization header proves that the token was held back and not merely
        // absent.
        const ApiService holding(QStringLiteral("held-token"));
        QCOMPARE(run(holding.login("138", "pw")).outcome, Outcome::Data);
        QCOMPARE(run(anonymous.loginWithCode("138", "123456")).outcome, Outcome::Data);
        QCOMPARE(run(anonymous.sendVerificationCode("138")).outcome, Outcome::Data);
        QCOMPARE(run(anonymous.findAccountAndUpdate("AUTH", "139", "654321", "new pw")).outcome, Outcome::Data);
        QCOMPARE(run(anonymous.refreshSession("138", "pw", std::nullopt)).outcome, Outcome::Data);
        QCOMPARE(run(holding.refreshSession("138", "pw", QStringLiteral("old"))).outcome, Outcome::Data);
        QCOMPARE(run(holding.getUserInfo()).outcome, Outcome::Data);

        // Each run waits for its answer before the next call starts, so the log is in call order
        // and an index here matches the same index in expectedBodies.
        const auto& r = server->requests();
        QCOMPARE(r.size(), 7);
        // Bodies are compared byte for byte, so member order counts. QJsonObject sorts its keys
        // and would put password before phonenum, which would fail the first entry. A missing
        // current token must be written as null, not left out, and the final entry is empty
        // because that call is a GET.
        const QByteArray expectedBodies[] = {
            R"({"phonenum":"138","password":"pw"})",
            R"({"phonenum":"138","code":"123456"})",
            R"({"phonenum":"138"})",
            R"({"authorizationCode":"AUTH","newPhone":"139","code":"654321","newPassword":"new pw"})",
            R"({"phonenum":"138","password":"pw","currentToken":null})",
            R"({"phonenum":"138","password":"pw","currentToken":"old"})",
            "",
        };
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(r[i].body, expectedBodies[i]);
            QCOMPARE(r[i].header("content-type"), QByteArray("application/json; charset=utf-8"));
            QCOMPARE(r[i].header("accept"), QByteArray("application/json"));
            QCOMPARE(r[i].method, QByteArray(i == 6 ? "GET" : "POST"));
        }
        // Sign-in, code and refresh calls never send the token; the user record call does.
        for (int i = 0; i < 6; ++i)
            QVERIFY2(r[i].header("authorization").isEmpty(), qPrintable(r[i].path));
        QCOMPARE(r[6].header("authorization"), QByteArray("Bearer held-token"));
        QCOMPARE(server->requestedPaths(),
                 (QStringList{"/service_app_3/api/login.php", "/service_app_3/api/login_with_code.php",
                              "/service_app_3/api/send_verification_code.php",
                              "/service_app_3/api/find_account_update.php", "/service_app_3/api/refresh_session.php",
                              "/service_app_3/api/refresh_session.php", "/service_app_3/api/get_user_info.php"}));
    }

    void getWithQueryParameters() {
        server->on("/service_app_3/api/list_files.php", ScriptedResponse::ok(QJsonArray{}));
        QUrlQuery query;
        query.addQueryItem("category", "环保手续");
        const CallResult result = run(ApiService("t").getJson(endpoints::listFiles, query));
        QCOMPARE(result.outcome, Outcome::Data);
        // value(0) yields an empty request if none arrived, so the test fails on the comparison
        // instead of reading past the end of the list. The value is compared fully decoded because
        // it travels percent-encoded in the address.
        QCOMPARE(server->requests().value(0).query.queryItemValue("category", QUrl::FullyDecoded),
                 QStringLiteral("环保手续"));
    }

    void objectRequired_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("text") << QByteArray("\"x\"");
    }
    void objectRequired() {
        QFETCH(QByteArray, data);
        // A null QByteArray means that the data member is left out, while the text null puts an
        // explicit JSON null there. The array row, for example, gives
        // {\"status\":\"ok\",\"data\":[]}.
        const QByteArray body =
            data.isNull() ? QByteArray(R"({"status":"ok"})") : QByteArray(R"({"status":"ok","data":)") + data + "}";
        server->on("/service_app_3/api/login.php", ScriptedResponse::json(body));
        // A wrong data type is not an ApiException: it reaches the caller as a type error.
        QCOMPARE(run(ApiService().login("a", "b")).outcome, Outcome::Type);
    }

    // The text belongs to the endpoint: the sign-in, code and account update calls also ask the
    // user to check the network, while refresh, user record and file listing give the short form.
    void socketFailures_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("login") << "login"
                               << "网络连接失败，请检查您的网络";
        QTest::newRow("loginWithCode") << "loginWithCode"
                                       << "网络连接失败，请检查您的网络";
        QTest::newRow("sendVerificationCode") << "sendVerificationCode"
                                              << "网络连接失败，请检查您的网络";
        QTest::newRow("findAccountAndUpdate") << "findAccountAndUpdate"
                                              << "网络连接失败，请检查您的网络";
        QTest::newRow("refreshSession") << "refreshSession"
                                        << "网络连接失败";
        QTest::newRow("getUserInfo") << "getUserInfo"
                                     << "网络连接失败";
        QTest::newRow("listFiles") << "listFiles"
                                   << "网络连接失败";
    }
    void socketFailures() {
        QFETCH(QString, call);
        QFETCH(QString, message);
        // Nothing listens on this port, so the connection is refused and no time limit has to run
        // out. The address must be set before the service is created below.
        pointAt(QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort()));
        const ApiService api(QStringLiteral("tok"));
        CallResult result;
        if (call == "login")
            result = run(api.login("a", "b"));
        else if (call == "loginWithCode")
            result = run(api.loginWithCode("a", "123456"));
        else if (call == "sendVerificationCode")
            result = run(api.sendVerificationCode("a"));
        else if (call == "findAccountAndUpdate")
            result = run(api.findAccountAndUpdate("a", "b", "c", "d"));
        else if (call == "refreshSession")
            result = run(api.refreshSession("a", "b", std::nullopt));
        else if (call == "getUserInfo")
            result = run(api.getUserInfo());
        else
            result = run(api.getJson(endpoints::listFiles));
        // run has no handler for SocketException, so this outcome also proves that the service has
        // turned the socket failure into an ApiException.
        QCOMPARE(result.outcome, Outcome::Api);
        QCOMPARE(result.message, message);
    }

    // An answer that arrives in chunks, some of them cutting a Chinese character in two, reads as one body.
    void chunkedAnswer() {
        auto answer =
            ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{{"enterprise", "绿源环保科技有限公司"}}}});
        answer.chunked = true;
        // These characters take three bytes each in UTF-8, and seven is not a multiple of three,
        // so successive cuts shift by one byte against the characters. The name is 30 bytes long,
        // enough for several cuts to fall within it.
        answer.chunkSize = 7;
        answer.chunkDelayMs = 5;
        server->on("/service_app_3/api/get_user_info.php", answer);
        const CallResult result = run(ApiService("t").getUserInfo());
        QCOMPARE(result.outcome, Outcome::Data);
        QCOMPARE(result.data.toObject().value("userInfo").toObject().value("enterprise").toString(),
                 QStringLiteral("绿源环保科技有限公司"));
    }

    // A connection lost before the answer, or after its head in the middle of the body, is the endpoint's
    // connection failure, never a (truncated) answer.
    void droppedConnectionIsASocketFailure_data() {
        QTest::addColumn<int>("bodyBytesSent");
        QTest::newRow("before the head") << -1;
        QTest::newRow("after the head") << 0;
        QTest::newRow("in the middle of the body") << 12;
    }
    void droppedConnectionIsASocketFailure() {
        QFETCH(int, bodyBytesSent);
        ScriptedResponse drop = ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{{"enterprise", "绿源"}}}});
        // Minus one closes the connection without any answer. Zero and above send the head first
        // and then that many body bytes, so the row with 0 ends right after the head.
        drop.drop = bodyBytesSent < 0;
        drop.dropAfterBodyBytes = bodyBytesSent;
        server->on("/service_app_3/api/get_user_info.php", drop);
        const CallResult result = run(ApiService("t").getUserInfo());
        QCOMPARE(result.outcome, Outcome::Api);
        QCOMPARE(result.message, QStringLiteral("网络连接失败"));
    }

    // An answer larger than the client keeps in memory is broken off and refused, whether its length is announced
    // or it comes in chunks; one just under the bound is read as usual.
    void oversizedAnswerIsRefused_data() {
        QTest::addColumn<int>("fillBytes");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("refused");
        QTest::newRow("announced, too large") << 200000 << false << true;
        QTest::newRow("chunked, too large") << 200000 << true << true;
        QTest::newRow("just under the bound") << 60000 << true << false;
    }
    void oversizedAnswerIsRefused() {
        QFETCH(int, fillBytes);
        QFETCH(bool, chunked);
        QFETCH(bool, refused);
        // The bound becomes 65536 bytes. A fill of 60000 plus its small envelope stays below it,
        // and 200000 is well above it.
        HttpClient::setMaxAnswerBytes(64 * 1024);
        auto big = ScriptedResponse::ok(QJsonObject{{"fill", QString(fillBytes, QLatin1Char('x'))}});
        big.chunked = chunked;
        big.chunkSize = 8192;
        server->on("/service_app_3/api/list_files.php", big);
        // The same answer is scripted for two endpoints so that both the general getJson path and
        // the account call are shown to refuse it.
        server->on("/service_app_3/api/get_user_info.php", big);
        const CallResult listing = run(ApiService("t").getJson(endpoints::listFiles));
        const CallResult account = run(ApiService("t").getUserInfo());
        if (!refused) {
            QCOMPARE(listing.outcome, Outcome::Data);
            QCOMPARE(listing.data.toObject().value("fill").toString().size(), fillBytes);
            return;
        }
        // The refusal must keep its own type and text; it must not be reported as the endpoint's
        // connection failure.
        QCOMPARE(account.outcome, Outcome::Client);
        QCOMPARE(account.message, QStringLiteral("服务器响应过大"));
        QCOMPARE(listing.outcome, Outcome::Client);
        QCOMPARE(listing.message, QStringLiteral("服务器响应过大"));
    }

    // An answer Qt breaks off after a successful head (here a compressed body that expands past Qt's own bound) is
    // no answer: never handed over cut short as if whole.
    void answerBrokenOffAfterHeadIsNoAnswer() {
        ScriptedResponse bomb;
        // qCompress puts a four-byte length before the zlib data, which is not part of the HTTP
        // coding, so it is cut off. The 16 MiB of spaces shrink to a tiny fraction on the wire and
        // grow back only when Qt decompresses them.
        bomb.body = qCompress(QByteArray(16 * 1024 * 1024, ' ')).mid(4); // a zlib stream: the "deflate" coding
        bomb.headers = {{"Content-Type", "text/plain"}, {"Content-Encoding", "deflate"}};
        server->on("/bomb", bomb);
        // The test passes through either empty handler, because both exceptions mean that no
        // answer was handed over. A normal return reaches QFAIL, which reports how many bytes were
        // taken for an answer.
        try {
            const HttpResponse got = velmora::waitFor(
                HttpClient::send(QUrl(server->baseUrl() + "/bomb"), "GET", {}, {}, std::chrono::seconds(10)));
            QFAIL(qPrintable(QStringLiteral("taken as an answer of %1 bytes").arg(got.body.size())));
        } catch (const HttpClientException&) {
        } catch (const SocketException&) {
        }
    }

    void timeLimits_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("limitSeconds");
        QTest::newRow("login 15 s") << "login" << 15;
        QTest::newRow("send code 20 s") << "sendVerificationCode" << 20;
        QTest::newRow("find account 25 s") << "findAccountAndUpdate" << 25;
        QTest::newRow("user info 10 s") << "getUserInfo" << 10;
    }
    void timeLimits() {
        QFETCH(QString, call);
        QFETCH(int, limitSeconds);
        // Limits scaled down 100 times: a reply 10% later than the limit times out, one 50% earlier does not.
        HttpClient::setTimeLimitScale(0.01);
        // One second becomes 10 ms at this scale, so the 15 s login limit is 150 ms here.
        const int limitMs = limitSeconds * 10;
        const QString paths[] = {"/service_app_3/api/login.php", "/service_app_3/api/send_verification_code.php",
                                 "/service_app_3/api/find_account_update.php", "/service_app_3/api/get_user_info.php"};
        auto late = ScriptedResponse::ok(QJsonObject{});
        // For login this gives 150 + 75 + 40 = 265 ms, against 37 ms for the early reply. The
        // fixed 40 ms widens the gap for the shortest limit, where the late reply comes after 190
        // ms against a limit of 100 ms.
        late.delayMs = limitMs + limitMs / 2 + 40;
        auto early = ScriptedResponse::ok(QJsonObject{});
        early.delayMs = limitMs / 4;
        // Every path gets both replies, so the loop need not know which call the row makes. The
        // late one must be queued first because the first invoke expects the timeout.
        for (const QString& p : paths) {
            server->enqueue(p, late);
            server->enqueue(p, early);
        }
        const ApiService api("t");
        auto invoke = [&]() -> CallResult {
            if (call == "login")
                return run(api.login("a", "b"));
            if (call == "sendVerificationCode")
                return run(api.sendVerificationCode("a"));
            if (call == "findAccountAndUpdate")
                return run(api.findAccountAndUpdate("a", "b", "c", "d"));
            return run(api.getUserInfo());
        };
        const CallResult timedOut = invoke();
        QCOMPARE(timedOut.outcome, Outcome::Timeout);
        // The text must name the nominal limit, such as 15 for login, although the scaled wait was
        // far shorter.
        QVERIFY(timedOut.message.contains(QString::number(limitSeconds)));
        // The second call gets the quick reply, which shows that the scaled limit still lets a
        // timely answer through.
        QCOMPARE(invoke().outcome, Outcome::Data);
    }

    // The endpoint is scripted to succeed, and logout would end as Data in any case, so the empty
    // request log is what proves that nothing was sent.
    void logoutSendsNothingWithoutToken() {
        server->on("/service_app_3/api/logout.php", ScriptedResponse::ok(QJsonValue()));
        ConsoleCapture console;
        QCOMPARE(run(ApiService().logout()).outcome, Outcome::Data);
        QVERIFY(server->requests().isEmpty());
        QVERIFY(console.lines.isEmpty());
    }

    // Logout must end normally whether the server answers 500 with a body that is no JSON or
    // cannot be reached at all. The first half also checks that the request really went out, as a
    // POST with the bearer token.
    void logoutSwallowsFailures() {
        server->on("/service_app_3/api/logout.php", ScriptedResponse::json("not json", 500));
        QCOMPARE(run(ApiService("secret-token-1").logout()).outcome, Outcome::Data);
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests()[0].method, QByteArray("POST"));
        QCOMPARE(server->requests()[0].header("authorization"), QByteArray("Bearer secret-token-1"));

        pointAt(QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort()));
        // Created after the first logout, so the single line counted below comes from the refused
        // connection alone.
        ConsoleCapture console;
        QCOMPARE(run(ApiService("secret-token-1").logout()).outcome, Outcome::Data);
        QCOMPARE(console.lines.size(), 1);
        QVERIFY(console.lines[0].startsWith(QStringLiteral("Error during server logout: ")));
    }

    // A redirect to another origin is not followed, so the bearer token never reaches that host.
    void redirectToAnotherHostIsRefused() {
        // A second server listening at the same time has its own port, which already makes it
        // another origin. Its path is scripted to succeed, so a followed redirect would show up
        // both as Data and in its request log.
        TestServer other;
        other.on("/steal", ScriptedResponse::ok(QJsonObject{}));
        server->on("/service_app_3/api/get_user_info.php", ScriptedResponse::redirect(other.baseUrl() + "/steal"));
        // The redirect answer itself is what the caller gets: a non-200 status.
        const CallResult info = run(ApiService("tok").getUserInfo());
        QCOMPARE(info.outcome, Outcome::Api);
        QCOMPARE(info.message, QStringLiteral("网络请求失败，状态码: 302"));
        QVERIFY(other.requests().isEmpty());
    }

    // A redirect may go to the same scheme, host and port, or from http to https on the same host.
    // The address before the redirect is the first column and the direction matters: the same pair
    // of schemes is refused in reverse.
    void redirectRule_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("followed");
        QTest::newRow("same origin") << "http://a.example:8460/x"
                                     << "http://a.example:8460/y" << true;
        QTest::newRow("upgrade to https") << "http://a.example/x"
                                          << "https://a.example/x" << true;
        // The port may change together with the step up to https, here from 8080 to 8443. With the
        // scheme unchanged, a different port is refused, as the row for another port shows.
        QTest::newRow("upgrade with a port") << "http://a.example:8080/x"
                                             << "https://a.example:8443/x" << true;
        QTest::newRow("host case") << "https://A.example/x"
                                   << "https://a.example/y" << true;
        QTest::newRow("downgrade to http") << "https://a.example/x"
                                           << "http://a.example/x" << false;
        QTest::newRow("another host") << "https://a.example/x"
                                      << "https://b.example/x" << false;
        // The target ends in the original host name, so a comparison by suffix would wrongly let
        // it pass; the hosts have to be equal.
        QTest::newRow("subdomain") << "https://a.example/x"
                                   << "https://evil.a.example/x" << false;
        QTest::newRow("another port") << "http://a.example:8460/x"
                                      << "http://a.example:9000/x" << false;
        QTest::newRow("other scheme") << "http://a.example/x"
                                      << "ftp://a.example/x" << false;
    }
    void redirectRule() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, followed);
        QCOMPARE(HttpClient::redirectAllowed(QUrl(from), QUrl(to)), followed);
    }

    // An upload follows a redirect to its own host with the whole form, and never one to another host.
    void uploadRedirects() {
        // Makes a new form for each upload, because sending reads the form's data and the second
        // upload needs a whole one. Nothing in this test deletes the returned object.
        auto form = [] {
            auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QVariant("form-data; name=\"category\""));
            part.setBody("环保手续");
            multipart->append(part);
            return multipart;
        };
        const Endpoint upload{"/upload_file.php", true, std::chrono::seconds(10), "上传失败"};
        // Status 307 requires the same method and body to be sent again. With a 302, clients
        // commonly turn a POST into a GET, and the form would be lost.
        server->on("/service_app_3/api/upload_file.php",
                   ScriptedResponse::redirect(server->baseUrl() + "/service_app_3/api/upload2.php", 307));
        server->on("/service_app_3/api/upload2.php", ScriptedResponse::ok(QJsonObject{}));
        QCOMPARE(run(ApiService("tok").postMultipart(upload, form())).outcome, Outcome::Data);
        QCOMPARE(server->requests().size(), 2);
        // The second request is the one made after the redirect, so the category text in it shows
        // that the form was sent again and not just the address followed.
        QVERIFY(server->requests()[1].body.contains("环保手续"));
        QCOMPARE(server->requests()[1].header("authorization"), QByteArray("Bearer tok"));

        TestServer other;
        other.on("/steal", ScriptedResponse::ok(QJsonObject{}));
        // Scripts the same path anew, so the next upload is directed to the other server.
        server->on("/service_app_3/api/upload_file.php", ScriptedResponse::redirect(other.baseUrl() + "/steal", 307));
        // The refused redirect fails as the client's own failure (the caller shows its text).
        QVERIFY_THROWS_EXCEPTION(HttpClientException,
                                 velmora::waitFor(ApiService("tok").postMultipart(upload, form())));
        QVERIFY(other.requests().isEmpty());
    }

    // The counterpart of the refused redirect: within one origin the call ends as if the first
    // address had answered, and the bearer token goes along to the new path. The log holds two
    // requests, the original and the followed one.
    void sameHostRedirectIsFollowed() {
        server->on("/service_app_3/api/get_user_info.php",
                   ScriptedResponse::redirect(server->baseUrl() + "/service_app_3/api/moved.php", 307));
        server->on("/service_app_3/api/moved.php", ScriptedResponse::ok(QJsonObject{{"userInfo", QJsonObject{}}}));
        QCOMPARE(run(ApiService("tok").getUserInfo()).outcome, Outcome::Data);
        QCOMPARE(server->requests().size(), 2);
        QCOMPARE(server->requests()[1].header("authorization"), QByteArray("Bearer tok"));
    }
};

// Runs the tests with a QCoreApplication, which provides the event loop for sockets and timers
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestApiService)
#include "tst_api_service.moc"
