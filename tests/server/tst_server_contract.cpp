// The companion service over HTTP: each endpoint's success shape and refusals, access between enterprises,
// session and code rules, upload limits and file serving.
#include "demo.h"
#include "services/http_client.h"

#include "common/crypto.h"
#include "support/server_fixture.h"
#include "utils/wait_for.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

#include <fstream>
#include <future>

using namespace velmora;
using namespace velmora::test;

namespace {

// One reply in several forms. The body is filled only when the bytes hold a JSON object, so tests
// of file bytes, CSV and plain text read raw, and tests of headers go through response.
struct Answer {
    int status = 0;
    QJsonObject body;
    QByteArray raw;
    HttpResponse response;
    // Judged by the status word inside the JSON, not by the HTTP status, because many refusals
    // arrive with HTTP 200. A reply without a JSON object has no such word and counts as not ok.
    bool ok() const { return body.value("status").toString() == "ok"; }
    QString message() const { return body.value("message").toString(); }
    QJsonObject data() const { return body.value("data").toObject(); }
};

// Never fails on a reply that is not JSON: fromJson then gives a null document, whose object() is
// empty, so message() and data() come out empty and the status and raw bytes still tell what came.
Answer toAnswer(const HttpResponse& r) {
    Answer a;
    a.status = r.status;
    a.raw = r.body;
    a.body = QJsonDocument::fromJson(r.body).object();
    a.response = r;
    return a;
}

// The password signIn sends, so a user added with another one cannot be signed in through that
// helper. The "unknown phone" row of badRequests_data spells the same text out and has to follow a
// change here.
const std::string kPassword = "secret-pass-1";
// Sixteen characters in four groups, drawn from the alphabet authorizationCodes checks.
// signInShapes_data repeats it in lower case without hyphens, and passwordGuessing looks for its
// first group in the audit trail, so the three change together.
const std::string kCodeA = "ABCD-EFGH-JKLM-NPQR";
const std::string kCodeB = "BCDE-FGHJ-KLMN-PQRS";

} // namespace

// Each test talks to a server of its own, started by init and dropped by cleanup, so tests may
// move the clock, end sessions or lock accounts without touching one another. Most go over HTTP
// through the helpers below; some call the store directly to set up data, pick the caller's
// address or check rules that have no endpoint here.
class TestServerContract : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> f;
    // Signed in anew by init before each test. Tests that end this session, such as
    // accountRecovery and refreshReplacesToken, therefore leave nothing behind for the next.
    QString tokenA; // user of enterprise A
    QString tokenB; // user of enterprise B
    // Kept from init because adding a device, rotating a code and making an ingest token take the
    // enterprise's id rather than its code.
    int64_t enterpriseA = 0;

    // Sends one request and waits for its reply, so a test reads as a plain sequence of steps. An
    // empty token means no Authorization header at all, which is how the tests act as a caller who
    // is not signed in.
    Answer request(const QByteArray& verb, const QString& url, const QByteArray& body = {}, const QString& token = {}) {
        HttpHeaders headers{{"content-type", "application/json; charset=utf-8"}};
        if (!token.isEmpty())
            headers.append({"authorization", "Bearer " + token.toUtf8()});
        // The URL is parsed by QUrl, which encodes Chinese text in a query by itself and leaves
        // escapes such as %FF as they are.
        return toAnswer(velmora::waitFor(HttpClient::send(QUrl(url), verb, headers, body, std::chrono::seconds(30))));
    }
    // Builds the body from an object, so it is well-formed JSON. Tests that need a malformed body
    // call request with their own bytes.
    Answer post(const char* path, const QJsonObject& body, const QString& token = {}) {
        return request("POST", f->account(path), QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    // The query is appended as written. A value that may hold a percent sign or outer spaces has
    // to be encoded by the caller, as search does.
    Answer get(const char* path, const QString& query, const QString& token) {
        return request("GET", f->account(path) + (query.isEmpty() ? "" : "?" + query), {}, token);
    }
    // The status of the first device the caller's enterprise lists.
    QString firstDeviceStatus(const QString& token) {
        // Needs at least one listed device, since the first element is taken without a check; init
        // gives each of the two enterprises one.
        return get("/get_ai_devices.php", {}, token)
            .data()
            .value("devices")
            .toArray()[0]
            .toObject()
            .value("status")
            .toString();
    }
    // Gives an empty string when the sign-in is refused, because the missing fields read as empty.
    // A later request with that token would then go out as signed out, so init checks its two
    // tokens.
    QString signIn(const QString& who) {
        return post("/login.php", {{"phonenum", who}, {"password", QString::fromStdString(kPassword)}})
            .data()
            .value("sessionToken")
            .toString();
    }
    // Sends the form as a client would: the text fields come first and the file last, so a server
    // reading the body in order knows the category before the file's bytes arrive.
    Answer upload(const QString& token, const QByteArray& bytes, const QString& name, const QString& category,
                  const QString& folder = {}, const QString& rename = {}) {
        // Made with new and not deleted in this method: the form is handed to sendMultipart and
        // has to stay alive until the sending is over, because Qt reads the parts while it sends.
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        auto addText = [&](const char* field, const QString& value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"%1\"").arg(field));
            part.setBody(value.toUtf8());
            multipart->append(part);
        };
        addText("category", category);
        // An optional field that is empty is left out of the form altogether, so the default
        // arguments test a missing field and not an empty one.
        if (!rename.isEmpty())
            addText("rename", rename);
        if (!folder.isEmpty())
            addText("folder", folder);
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        // The same general type is sent whatever the name. The application/pdf that downloading
        // expects back therefore cannot have been copied from the upload.
        file.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
        file.setBody(bytes);
        multipart->append(file);
        // No content type is given here: for a multipart form that header must carry the boundary,
        // which belongs to the form object.
        HttpHeaders headers{{"authorization", "Bearer " + token.toUtf8()}};
        // Waits up to two minutes instead of the usual thirty seconds, as uploadRules sends more
        // than fifty megabytes through here.
        return toAnswer(velmora::waitFor(HttpClient::sendMultipart(QUrl(f->account("/upload_file.php")), headers,
                                                                   multipart, std::chrono::seconds(120))));
    }
    // Looks in one category only, so a file uploaded to another gives -1. No folder is named in
    // the query; as listing shows, such an answer also holds the files that lie in subfolders, so
    // a file filed in a folder is found too.
    int64_t fileIdNamed(const QString& token, const QString& name) {
        const QJsonArray files = get("/list_files.php", "category=环保手续", token).data().value("files").toArray();
        for (const auto& file : files)
            if (file.toObject().value("name").toString() == name)
                return file.toObject().value("id").toInteger();
        return -1;
    }

  private slots:
    // Qt Test runs this before each test function, and for a data-driven one before each row, so
    // every row starts with a fresh server and fresh failure counts.
    void init() {
        f = std::make_unique<ServerFixture>();
        enterpriseA = f->store->accounts.addEnterprise("甲企业", kCodeA).id;
        // The last argument makes the user the enterprise's holder, the account that signs in with
        // the authorization code and that recovery moves. Users added without it are plain
        // members.
        f->store->accounts.addUser(kCodeA, "13800000001", kPassword, true);
        f->store->accounts.addEnterprise("乙企业", kCodeB);
        f->store->accounts.addUser(kCodeB, "13900000002", kPassword, true);
        f->store->devices.addDevice(enterpriseA, "M1", "S1", "甲设备", "mg/L");
        // The second enterprise's id is not kept, so it is looked up from its code, which also
        // shows that the code names the enterprise.
        f->store->devices.addDevice(f->store->accounts.enterpriseByAuthCode(kCodeB), "M2", "S2", "乙设备", "dB");
        tokenA = signIn("13800000001");
        tokenB = signIn("13900000002");
        // Stops here when a sign-in failed. Otherwise each test would go on with an empty token
        // and fail later with a puzzling 401.
        QVERIFY(!tokenA.isEmpty() && !tokenB.isEmpty());
    }
    // Drops the old fixture before the next init. Without this, the assignment in init would build
    // the new fixture while the old one was still alive, and destroy the old one only afterwards.
    void cleanup() { f.reset(); }

    // Three names for one account: the holder's phone, the enterprise's code, and the same code
    // typed carelessly. The last row passes only if hyphens and letter case are ignored.
    void signInShapes_data() {
        QTest::addColumn<QString>("who");
        QTest::newRow("phone") << "13800000001";
        QTest::newRow("authorization code") << QString::fromStdString(kCodeA);
        QTest::newRow("authorization code without hyphens, lower case") << "abcdefghjklmnpqr";
    }
    void signInShapes() {
        QFETCH(QString, who);
        const Answer a = post("/login.php", {{"phonenum", who}, {"password", QString::fromStdString(kPassword)}});
        QCOMPARE(a.status, 200);
        QVERIFY(a.ok());
        QCOMPARE(a.data().value("sessionToken").toString().size(), 64);
        const QJsonObject info = a.data().value("userInfo").toObject();
        // The reply names the account's phone even when the caller signed in with the
        // authorization code.
        QCOMPARE(info.value("phonenum").toString(), QStringLiteral("13800000001"));
        QCOMPARE(info.value("enterprise").toString(), QStringLiteral("甲企业"));
        QCOMPARE(info.value("displayName").toString(), QStringLiteral("甲企业"));
        QCOMPARE(a.response.header("content-type"), QByteArray("application/json; charset=utf-8"));
    }

    // Each row is a path, a raw body and the exact refusal. Wrong password and unknown phone share
    // one message, so the answer does not tell whether a phone has an account.
    void badRequests_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << QByteArray("/login.php")
                                        << QByteArray(R"({"phonenum":"13800000001","password":"nope"})")
                                        << "账号或密码错误";
        QTest::newRow("unknown phone") << QByteArray("/login.php")
                                       << QByteArray(R"({"phonenum":"13700000000","password":"secret-pass-1"})")
                                       << "账号或密码错误";
        QTest::newRow("not json") << QByteArray("/login.php") << QByteArray("phonenum=1") << "请求格式错误";
        // Valid JSON that is not an object is refused with the same words as text that is not
        // JSON.
        QTest::newRow("array body") << QByteArray("/login.php") << QByteArray("[]") << "请求格式错误";
        QTest::newRow("missing password")
            << QByteArray("/login.php") << QByteArray(R"({"phonenum":"1"})") << "缺少参数: password";
        QTest::newRow("number phone") << QByteArray("/login.php") << QByteArray(R"({"phonenum":1,"password":"x"})")
                                      << "参数类型错误: phonenum";
        // Well-formed JSON with a phone of 70,000 digits, so only its size can be the reason for
        // the refusal. The row shows that the limit lies below that, not where exactly.
        QTest::newRow("oversize body") << QByteArray("/login.php")
                                       << QByteArray("{\"phonenum\":\"") + QByteArray(70000, '1') +
                                              "\",\"password\":\"x\"}"
                                       << "请求内容过大";
        QTest::newRow("bad phone for code")
            << QByteArray("/send_verification_code.php") << QByteArray(R"({"phonenum":"12ab"})") << "手机号格式不正确";
        // The verification code is checked before anything about the enterprise is told.
        QTest::newRow("recovery with unknown authorization code")
            << QByteArray("/find_account_update.php")
            << QByteArray(
                   R"({"authorizationCode":"NOPE","newPhone":"13700000000","code":"123456","newPassword":"abcdef"})")
            << "验证码已过期，请重新获取";
        // "abc" has three characters where six are needed. The enterprise code is unknown and no
        // verification code was sent, yet the password is what gets named, so its length is
        // checked before either of them. The row above passes that check with exactly six.
        QTest::newRow("recovery short password")
            << QByteArray("/find_account_update.php")
            << QByteArray(
                   R"({"authorizationCode":"AUTH-A","newPhone":"13700000000","code":"123456","newPassword":"abc"})")
            << "密码长度至少为6位";
    }
    // Posts the bytes as they are through request, since post could not send a body that is broken
    // JSON.
    void badRequests() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const Answer a = request("POST", f->account(path.constData()), body);
        // These endpoints report a refusal in the body and keep HTTP 200. Download, export, ingest
        // and image requests use real error statuses instead, as their tests show.
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(a.message(), message);
    }

    // A missing, unknown, revoked or expired token is refused with errorCode 401 on every authorised endpoint.
    void sessionRules() {
        const QString logoutToken = signIn("13800000001");
        // Ends one session of the account; the sign-in after it gets another token, which is left
        // to grow old.
        QVERIFY(post("/logout.php", {}, logoutToken).ok());
        const QString expiringToken = signIn("13800000001");
        // One second more than thirty days, 2,592,001 seconds, so a session of thirty days has
        // just run out. The clock is the fixture's own, so nothing has to wait.
        f->clock += 30 * 24 * 3600 + 1;
        // Signed in after the jump, so this session is new by the moved clock and has to be
        // accepted at the end.
        const QString fresh = signIn("13800000001");
        // The four ways a token can be bad: none sent, never issued, signed out, and too old. Each
        // must look the same to the caller.
        for (const QString& token : {QString(), QStringLiteral("garbage"), logoutToken, expiringToken}) {
            for (const char* path : {"/get_user_info.php", "/get_ai_devices.php"}) {
                const Answer a = get(path, {}, token);
                QCOMPARE(a.body.value("errorCode").toInt(), 401);
                QVERIFY(a.message().contains("授权已过期或无效"));
            }
            // Checked apart from the other two paths because this endpoint also needs a category;
            // with one given, the token is all that can be wrong.
            QCOMPARE(get("/list_files.php", "category=安全职卫", token).body.value("errorCode").toInt(), 401);
        }
        const Answer info = get("/get_user_info.php", {}, fresh);
        QVERIFY(info.ok());
        QCOMPARE(info.data().value("userInfo").toObject().value("phonenum").toString(), QStringLiteral("13800000001"));
    }

    // A refresh asks for the password again and swaps the session: the new token works and the one
    // named as current stops at once, so a client must store the new one before its next request.
    void refreshReplacesToken() {
        const Answer a = post(
            "/refresh_session.php",
            {{"phonenum", "13800000001"}, {"password", QString::fromStdString(kPassword)}, {"currentToken", tokenA}});
        QVERIFY(a.ok());
        const QString renewed = a.data().value("sessionToken").toString();
        QVERIFY(renewed != tokenA);
        QCOMPARE(get("/get_user_info.php", {}, tokenA).body.value("errorCode").toInt(), 401);
        QVERIFY(get("/get_user_info.php", {}, renewed).ok());
        // Another user's token named as current is left alone.
        QVERIFY(post("/refresh_session.php", {{"phonenum", "13800000001"},
                                              {"password", QString::fromStdString(kPassword)},
                                              {"currentToken", tokenB}})
                    .ok());
        // The refresh was made with the first user's password but named the second user's token.
        // It succeeded, and this line shows that it ended nobody else's session.
        QVERIFY(get("/get_user_info.php", {}, tokenB).ok());
        // A null currentToken is not answered with a type error: the refusal is about the
        // password. A client that has no token to name may send null.
        QCOMPARE(post("/refresh_session.php",
                      {{"phonenum", "13800000001"}, {"password", "wrong"}, {"currentToken", QJsonValue()}})
                     .message(),
                 QStringLiteral("账号或密码错误"));
    }

    // Walks one phone through the life of its codes. The codes come from the fixture, which keeps
    // the last one sent to each phone, and the moves of the clock stand in for the waiting.
    void verificationCodes() {
        const QJsonObject phone{{"phonenum", "13800000001"}};
        QVERIFY(post("/send_verification_code.php", phone).ok());
        const QString code = QString::fromStdString(f->sent["13800000001"]);
        QCOMPARE(code.size(), 6);
        // One request per phone per minute.
        QCOMPARE(post("/send_verification_code.php", phone).message(),
                 QStringLiteral("验证码发送过于频繁，请60秒后再试"));
        // One second past the sixty the refusal speaks of, so the next request is allowed.
        f->clock += 61;
        QVERIFY(post("/send_verification_code.php", phone).ok());
        // Read again after the second sending, because the map holds one code for each phone and
        // the new code has replaced the first.
        const QString latest = QString::fromStdString(f->sent["13800000001"]);
        // Picks a code sure to differ from the real one. Were "000000" always used, the test would
        // fail whenever that happened to be the code sent.
        const QString wrong = latest == "000000" ? "111111" : "000000";
        // Five wrong tries use the code up; the right one is then refused too.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post("/login_with_code.php", {{"phonenum", "13800000001"}, {"code", wrong}}).message(),
                     QStringLiteral("验证码错误"));
        // The code is right, but its five tries are gone, so it is refused with a message of its
        // own. The later success shows that a newly sent code starts with a fresh count.
        QCOMPARE(post("/login_with_code.php", {{"phonenum", "13800000001"}, {"code", latest}}).message(),
                 QStringLiteral("验证码错误次数过多，请重新获取"));
        // A fresh code works once, then not again; and it lapses after five minutes.
        f->clock += 61;
        QVERIFY(post("/send_verification_code.php", phone).ok());
        const QString good = QString::fromStdString(f->sent["13800000001"]);
        const Answer signedIn = post("/login_with_code.php", {{"phonenum", "13800000001"}, {"code", good}});
        QVERIFY(signedIn.ok());
        QCOMPARE(signedIn.data().value("sessionToken").toString().size(), 64);
        // A code that has been used answers like one that has lapsed, so the caller has to ask for
        // another in both cases.
        QCOMPARE(post("/login_with_code.php", {{"phonenum", "13800000001"}, {"code", good}}).message(),
                 QStringLiteral("验证码已过期，请重新获取"));
        f->clock += 61;
        QVERIFY(post("/send_verification_code.php", phone).ok());
        f->clock += 301;
        // 301 seconds after the sending, one more than five minutes. The code was never tried
        // before, so age is the only reason left for the refusal.
        QCOMPARE(post("/login_with_code.php",
                      {{"phonenum", "13800000001"}, {"code", QString::fromStdString(f->sent["13800000001"])}})
                     .message(),
                 QStringLiteral("验证码已过期，请重新获取"));
        // By now the codes sent were replaced, used up, used once or left to lapse, and
        // latestCodes still has something to list.
        QVERIFY(!f->store->accounts.latestCodes().empty());
    }

    // Asks for a code and returns it, or an empty string when the sending was refused. The same
    // phone must not have asked within the last minute, which is why callers that return to a
    // phone move the clock first.
    QString codeFor(const char* phone) {
        if (!post("/send_verification_code.php", {{"phonenum", phone}}).ok())
            return {};
        // Taken after the reply is in, not around the request: the map is filled while the request
        // is served, and holding its lock for the whole time could leave the two waiting for each
        // other.
        std::lock_guard lock(f->sentMutex);
        return QString::fromStdString(f->sent[phone]);
    }
    // Sent without a token, as recovery is for someone who cannot sign in. The default password
    // ends in a space on purpose: accountRecovery signs in with the same trailing space, which
    // shows that passwords are not trimmed.
    Answer recover(const std::string& authCode, const char* newPhone, const QString& code,
                   const char* password = "brand new ") {
        return post("/find_account_update.php", {{"authorizationCode", QString::fromStdString(authCode)},
                                                 {"newPhone", newPhone},
                                                 {"code", code},
                                                 {"newPassword", password}});
    }

    // Recovery moves the enterprise's account holder, and only that account, to the new phone; it tells the old
    // phone, ends the holder's sessions and leaves an audit record.
    void accountRecovery() {
        f->store->accounts.addUser(kCodeA, "13800000003", kPassword); // a member, not the holder
        // Signed in before the recovery, so the test can show that this session outlives it while
        // the holder's ends.
        const QString member = signIn("13800000003");
        // The verification code goes to the new phone: it proves that the caller has that phone,
        // while the authorization code names the enterprise.
        const Answer a = recover(kCodeA, "13700000009", codeFor("13700000009"));
        QVERIFY2(a.ok(), qPrintable(a.message()));
        QCOMPARE(get("/get_user_info.php", {}, tokenA).body.value("errorCode").toInt(), 401);
        QVERIFY(get("/get_user_info.php", {}, member).ok());
        // The member's phone and password are as before; only the holder's account was changed.
        QVERIFY(
            post("/login.php", {{"phonenum", "13800000003"}, {"password", QString::fromStdString(kPassword)}}).ok());
        const Answer login = post("/login.php", {{"phonenum", "13700000009"}, {"password", "brand new "}});
        QVERIFY(login.ok());
        QCOMPARE(login.data().value("userInfo").toObject().value("enterprise").toString(), QStringLiteral("甲企业"));
        // The old phone no longer names an account, so its former password opens nothing.
        QVERIFY(
            !post("/login.php", {{"phonenum", "13800000001"}, {"password", QString::fromStdString(kPassword)}}).ok());
        {
            std::lock_guard lock(f->sentMutex);
            QCOMPARE(f->notices.size(), size_t(1));
            QCOMPARE(f->notices[0].first, std::string("13800000001"));
            // The notice shows the new phone with its middle hidden: 13700000009 becomes
            // 137****0009. The old phone's owner learns of the move without being given the full
            // number.
            QVERIFY(f->notices[0].second.find("137****0009") != std::string::npos);
        }
        const auto trail = f->store->data.auditTrail();
        // The record must name the caller's address and must not hold the new password; "brand" is
        // the first word of the one recover sends.
        QVERIFY(std::any_of(trail.begin(), trail.end(), [](const server::AuditEntry& e) {
            return e.action == "recovery" && e.address == "127.0.0.1" && e.detail.find("brand") == std::string::npos;
        }));
    }

    // The takeover the old rule allowed: an enterprise code alone moved "the first user" to the caller's phone.
    void recoveryRefusals() {
        // An enterprise without a designated holder: nobody is moved.
        f->store->accounts.addEnterprise("丙企业", "CDEF-GHJK-LMNP-QRST");
        // Added without the holder flag, so this enterprise has a user but no holder. Recovery
        // must not fall back on that user.
        f->store->accounts.addUser(std::string("CDEF-GHJK-LMNP-QRST"), "13600000001", kPassword);
        // The message is the one an unknown authorization code gets, so the caller does not learn
        // that the enterprise exists but has no holder.
        QCOMPARE(recover("CDEF-GHJK-LMNP-QRST", "13700000001", codeFor("13700000001")).message(),
                 QStringLiteral("企业授权码或验证码错误"));
        QVERIFY(
            post("/login.php", {{"phonenum", "13600000001"}, {"password", QString::fromStdString(kPassword)}}).ok());

        // An unknown code with a good verification code: the same refusal, and the verification code is spent.
        f->clock += 61;
        const QString code = codeFor("13700000002");
        QCOMPARE(recover("ZZZZ-ZZZZ-ZZZZ-ZZZZ", "13700000002", code).message(),
                 QStringLiteral("企业授权码或验证码错误"));
        // The same verification code, now with a real enterprise code, counts as lapsed. The
        // failed attempt has spent it, so one code cannot be used to try several authorization
        // codes.
        QCOMPARE(recover(kCodeA, "13700000002", code).message(), QStringLiteral("验证码已过期，请重新获取"));

        // Known and unknown codes answer a wrong verification code alike.
        f->clock += 61;
        const QString fresh = codeFor("13700000003");
        const QString wrong = fresh == "000000" ? "111111" : "000000";
        // The verification code is judged first, so this pair gives the same answer for a code no
        // enterprise has and for a real one.
        QCOMPARE(recover("ZZZZ-ZZZZ-ZZZZ-ZZZZ", "13700000003", wrong).message(), QStringLiteral("验证码错误"));
        QCOMPARE(recover(kCodeA, "13700000003", wrong).message(), QStringLiteral("验证码错误"));

        // A phone that belongs to someone else stays theirs.
        f->clock += 61;
        // The caller even holds a valid code for this phone, but the phone is the second
        // enterprise's holder, and taking it would put two accounts on one number.
        QCOMPARE(recover(kCodeA, "13900000002", codeFor("13900000002")).message(),
                 QStringLiteral("该手机号已被其他账号使用"));
        QVERIFY(get("/get_user_info.php", {}, tokenB).ok());
        QVERIFY(get("/get_user_info.php", {}, tokenA).ok());
        {
            std::lock_guard lock(f->sentMutex);
            // None of the refusals above may send a notice, since no account was moved.
            QVERIFY(f->notices.empty());
        }
    }

    // Recovery attempts are limited per enterprise and per address, with a lockout that lifts later.
    void recoveryLockout() {
        // Keeps the last of seven answers. The early ones are refused for the verification code,
        // which was never sent; by the seventh the lockout must have taken over. The exact try at
        // which it begins is left open.
        QString last;
        for (int i = 0; i < 7; ++i)
            last = recover(kCodeA, "13700000004", "000000").message();
        // Compared by its beginning, so whatever the message says after it may vary.
        QVERIFY2(last.startsWith("找回账号尝试过于频繁"), qPrintable(last));
        // The enterprise stays locked from another address's point of view too: the right code is refused.
        f->clock += 61;
        QVERIFY(recover(kCodeA, "13700000004", codeFor("13700000004")).message().startsWith("找回账号尝试过于频繁"));
        // With the 61 seconds added next this makes 10,861 seconds, just over three hours. By then
        // the lockout must be gone and the phone may ask for a new code, and the same call that
        // was refused succeeds.
        f->clock += 3 * 3600;
        f->clock += 61;
        QVERIFY(recover(kCodeA, "13700000004", codeFor("13700000004")).ok());
    }

    // Sign-in: per account and per address, a few free failures, then growing locks; unknown accounts cost the
    // same and answer the same; an authorization code signs in its holder only.
    void passwordGuessing() {
        // Counts run through this whole test, so the order of its blocks matters: each one leaves
        // failures behind on the accounts and on the one address the client has, and the last
        // block needs that address to end up locked.
        const QJsonObject wrong{{"phonenum", "13800000001"}, {"password", "guess"}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(post("/login.php", wrong).message(), QStringLiteral("账号或密码错误"));
        QCOMPARE(post("/login.php", wrong).message(), QStringLiteral("账号或密码错误")); // starts a 30 s lock
        // Even the right password is refused while the lock lasts, so a guesser cannot tell a hit
        // from a miss during that time.
        const QJsonObject right{{"phonenum", "13800000001"}, {"password", QString::fromStdString(kPassword)}};
        QVERIFY(post("/login.php", right).message().startsWith("尝试次数过多"));
        // The account is locked under its other name too, and says so only as a wrong password would: a quick
        // "locked" would tell that the name belongs to an account.
        QCOMPARE(post("/login.php",
                      {{"phonenum", QString::fromStdString(kCodeA)}, {"password", QString::fromStdString(kPassword)}})
                     .message(),
                 QStringLiteral("账号或密码错误"));
        // One second past the lock of thirty seconds. The right password then works again.
        f->clock += 31;
        QVERIFY(post("/login.php", right).ok());

        // An unknown phone locks the same way, so a lock tells nothing about whether it exists.
        const QJsonObject unknown{{"phonenum", "13500000000"}, {"password", "guess"}};
        // Five free failures and a sixth that starts the lock, all answered alike, just as for the
        // real account above. The seventh try is the first to hear of the lock.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(post("/login.php", unknown).message(), QStringLiteral("账号或密码错误"));
        QVERIFY(post("/login.php", unknown).message().startsWith("尝试次数过多"));

        // A member's password with the enterprise code is not tried: the code names the holder alone.
        f->store->accounts.addUser(kCodeA, "13800000005", "member-pass");
        // The password is correct for the member, but a sign-in with the code is compared with the
        // holder's password alone, and the answer does not hint at the member.
        QCOMPARE(
            post("/login.php", {{"phonenum", QString::fromStdString(kCodeA)}, {"password", "member-pass"}}).message(),
            QStringLiteral("账号或密码错误"));

        // Twenty failures from one address lock it for every account.
        for (int i = 0; i < 20; ++i)
            post("/login.php",
                 {{"phonenum", QStringLiteral("135000001%1").arg(i, 2, 10, QChar('0'))}, {"password", "x"}});
        // This account was never guessed at and the password is right. The loop used twenty
        // different phones, from 13500000100 to 13500000119, so none of them reached a limit of
        // its own: what is locked is the address.
        QVERIFY(post("/login.php", {{"phonenum", "13900000002"}, {"password", QString::fromStdString(kPassword)}})
                    .message()
                    .startsWith("尝试次数过多"));
        const auto trail = f->store->data.auditTrail(200);
        // The lockout is recorded with the account's phone and the caller's address, so an
        // administrator can see who was locked and from where.
        QVERIFY(std::any_of(trail.begin(), trail.end(), [](const server::AuditEntry& e) {
            return e.action == "login-lockout" && e.address == "127.0.0.1" && e.account == "13800000001";
        }));
        // The trail must hold neither a tried password nor the authorization code: "guess" is the
        // password tried above, and "ABCD" is how the code begins.
        for (const auto& e : trail)
            QVERIFY(e.detail.find("guess") == std::string::npos && e.account.find("ABCD") == std::string::npos);
    }

    // Guesses sent at the same moment are counted as they arrive: no more than the free ones and the one that
    // starts the lock are checked.
    void concurrentGuessesAreCounted() {
        // Right passwords at the same moment are not mistaken for guesses: nothing locks the account.
        std::vector<std::future<bool>> rightOnes;
        // Each thread gives an address of its own, so the limit for one address plays no part. The
        // store is called directly because over HTTP the address would be the same for each of
        // them.
        for (int i = 0; i < 8; ++i)
            rightOnes.push_back(std::async(std::launch::async, [&, i] {
                // A refusal is turned into false inside the thread. Left alone, the exception
                // would be thrown again by get() and end the test before the others were counted.
                try {
                    return f->store->accounts.login("13800000001", kPassword, "198.51.100." + std::to_string(i))
                        .contains("sessionToken");
                } catch (const server::ServiceError&) {
                    return false;
                }
            }));
        int signedIn = 0;
        for (auto& r : rightOnes)
            signedIn += r.get();
        // Up to two of the eight may be turned away under the load; what must not happen is a
        // lock. The sign-in on the next line shows that there is none.
        QVERIFY(signedIn >= 6);
        QVERIFY(f->store->accounts.login("13800000001", kPassword).contains("sessionToken"));

        // Twenty-four wrong guesses from one address at once. Were a failure counted only after
        // its check had ended, many of them could slip past before the count caught up.
        std::vector<std::future<std::string>> guesses;
        for (int i = 0; i < 24; ++i)
            guesses.push_back(std::async(std::launch::async, [&] {
                try {
                    f->store->accounts.login("13800000001", "guess", "203.0.113.7");
                    return std::string("signed in");
                } catch (const server::ServiceError& e) {
                    return std::string(e.what());
                }
            }));
        int checked = 0;
        for (auto& g : guesses) {
            const std::string answer = g.get();
            // Four answers are allowed: wrong password, locked, too many tries at once, and server
            // busy. Only the first says that the password was really compared.
            QVERIFY2(answer == "账号或密码错误" || answer.rfind("尝试次数过多", 0) == 0 ||
                         answer == "尝试过于频繁，请稍后再试" || answer == "服务器繁忙，请稍后再试",
                     answer.c_str());
            // The comparison adds 1 when true, so the sum is the number of guesses that were
            // really compared.
            checked += answer == "账号或密码错误";
        }
        // Six is the five free failures and the one that starts the lock. Fewer are fine, as some
        // guesses may have been turned away as too frequent or because the server was busy.
        QVERIFY2(checked <= 6, qPrintable(QString::number(checked)));
    }

    // Authorization codes are generated strong, checked when chosen, kept only as keyed hashes, and rotatable.
    void authorizationCodes() {
        const server::NewEnterprise generated = f->store->accounts.addEnterprise("丁企业");
        QVERIFY(QRegularExpression("^([A-HJ-NP-Z2-9]{4}-){3}[A-HJ-NP-Z2-9]{4}$")
                    .match(QString::fromStdString(generated.authCode))
                    .hasMatch());
        // Each one breaks a different rule: far too short, one letter repeated, a zero that is not
        // in the alphabet, and fifteen characters where sixteen are needed.
        for (const char* weak : {"LY2024", "AAAA-AAAA-AAAA-AAAA", "ABCD-EFGH-JKLM-NPQ0", "ABCDEFGHJKLMNPQ"})
            QVERIFY_THROWS_EXCEPTION(server::ServiceError, f->store->accounts.addEnterprise("弱", weak));
        QVERIFY_THROWS_EXCEPTION(server::ServiceError, f->store->accounts.addEnterprise("重复", kCodeA));
        {
            // A second connection reads the table as it lies on disk, past whatever the store
            // would hide or convert. It closes with the block, before the code is rotated.
            server::Database raw(f->database.location());
            // Goes through the first four columns of each row. Both sides are normalised before
            // comparing, so a code kept without hyphens or in another letter case would be noticed
            // too.
            auto rows = raw.prepare("SELECT * FROM enterprises");
            while (rows.step())
                for (int column = 0; column < 4; ++column)
                    QVERIFY(server::normaliseAuthCode(rows.text(column)) != server::normaliseAuthCode(kCodeA));
        }
        // After this the old code signs nobody in, and the new one reaches the same holder with an
        // unchanged password. There is no time during which both work.
        const std::string rotated = f->store->accounts.rotateAuthCode(enterpriseA);
        QCOMPARE(post("/login.php",
                      {{"phonenum", QString::fromStdString(kCodeA)}, {"password", QString::fromStdString(kPassword)}})
                     .message(),
                 QStringLiteral("账号或密码错误"));
        QVERIFY(post("/login.php",
                     {{"phonenum", QString::fromStdString(rotated)}, {"password", QString::fromStdString(kPassword)}})
                    .ok());
    }

    // A database from before codes were hashed: its codes still name their enterprises, and are gone in the clear.
    void oldDatabaseIsMigrated() {
        if (TestDatabase::postgres())
            QSKIP("only SQLite databases predate hashed codes");
        QTemporaryDir dir;
        const std::string path = dir.filePath("old.db").toStdString();
        {
            // Builds the old layout by hand: codes in the clear, no holder, one ingest token for
            // the whole database. The block closes this connection before the store opens the
            // file.
            server::Database old(path);
            old.exec(
                "CREATE TABLE enterprises(id INTEGER PRIMARY KEY, name TEXT NOT NULL, auth_code TEXT NOT NULL UNIQUE);"
                "CREATE TABLE users(id INTEGER PRIMARY KEY, enterprise_id INTEGER NOT NULL REFERENCES enterprises(id),"
                " phone TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL);"
                "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO enterprises VALUES(7, '旧企业', 'OLD-7');"
                "INSERT INTO users VALUES(1, 7, '13800000077', 'x');"
                "INSERT INTO settings VALUES('ingest_token_hash', 'abc');");
        }
        server::Store store(path, dir.filePath("data").toStdString());
        // The upgrade happens in here; the checks that follow look at its result through the store
        // and through a connection of their own.
        store.init();
        // Asked in lower case while the old row held upper case, so the code was normalised before
        // it was hashed. The enterprise keeps its id 7, on which the rows of other tables depend.
        QCOMPARE(store.accounts.enterpriseByAuthCode("old-7"), int64_t(7));
        server::Database raw(path);
        // Counts columns by name: zero means that the column itself is gone, not just emptied.
        auto clear = raw.prepare("SELECT COUNT(*) FROM pragma_table_info('enterprises') WHERE name = 'auth_code'");
        clear.step();
        QCOMPARE(clear.integer(0), int64_t(0));
        // The token that was valid for the whole database is removed as well. Tokens now belong to
        // one enterprise, as ingestRules shows.
        auto token = raw.prepare("SELECT COUNT(*) FROM settings WHERE key = 'ingest_token_hash'");
        token.step();
        QCOMPARE(token.integer(0), int64_t(0));
        // The users have to come through the upgrade with their enterprise, since their table
        // refers to the one that was changed.
        auto user = raw.prepare("SELECT enterprise_id FROM users WHERE phone = '13800000077'");
        QVERIFY(user.step());
        QCOMPARE(user.integer(0), int64_t(7));
        // The weak old code signs in no one, even once a holder is set, until it is rotated.
        raw.exec("UPDATE users SET password_hash = '" + server::hashPassword("old-pass-1") + "'");
        // The upgrade names no holder by itself here, so one is set by phone. With that done, the
        // refusal of the old code below can only be due to the code.
        store.accounts.setHolder("13800000077");
        QVERIFY(store.accounts.login("13800000077", "old-pass-1").contains("sessionToken"));
        // The same password has just worked with the phone. The old code still finds its
        // enterprise, but it is too weak to sign anyone in; rotating it gives one that can.
        QVERIFY_THROWS_EXCEPTION(server::ServiceError, store.accounts.login("OLD-7", "old-pass-1"));
        const std::string rotated = store.accounts.rotateAuthCode(7);
        QVERIFY(store.accounts.login(rotated, "old-pass-1").contains("sessionToken"));
    }

    // Codes: one a minute per phone, and a few an hour per address whatever the phones.
    void codeSendingLimits() {
        // Ten phones, 13700000000 to 13700000009, one request each, so the limit of one a minute
        // for a phone is never met and only the address adds up.
        for (int i = 0; i < 10; ++i)
            QVERIFY(post("/send_verification_code.php",
                         {{"phonenum", QStringLiteral("1370000%1").arg(i, 4, 10, QChar('0'))}})
                        .ok());
        // The eleventh request, for a phone that has not asked before. The message differs from
        // the one for a single phone, as sixty seconds would not be enough here.
        QCOMPARE(post("/send_verification_code.php", {{"phonenum", "13711110000"}}).message(),
                 QStringLiteral("验证码发送过于频繁，请稍后再试"));
        // One second over an hour, after which the address may ask again.
        f->clock += 3601;
        QVERIFY(post("/send_verification_code.php", {{"phonenum", "13711110000"}}).ok());
    }

    void listing() {
        QVERIFY(upload(tokenA, "root file", "清单.txt", "环保手续").ok());
        QVERIFY(upload(tokenA, "eia", "报告.pdf", "环保手续", "环评").ok());
        const Answer root = get("/list_files.php", "category=环保手续", tokenA);
        QVERIFY(root.ok());
        const QJsonArray folders = root.data().value("folders").toArray();
        // The category's fixed subfolders, listed whether or not they hold files: only one of the
        // eight has a file here.
        QCOMPARE(folders.size(), 8);
        QCOMPARE(folders[0].toObject().value("name").toString(), QStringLiteral("环评"));
        QCOMPARE(folders[0].toObject().value("isFolder").toBool(), true);
        QCOMPARE(folders[0].toObject().value("fileCount").toInt(), 1);
        const QJsonArray files = root.data().value("files").toArray();
        // Both files, although one lies in a subfolder. Without a folder in the query the answer
        // covers the whole category, and each record says where its file is.
        QCOMPARE(files.size(), 2);
        QJsonObject eia;
        for (const auto& v : files)
            if (v.toObject().value("name").toString() == "报告.pdf")
                eia = v.toObject();
        QCOMPARE(eia.value("folder").toString(), QStringLiteral("环评"));
        QVERIFY(eia.value("id").isDouble());
        QCOMPARE(eia.value("size").toInt(), 3);
        QCOMPARE(eia.value("isFolder").toBool(), false);
        QVERIFY(!eia.value("formattedSize").toString().isEmpty());
        QCOMPARE(eia.value("access_password").toString().size(), 6);
        QVERIFY(root.data().value("folderHint").isString());

        // Inside a subfolder there are no further folders, and only that folder's file is listed.
        const Answer sub = get("/list_files.php", "category=环保手续&folder=环评", tokenA);
        QCOMPARE(sub.data().value("folders").toArray().size(), 0);
        QCOMPARE(sub.data().value("files").toArray().size(), 1);
        QCOMPARE(get("/list_files.php", "category=安全职卫", tokenA).data().value("folders").toArray().size(), 0);

        // A file added by another connection to the database (an admin command) shows in the next listing.
        {
            // The row has no file on disk, and the listing shows it all the same. It goes by the
            // database alone, and must not answer from anything remembered from before.
            server::Database other(f->database.location());
            other.exec("INSERT INTO files(enterprise_id, category, folder, name, size, modified_at, access_password) "
                       "SELECT enterprise_id, '环保手续', '环评', 'added.pdf', 1, 0, 'ABCDEF' FROM users LIMIT 1");
        }
        QCOMPARE(get("/list_files.php", "category=环保手续&folder=环评", tokenA).data().value("files").toArray().size(),
                 2);

        QCOMPARE(get("/list_files.php", "category=未知", tokenA).message(), QStringLiteral("未知的台账类别"));
        // A folder has to be one of the category's own names, so text that looks like a path is
        // refused as unknown.
        QCOMPARE(get("/list_files.php", "category=环保手续&folder=../etc", tokenA).message(),
                 QStringLiteral("未知的子文件夹"));
        QCOMPARE(get("/list_files.php", {}, tokenA).message(), QStringLiteral("缺少参数: category"));
    }

    void moving() {
        QVERIFY(upload(tokenA, "x", "a.pdf", "环保手续").ok());
        const int64_t id = fileIdNamed(tokenA, "a.pdf");
        QVERIFY(post("/move_file.php", {{"fileId", qint64(id)}, {"targetFolder", "排污许可"}}, tokenA).ok());
        QCOMPARE(
            get("/list_files.php", "category=环保手续&folder=排污许可", tokenA).data().value("files").toArray().size(),
            1);
        // A null target takes the file out of its folder and back to the root of its category.
        QVERIFY(post("/move_file.php", {{"fileId", qint64(id)}, {"targetFolder", QJsonValue()}}, tokenA).ok());
        QCOMPARE(
            get("/list_files.php", "category=环保手续&folder=排污许可", tokenA).data().value("files").toArray().size(),
            0);
        QCOMPARE(post("/move_file.php", {{"fileId", qint64(id)}, {"targetFolder", "废水"}}, tokenA).message(),
                 QStringLiteral("未知的子文件夹"));
        // The id is a number in quotes. It is refused for its type instead of being converted, so
        // clients have to send a real number.
        QCOMPARE(post("/move_file.php", {{"fileId", "1"}, {"targetFolder", "环评"}}, tokenA).message(),
                 QStringLiteral("参数类型错误: fileId"));
        QCOMPARE(post("/move_file.php", {{"fileId", 99999}, {"targetFolder", "环评"}}, tokenA).message(),
                 QStringLiteral("文件不存在"));
    }

    // Names found by any part: literally, without regard to case, Chinese included, newest first, in the caller's
    // enterprise only, and kept current by uploads and moves.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found"); // names, newest first
        QTest::newRow("two Chinese characters") << "应急" << QStringList{"突发环境事件应急预案.pdf"};
        QTest::newRow("one character") << "急" << QStringList{"突发环境事件应急预案.pdf"};
        // Taken as a wildcard, a percent sign would match each name uploaded; only the name that
        // really contains one may come back.
        QTest::newRow("percent is literal") << "%" << QStringList{"达标率100%_汇总.xlsx"};
        QTest::newRow("underscore is literal") << "_" << QStringList{"达标率100%_汇总.xlsx"};
        // The similar name with 1000 is there for this row. Read as a pattern, "0%_汇" means a 0,
        // anything, one character, then 汇, and "000汇" would fit. Only the name that holds these
        // four characters as written is right.
        QTest::newRow("pattern characters together") << "0%_汇" << QStringList{"达标率100%_汇总.xlsx"};
        // The older upload carries the newer time: the order is by time, not by upload.
        QTest::newRow("case folded, newest first")
            << "MONITORING-report" << QStringList{"monitoring-report-old.pdf", "Monitoring-Report.PDF"};
        // "abcd bcde.txt" holds abc, bcd and cde, which are all the three-character pieces of the
        // query, but never the five letters together. Finding the pieces is not enough; the name
        // itself must be compared.
        QTest::newRow("every piece held, not together") << "abcde" << QStringList{};
        // The piece bcd occurs twice in both the query and the name, so repeated pieces must not
        // upset the match.
        QTest::newRow("longer than three characters") << "bcd bcde" << QStringList{"abcd bcde.txt"};
        // Capital Greek letters match small ones and full-width Latin letters match ordinary ones,
        // so both the name and the query are folded to one form before comparing.
        QTest::newRow("full-width and Greek letters fold") << "ΑΒΓ ｘｙ" << QStringList{"αβγ xy.txt"};
        QTest::newRow("spaces around are trimmed") << " 　应急预案  " << QStringList{"突发环境事件应急预案.pdf"};
        // Both characters are in the name, with another between them, so this is no match.
        QTest::newRow("pieces present but apart") << "应预" << QStringList{};
        QTest::newRow("no such name") << "不存在的文件" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        const int64_t start = f->clock;
        // Each entry is a name, a folder and an age in seconds. The ages do not follow the order
        // of uploading: the fourth file has age 0 and is the newest of all.
        for (const auto& [name, folder, age] : {std::tuple{"突发环境事件应急预案.pdf", "环境应急预案", 60},
                                                {"达标率100%_汇总.xlsx", "", 50},
                                                {"达标率1000汇总.xlsx", "", 40},
                                                {"monitoring-report-old.pdf", "环评", 0},
                                                {"Monitoring-Report.PDF", "", 30},
                                                {"αβγ xy.txt", "", 20},
                                                {"abcd bcde.txt", "", 10}}) {
            // The upload is stamped with the fixture's clock, so setting it back by the age gives
            // each file its time.
            f->clock = start - age;
            QVERIFY(upload(tokenA, "x", name, "环保手续", folder).ok());
        }
        f->clock = start;
        // Read in one batch, and one candidate at a time.
        for (const int64_t batch : {int64_t(128), int64_t(1)}) {
            // The batch is how many candidates are read at a time. With 1, each match and each
            // false candidate is a step of its own, and the result must be the same as in one go.
            f->store->archive.setSearchBatch(batch);
            // Encoded here because the queries hold percent signs and outer spaces, which must
            // reach the server as typed.
            const Answer answer = get("/search_files.php", "q=" + QUrl::toPercentEncoding(query), tokenA);
            QVERIFY2(answer.ok(), qPrintable(answer.message()));
            QStringList names;
            for (const auto& file : answer.data().value("files").toArray())
                names << file.toObject().value("name").toString();
            QCOMPARE(names, found);
            // The default is true, so an answer without this field fails instead of passing as
            // complete.
            QCOMPARE(answer.data().value("truncated").toBool(true), false);
            // Another enterprise finds none of them.
            const Answer other = get("/search_files.php", "q=" + QUrl::toPercentEncoding(query), tokenB);
            QVERIFY(other.ok());
            QCOMPARE(other.data().value("files").toArray().size(), 0);
        }
    }

    void searchRecordsAndRefusals() {
        QVERIFY(upload(tokenA, "12345", "突发环境事件应急预案.pdf", "环保手续", "环境应急预案").ok());
        const QJsonObject file =
            get("/search_files.php", "q=应急", tokenA).data().value("files").toArray().first().toObject();
        QCOMPARE(file.value("category").toString(), QStringLiteral("环保手续"));
        QCOMPARE(file.value("folder").toString(), QStringLiteral("环境应急预案"));
        QCOMPARE(file.value("size").toInteger(), 5);
        QVERIFY(file.value("id").isDouble() && file.value("date").isString() && file.value("formattedSize").isString());
        QCOMPARE(file.value("access_password").toString().size(), 6);

        // A move shows at once; a file at a category's root has a null folder.
        QVERIFY(post("/move_file.php", {{"fileId", file.value("id")}, {"targetFolder", QJsonValue()}}, tokenA).ok());
        const QJsonObject moved =
            get("/search_files.php", "q=应急", tokenA).data().value("files").toArray().first().toObject();
        QVERIFY(moved.contains("folder") && moved.value("folder").isNull());

        struct Refusal {
            QString query;
            QString message;
        };
        // The refusals in turn: no query, an empty one, one that is empty after trimming two
        // spaces, one of 65 characters, and a byte that is not UTF-8.
        for (const Refusal& refusal : {Refusal{"", "缺少参数: q"}, Refusal{"q=", "搜索内容应为 1 到 64 个字符"},
                                       Refusal{"q=%20%20", "搜索内容应为 1 到 64 个字符"},
                                       Refusal{"q=" + QString(65, u'文'), "搜索内容应为 1 到 64 个字符"},
                                       Refusal{"q=%FF", "请求参数不是有效的 UTF-8 文本"}}) {
            const Answer refused = get("/search_files.php", refusal.query, tokenA);
            QVERIFY2(!refused.ok(), qPrintable(refusal.query));
            QCOMPARE(refused.message(), refusal.message);
        }
        // Exactly 64 characters are accepted. They take three bytes each, 192 in all, so the limit
        // counts characters and not bytes.
        QVERIFY(get("/search_files.php", "q=" + QString(64, u'文'), tokenA).ok());
        QCOMPARE(get("/search_files.php", "q=应急", {}).body.value("errorCode").toInt(), 401);
    }

    // A database from before the search finds its files once upgraded.
    void searchIndexIsMadeOnUpgrade() {
        QVERIFY(upload(tokenA, "x", "排污许可证副本.pdf", "环保手续", "排污许可").ok());
        server::Data& data = f->store->archive.data();
        // Takes the database back to version 3 by dropping the two search tables and the record
        // that step 4 was done. The uploaded file stays, as it would in a database that had never
        // had the search.
        data.db.exec("DROP TABLE file_name_grams; DROP TABLE file_name_gram_counts; "
                     "DELETE FROM schema_migrations WHERE version = 4");
        QCOMPARE(data.schemaVersion(), 3);
        // Runs the missing step again. It has to fill the search tables from the files already
        // there, not merely create them, or the next query would find nothing.
        data.createSchema();
        QCOMPARE(data.schemaVersion(), 4);
        const QJsonArray files = get("/search_files.php", "q=许可证", tokenA).data().value("files").toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().toObject().value("folder").toString(), QStringLiteral("排污许可"));
    }

    // At most 100 files, the newest; the answer says more were found.
    void searchIsLimited() {
        // The files are added through the store, which is quicker than a hundred uploads and needs
        // the caller that the token stands for.
        const server::Caller caller = f->store->accounts.authenticate(tokenA.toStdString());
        for (int i = 0; i < 101; ++i) {
            const std::string temp = f->store->archive.temporaryPath();
            // The unnamed stream is closed at the end of this statement, so the byte is on disk
            // before addFile takes the file.
            std::ofstream(temp) << "x";
            f->store->archive.addFile(caller, "运维记录", "", "巡检记录" + std::to_string(i) + ".txt", "", temp, 1);
        }
        for (const int64_t batch : {int64_t(128), int64_t(1)}) {
            f->store->archive.setSearchBatch(batch);
            const QJsonObject data = get("/search_files.php", "q=巡检", tokenA).data();
            const QJsonArray files = data.value("files").toArray();
            QCOMPARE(files.size(), 100);
            QCOMPARE(data.value("truncated").toBool(), true);
            // The names run from 0 to 100. The answer begins with 100 and ends with 1, so the one
            // left out of the 101 is the oldest, number 0.
            QCOMPARE(files.first().toObject().value("name").toString(), QStringLiteral("巡检记录100.txt"));
            QCOMPARE(files.last().toObject().value("name").toString(), QStringLiteral("巡检记录1.txt"));
            // A query that matches a single file is not marked as cut short, so the mark depends
            // on what was found and not on how many files there are.
            QCOMPARE(get("/search_files.php", "q=巡检记录100", tokenA).data().value("truncated").toBool(true), false);
        }
    }

    // A device's readings as CSV: the byte-order mark and header, every reading of the dates in order (streamed in
    // pieces), states worded as the app words them, and cells a spreadsheet would run written as text.
    void exportReadings() {
        const server::Caller caller = f->store->accounts.authenticate(tokenA.toStdString());
        // The name and the unit start with = and +, which a spreadsheet would take for a formula.
        // The unit comes back in each row as '+mg, where the quote makes it text.
        f->store->devices.addDevice(caller.enterpriseId, "M3", "S3", "=HYPERLINK(\"x\")", "+mg");
        // Midnight in local time; the exported times are expected in local time too, so the test
        // holds in any time zone.
        const int64_t day = QDateTime(QDate(2026, 12, 1), QTime(0, 0)).toSecsSinceEpoch();
        std::string csv;
        for (int i = 1; i <= 3; ++i) // days before: left out
            csv += "M3,S3," + std::to_string(day - i * 86400 + 1) + ",1\n";
        // The last second of 30 November, one second before the range, so an error of one at the
        // start would add a row.
        csv += "M3,S3," + std::to_string(day - 1) + ",1\n";
        // One reading a minute for 5,000 minutes, the last at 4,999 minutes, which is 11:19 on 4
        // December. The values repeat from 0.5 to 6.5 every seven rows, so a lost or repeated row
        // shows in the checks below.
        for (int i = 0; i < 5000; ++i)
            csv += "M3,S3," + std::to_string(day + i * 60) + "," + std::to_string(i % 7) + ".5\n";
        csv += "M3,S3," + std::to_string(day + 120 * 60) + ",-9,off\n"; // the same second as an earlier reading
        // Another at the last second of the first piece (2,000 rows): the next piece goes on after it.
        csv += "M3,S3," + std::to_string(day + 1998 * 60) + ",7\n";
        csv += "M3,S3," + std::to_string(day + 4 * 86400) + ",1\n"; // the day after: left out
        f->store->devices.ingestCsv(csv);

        // Both dates are included: the range runs from midnight on the first day to the end of the
        // last.
        const Answer answer =
            get("/export_device_readings.php", "machine_id=M3&sensor_id=S3&from=2026-12-01&to=2026-12-04", tokenA);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.response.header("content-type"), QByteArray("text/csv; charset=utf-8"));
        QVERIFY2(answer.response.header("content-disposition").startsWith("attachment;"),
                 answer.response.header("content-disposition").constData());
        QVERIFY(answer.response.header("content-disposition").contains("_2026-12-01_2026-12-04.csv\";"));
        QVERIFY(answer.raw.startsWith("\xEF\xBB\xBF"));
        // Skips the three bytes of the mark, which are not part of the first heading.
        const QStringList lines = QString::fromUtf8(answer.raw.mid(3)).split("\r\n");
        QCOMPARE(lines.first(), QStringLiteral("时间,数值,单位,状态"));
        QCOMPARE(lines.size(), 1 + 5002 + 1); // the header, the rows, and the empty text after the last line break
        QCOMPARE(lines.last(), QString());
        QCOMPARE(lines[1], QStringLiteral("2026-12-01 00:00:00,0.5,'+mg,"));
        // A state belongs to the second it was recorded at: both readings of that second carry it.
        QCOMPARE(lines[121], QStringLiteral("2026-12-01 02:00:00,1.5,'+mg,关闭"));
        // The second reading of that minute was far down in the CSV sent but is exported right
        // after the first, so rows are ordered by time and then by storing. The minus of a number
        // is not treated as a formula.
        QCOMPARE(lines[122], QStringLiteral("2026-12-01 02:00:00,-9.0,'+mg,关闭"));
        // Rows 2000 and 2001 share a second across the first piece's end; nothing is lost or repeated there.
        QCOMPARE(lines[2000], QStringLiteral("2026-12-02 09:18:00,3.5,'+mg,"));
        QCOMPARE(lines[2001], QStringLiteral("2026-12-02 09:18:00,7.0,'+mg,"));
        QCOMPARE(lines[2002], QStringLiteral("2026-12-02 09:19:00,4.5,'+mg,"));
        // The last row: 4,999 + 1, and 2 for the extra readings. 4999 leaves 1 when divided by 7,
        // hence 1.5.
        QCOMPARE(lines[5002], QStringLiteral("2026-12-04 11:19:00,1.5,'+mg,"));

        struct Refusal {
            QString query;
            QString message;
            QString token;
        };
        const QString device = "machine_id=M3&sensor_id=S3&";
        // In order: a missing date, a day without its zero, a day that does not exist, an end
        // before the start, too long a range, and another enterprise's device. 1 January to 3
        // April 2026 is 31 + 28 + 31 + 3 = 93 days, one too many.
        for (const Refusal& refusal : {
                 Refusal{device + "from=2026-12-01", "缺少参数: to", tokenA},
                 Refusal{device + "from=2026-12-1&to=2026-12-04", "日期格式应为 yyyy-MM-dd", tokenA},
                 Refusal{device + "from=2026-02-30&to=2026-03-04", "日期格式应为 yyyy-MM-dd", tokenA},
                 Refusal{device + "from=2026-12-05&to=2026-12-04", "开始日期不能晚于结束日期", tokenA},
                 Refusal{device + "from=2026-01-01&to=2026-04-03", "导出范围最多 92 天", tokenA},
                 Refusal{device + "from=2026-12-01&to=2026-12-04", "设备不存在", tokenB},
             }) {
            const Answer refused = get("/export_device_readings.php", refusal.query, refusal.token);
            QVERIFY2(!refused.ok(), qPrintable(refusal.query));
            QCOMPARE(refused.status, refusal.message == "设备不存在" ? 404 : 400); // never saved as the file
            QCOMPARE(refused.message(), refusal.message);
        }
        // One day less than the refused range, so 92 days are still allowed. This request also
        // counts towards the limit tested next.
        QCOMPARE(get("/export_device_readings.php", device + "from=2026-01-01&to=2026-04-02", tokenA).status, 200);
        // Ten exports a minute per account; the next is refused, and a minute later allowed again.
        int refusedAt = -1;
        // Stops at the first refusal, or after twenty tries if none comes, in which case refusedAt
        // stays -1 and the check below fails.
        for (int i = 0; i < 20 && refusedAt < 0; ++i) {
            const Answer more = get("/export_device_readings.php", device + "from=2026-12-05&to=2026-12-05", tokenA);
            if (more.status == 429) {
                QCOMPARE(more.message(), QStringLiteral("导出过于频繁，请稍后再试"));
                refusedAt = i;
            } else {
                QCOMPARE(more.status, 200);
            }
        }
        // Two exports came before the loop and its rounds 0 to 7 make ten, so round 8 is the first
        // over the limit. The five refused requests of the same account did not count, or the
        // refusal would have come sooner.
        QCOMPARE(refusedAt, 8); // the two exports above counted too
        f->clock += 61;
        QCOMPARE(get("/export_device_readings.php", device + "from=2026-12-05&to=2026-12-05", tokenA).status, 200);
        // Signed out, this endpoint answers 401 both as the HTTP status and in the body, so a
        // client that saves files and one that reads errors each notice.
        const Answer signedOut = get("/export_device_readings.php", device + "from=2026-12-01&to=2026-12-04", {});
        QCOMPARE(signedOut.status, 401);
        QCOMPARE(signedOut.body.value("errorCode").toInt(), 401);
    }

    // Nothing of enterprise A can be listed, moved, downloaded or read by enterprise B.
    void enterprisesAreSeparate() {
        QVERIFY(upload(tokenA, "private", "机密.pdf", "环保手续", "环评").ok());
        const int64_t id = fileIdNamed(tokenA, "机密.pdf");
        QCOMPARE(get("/list_files.php", "category=环保手续", tokenB).data().value("files").toArray().size(), 0);
        QCOMPARE(get("/list_files.php", "category=环保手续", tokenB)
                     .data()
                     .value("folders")
                     .toArray()[0]
                     .toObject()
                     .value("fileCount")
                     .toInt(),
                 0);
        // The file exists, but for this caller the answer is the same as for an id nobody has, so
        // it gives nothing away.
        QCOMPARE(post("/move_file.php", {{"fileId", qint64(id)}, {"targetFolder", QJsonValue()}}, tokenB).message(),
                 QStringLiteral("文件不存在"));
        // The refused move left the file where it was.
        QCOMPARE(get("/list_files.php", "category=环保手续&folder=环评", tokenA).data().value("files").toArray().size(),
                 1);
        const Answer download =
            request("GET", f->account("/download_file.php") + QStringLiteral("?id=%1&token=%2").arg(id).arg(tokenB));
        // 404 and not a refusal of access, for the same reason: the caller does not learn that the
        // id belongs to someone.
        QCOMPARE(download.status, 404);
        const QJsonArray devicesB = get("/get_ai_devices.php", {}, tokenB).data().value("devices").toArray();
        QCOMPARE(devicesB.size(), 1);
        QCOMPARE(devicesB[0].toObject().value("machine_id").toString(), QStringLiteral("M2"));
        QCOMPARE(get("/get_ai_device_details.php", "machine_id=M1&sensor_id=S1", tokenB).message(),
                 QStringLiteral("设备不存在"));
    }

    void uploadRules() {
        // Fifty times 1024 times 1024 bytes. A file of exactly this size is allowed, and the
        // one-byte-larger file below is not.
        const QByteArray exact(52'428'800, 'a');
        const Answer stored = upload(tokenA, exact, "big.bin", "环境检测报告");
        QVERIFY2(stored.ok(), qPrintable(stored.message()));
        QCOMPARE(stored.data().value("newFile").toObject().value("size").toInteger(), 52'428'800);
        QCOMPARE(f->filesIn("files"), 1);

        const Answer refused = upload(tokenA, exact + "b", "bigger.bin", "环境检测报告");
        QCOMPARE(refused.message(), QStringLiteral("文件过大，最大允许 50MB"));
        // The refused file was neither stored nor left behind: the count of stored files is still
        // the one from before, and the temporary folder is empty.
        QCOMPARE(f->filesIn("files"), 1);
        QCOMPARE(f->filesIn("tmp"), 0);

        // A new name keeps the original extension; a name with path parts keeps only its last part.
        const Answer renamed = upload(tokenA, "r", "scan.PDF", "环保手续", "环评", "批复");
        QCOMPARE(renamed.data().value("newFile").toObject().value("name").toString(), QStringLiteral("批复.PDF"));
        const Answer sneaky = upload(tokenA, "s", "../../etc/passwd.txt", "环保手续");
        QCOMPARE(sneaky.data().value("newFile").toObject().value("name").toString(), QStringLiteral("passwd.txt"));
        // Here the category is what is wrong. The file's bytes came along in the same request, so
        // the check that follows makes sure that nothing of them stays in the temporary folder.
        QCOMPARE(upload(tokenA, "x", "a.txt", "未知").message(), QStringLiteral("未知的台账类别"));
        QCOMPARE(f->filesIn("tmp"), 0);
        QCOMPARE(upload(QStringLiteral("garbage"), "x", "a.txt", "环保手续").body.value("errorCode").toInt(), 401);
    }

    // Written on a bare socket, because an HTTP client would send the body it had announced and
    // could not break off in the middle.
    void droppedUploadLeavesNothing() {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", quint16(f->port));
        QVERIFY(socket.waitForConnected());
        const QByteArray boundary = "velmoraboundary";
        const QByteArray head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\n" +
                                QByteArray("安全职卫") + "\r\n--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n";
        // Announces 1,000,000 bytes but sends little more than 200,000, so the server is still
        // waiting for the rest when the connection ends. The path is spelled out here and has to
        // follow the one the fixture serves.
        socket.write("POST /service_app_3/api/upload_file.php HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     tokenA.toUtf8() + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nContent-Length: 1000000\r\n\r\n" + head + QByteArray(200000, 'z'));
        QVERIFY(socket.waitForBytesWritten());
        // Gives the server time to take in what was sent. With the connection cut at once, it
        // might never have begun to write, and the test would prove nothing.
        QTest::qWait(200);
        socket.abort();
        // The server notices the lost connection in its own time, so the check is repeated for up
        // to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(f->filesIn("tmp"), 0, 5000);
        QCOMPARE(f->filesIn("files"), 0);
        QCOMPARE(get("/list_files.php", "category=安全职卫", tokenA).data().value("files").toArray().size(), 0);
    }

    void downloading() {
        QVERIFY(upload(tokenA, "%PDF-1.4 body", "环评报告.pdf", "环保手续").ok());
        const int64_t id = fileIdNamed(tokenA, "环评报告.pdf");
        // The token may stand in the address itself, for a link opened where no header can be set;
        // the request further down sends it as a header instead.
        const Answer byQuery =
            request("GET", f->account("/download_file.php") + QStringLiteral("?id=%1&token=%2").arg(id).arg(tokenA));
        QCOMPARE(byQuery.status, 200);
        QCOMPARE(byQuery.raw, QByteArray("%PDF-1.4 body"));
        QCOMPARE(byQuery.response.header("content-type"), QByteArray("application/pdf"));
        QCOMPARE(byQuery.response.header("content-length"), QByteArray("13"));
        // The name is sent as percent-encoded UTF-8: %E7%8E%AF are the three bytes of 环, its first
        // character.
        QVERIFY(byQuery.response.header("content-disposition").contains("filename*=UTF-8''%E7%8E%AF"));
        const Answer byHeader =
            request("GET", f->account("/download_file.php") + QStringLiteral("?id=%1").arg(id), {}, tokenA);
        QCOMPARE(byHeader.raw, QByteArray("%PDF-1.4 body"));
        QCOMPARE(request("GET", f->account("/download_file.php") + "?id=1").status, 401);
        // An id that is not a number is answered like one that does not exist.
        QCOMPARE(request("GET", f->account("/download_file.php") + "?id=abc&token=" + tokenA).status, 404);
        // Listed but gone from disk: refused up front, not a 200 that breaks off.
        QVERIFY(QFile::remove(f->dataPath("files/") + QString::number(id)));
        // The database still lists the file, so the server has to look on disk before it sends the
        // status line; after a 200 it could no longer say that the file is missing.
        const Answer missing =
            request("GET", f->account("/download_file.php") + QStringLiteral("?id=%1&token=%2").arg(id).arg(tokenA));
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.message(), QStringLiteral("文件不存在"));
    }

    void devices() {
        const int64_t now = f->clock.load();
        std::string csv = "machine_id,sensor_id,time,value,state\n";
        // Twelve readings, five minutes apart, from 3,500 down to 200 seconds ago, with the values
        // 10 to 21. They all lie within the last hour.
        for (int i = 0; i < 12; ++i)
            csv += "M1,S1," + std::to_string(now - 3500 + i * 300) + "," + std::to_string(10 + i) + ",\n";
        // An event alone: no value, just the state, two hours ago. It counts as a stored line,
        // which makes 13 with the readings, while the heading line does not count.
        csv += "M1,S1," + std::to_string(now - 7200) + ",,on\n";
        QCOMPARE(f->store->devices.ingestCsv(csv), size_t(13));
        const QJsonArray list = get("/get_ai_devices.php", {}, tokenA).data().value("devices").toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject device = list[0].toObject();
        QCOMPARE(device.value("name").toString(), QStringLiteral("甲设备"));
        QCOMPARE(device.value("status").toString(), QStringLiteral("正常"));
        // The newest reading, 10 + 11, although the line that came last in the CSV is an older
        // event without a value.
        QCOMPARE(device.value("latest_value_raw").toDouble(), 21.0);
        QVERIFY(device.value("latest_time").isString());

        const Answer details = get("/get_ai_device_details.php", "machine_id=M1&sensor_id=S1", tokenA);
        QVERIFY(details.ok());
        const QJsonObject d = details.data();
        QCOMPARE(d.value("unit_symbol").toString(), QStringLiteral("mg/L"));
        QCOMPARE(d.value("averages_1h").toArray().size(), 12);
        QVERIFY(d.value("averages_24h").toArray().size() >= 1);
        QCOMPARE(d.value("on_off_records_14d").toArray()[0].toObject().value("state").toString(), QStringLiteral("on"));

        // No reading for a quarter of an hour: offline. A last event "off": stopped.
        f->clock += 16 * 60;
        QCOMPARE(firstDeviceStatus(tokenA), QStringLiteral("离线"));
        // The reading is ten seconds old, so the device is not offline; its last event decides,
        // and that is off.
        f->store->devices.ingestCsv("M1,S1," + std::to_string(f->clock.load() - 10) + ",5,off\n");
        QCOMPARE(firstDeviceStatus(tokenA), QStringLiteral("停止"));
        QCOMPARE(get("/get_ai_device_details.php", "machine_id=M1", tokenA).message(),
                 QStringLiteral("缺少参数: machine_id, sensor_id"));

        // Readings and events in the same second: the one stored last counts, on every store.
        const std::string second = std::to_string(f->clock.load() - 5);
        // Three lines in one second: 7 on, 8 off, and 9 without a state. The latest value is 9 and
        // the last state is off, so the value and the state come from different lines.
        f->store->devices.ingestCsv("M1,S1," + second + ",7,on\nM1,S1," + second + ",8,off\nM1,S1," + second + ",9,\n");
        const QJsonObject tied = get("/get_ai_devices.php", {}, tokenA).data().value("devices").toArray()[0].toObject();
        QCOMPARE(tied.value("latest_value_raw").toDouble(), 9.0);
        QCOMPARE(tied.value("status").toString(), QStringLiteral("停止"));
        const QJsonArray records = get("/get_ai_device_details.php", "machine_id=M1&sensor_id=S1", tokenA)
                                       .data()
                                       .value("on_off_records_14d")
                                       .toArray();
        // Newest first, and within one second the one stored later comes first.
        QCOMPARE(records[0].toObject().value("state").toString(), QStringLiteral("off"));
        QCOMPARE(records[1].toObject().value("state").toString(), QStringLiteral("on"));

        // Fields that are not UTF-8 are refused alike by every store, before it sees them: readings and queries.
        try {
            f->store->devices.ingestCsv("\xFF,S1," + second + ",1,\n");
            QFAIL("readings that are not UTF-8 were taken");
        } catch (const server::ServiceError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("第 1 行: 设备编号不是有效的 UTF-8 文本"));
        }
        // Broken text in the first value, in the second, and in a parameter's name. %C3 announces
        // a two-byte character, and %28 cannot be its second byte.
        for (const char* query : {"machine_id=%FF&sensor_id=S1", "machine_id=M1&sensor_id=%C3%28", "%FF=1"}) {
            const Answer refused = get("/get_ai_device_details.php", query, tokenA);
            QVERIFY(!refused.ok());
            QCOMPARE(refused.message(), QStringLiteral("请求参数不是有效的 UTF-8 文本"));
        }
        QCOMPARE(get("/list_files.php", "category=%FE", tokenA).message(),
                 QStringLiteral("请求参数不是有效的 UTF-8 文本"));
    }

    // On demo data the feed keeps the running and the stopped devices sending, a day or a minute later; the offline
    // device stays offline.
    void demoFeed() {
        // Uses a database, clock and store of its own, as the demo data must not mix with the
        // enterprises init has added.
        QTemporaryDir dir;
        // This time is a full hour: 1,800,000,000 divided by 3,600 is 500,000. The steps further
        // down count on it, as they aim at certain minutes of the hour.
        std::atomic<int64_t> clock{1'800'000'000};
        TestDatabase database(dir.filePath("demo.db").toStdString());
        server::Store store(database.location(), dir.filePath("data").toStdString());
        store.init();
        // The store reads this clock by reference on each call. It is declared before the store
        // and so outlives it.
        store.setNow([&] { return clock.load(); });
        const server::DemoLogin login = server::fillDemo(store);
        const std::string token =
            store.accounts.login(login.phone, login.password).at("sessionToken").get<std::string>();
        // Authenticates again on each call, so the token must stay valid; the clock moves by
        // little more than two days in all, well within the thirty a session lasts.
        auto statuses = [&] {
            QStringList out;
            const auto answer = store.devices.list(store.accounts.authenticate(token));
            for (const auto& device : answer.at("devices"))
                out << QString::fromStdString(device.at("status").get<std::string>());
            return out;
        };
        const QStringList atDemo{"正常", "正常", "停止", "离线"};
        QCOMPARE(statuses(), atDemo);

        clock += 2 * 24 * 3600;
        // After two days without a reading the stopped device shows as offline too: silence counts
        // for more than the last state.
        QCOMPARE(statuses(), (QStringList{"离线", "离线", "离线", "离线"}));
        // A day of readings a minute for each of the three sending devices.
        QCOMPARE(server::feedDemoDevices(store), size_t(3 * (24 * 60 + 1)));
        // Each device got 1,441 readings, one a minute for a day with both ends counted, 4,323 in
        // all. Two days had passed, so only the last day is filled in.
        QCOMPARE(statuses(), atDemo);
        const auto caller = store.accounts.authenticate(token);
        QCOMPARE(store.devices.details(caller, "M-1001", "NOX-01").at("averages_24h").size(), size_t(24));
        QCOMPARE(store.devices.details(caller, "M-3003", "NOISE-01").at("averages_24h").size(), size_t(0));
        QCOMPARE(server::feedDemoDevices(store), size_t(0)); // nothing new yet
        clock += 60;
        QCOMPARE(server::feedDemoDevices(store), size_t(3));
        // One device stops for five minutes every hour (minutes 40 to 44), so that status alerts show in the demo.
        clock += 39 * 60;
        // The clock is now at minute 40 of the hour: 1 from the step before and 39 more. The
        // second device has just begun its stop.
        server::feedDemoDevices(store);
        QCOMPARE(statuses(), (QStringList{"正常", "停止", "停止", "离线"}));
        // Minute 45, the first after the stop, so the second device runs again.
        clock += 5 * 60;
        server::feedDemoDevices(store);
        QCOMPARE(statuses(), atDemo);
    }

    void ingestRules() {
        // A bad line rejects the whole file.
        QVERIFY_THROWS_EXCEPTION(server::ServiceError, f->store->devices.ingestCsv("M1,S1,1,2\nM9,S9,1,2\n"));
        QVERIFY_THROWS_EXCEPTION(server::ServiceError, f->store->devices.ingestCsv("M1,S1,1,abc\n"));
        // A time of too many digits is refused like any unreadable time, not a failure of the service; the refusal
        // quotes it shortened and printable.
        try {
            f->store->devices.ingestCsv("M1,S1,2057260007645057260007645,1\n");
            QFAIL("an impossible time was taken");
        } catch (const server::ServiceError& e) {
            QCOMPARE(std::string(e.what()), std::string("第 1 行: 无法识别的时间: 2057260007645057260007645"));
        }
        try {
            f->store->devices.ingestCsv("M1,S1,\xff\xfe" + std::string(100, 'x') + ",1\n");
            QFAIL("an unreadable time was taken");
        } catch (const server::ServiceError& e) {
            // The quote covers forty bytes of the field: the two that cannot be printed, each
            // written as \x and two digits, and 38 of the hundred x. The message stays short and
            // readable whatever the file held.
            QCOMPARE(std::string(e.what()), "第 1 行: 无法识别的时间: \\xff\\xfe" + std::string(38, 'x'));
        }
        QCOMPARE(firstDeviceStatus(tokenA), QStringLiteral("离线"));
        // The token stands for one enterprise and is sent in a header of its own; readings need no
        // session.
        const std::string ingestToken = f->store->devices.createIngestToken(enterpriseA);
        HttpHeaders headers{{"x-ingest-token", "wrong"}};
        const QString line = QStringLiteral("M1,S1,%1,7.5,on\n").arg(f->clock.load() - 5);
        // Sends the same CSV line with the token given, as plain text and not as JSON, so that the
        // token is all that differs between the refused and the accepted request.
        auto send = [&](const QByteArray& token) {
            return toAnswer(velmora::waitFor(HttpClient::send(QUrl(f->account("/ingest_readings.php")), "POST",
                                                              {{"x-ingest-token", token}}, line.toUtf8(),
                                                              std::chrono::seconds(10))));
        };
        QCOMPARE(send("wrong").status, 401);
        const Answer accepted = send(QByteArray::fromStdString(ingestToken));
        QVERIFY(accepted.ok());
        QCOMPARE(accepted.data().value("count").toInt(), 1);
        // A token writes its own enterprise's devices only; a refused file stores none of its lines.
        const std::string line2 = "M1,S1," + std::to_string(f->clock.load() - 4) + ",8,\nM2,S2," +
                                  std::to_string(f->clock.load() - 4) + ",9,\n";
        const Answer foreign =
            toAnswer(velmora::waitFor(HttpClient::send(QUrl(f->account("/ingest_readings.php")), "POST",
                                                       {{"x-ingest-token", QByteArray::fromStdString(ingestToken)}},
                                                       QByteArray::fromStdString(line2), std::chrono::seconds(10))));
        QCOMPARE(foreign.message(), QStringLiteral("第 2 行: 设备不存在"));
        // The first line of the refused file was valid and one second newer, with the value 8. The
        // latest value is still 7.5, so nothing of that file was stored.
        QCOMPARE(get("/get_ai_devices.php", {}, tokenA)
                     .data()
                     .value("devices")
                     .toArray()[0]
                     .toObject()
                     .value("latest_value_raw")
                     .toDouble(),
                 7.5);
    }

    void updateAndProducts() {
        const Answer version = request("GET", f->baseUrl() + "/updateinfo.php?ver=1");
        // The whole body is the number as plain text, without JSON around it, so clients can read
        // it as it is. 46 is the answer before anything has been published.
        QCOMPARE(version.raw, QByteArray("46"));
        QVERIFY(version.response.header("content-type").startsWith("text/plain"));
        // The text holds a backslash and the letter n, not a line break, and goes out exactly so.
        f->store->updates.publish(47, "新版本\\n修复问题");
        QCOMPARE(request("GET", f->baseUrl() + "/updateinfo.php?ver=1").raw, QByteArray("47"));
        QCOMPARE(request("GET", f->baseUrl() + "/updateinfotext.php?ver=1").raw, QByteArray("新版本\\n修复问题"));

        // The slashes are escaped as JSON allows, and the import has to read them as plain ones.
        f->store->catalogue.importProducts(server::json::parse(
            "[{\"id\":1,\"name\":\"泵\",\"images\":[{\"id\":1,\"url\":\"http:\\/\\/x\\/u\\/p.png\"}]}]"));
        const Answer products = request("POST", f->baseUrl() + "/harvane/product_api/get_products.php", "");
        // This endpoint answers with "success" instead of the "status" word, so ok() would be
        // false here and the body is read directly.
        QCOMPARE(products.body.value("success").toBool(), true);
        QCOMPARE(products.body.value("products").toArray()[0].toObject().value("name").toString(),
                 QStringLiteral("泵"));
        QVERIFY_THROWS_EXCEPTION(server::ServiceError,
                                 f->store->catalogue.importProducts(server::json::parse(R"({"products":5})")));
    }

    // The image's name comes from the caller, so each row other than the first must end in 404,
    // whichever way it tries to point elsewhere.
    void imageProxyServesBareNamesOnly_data() {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<int>("status");
        QTest::newRow("bare name") << "pump.png" << 200;
        QTest::newRow("missing") << "nothing.png" << 404;
        QTest::newRow("traversal") << "../velmora.db" << 404;
        // %2F is a slash once the query is decoded, so the name has to be checked after decoding.
        QTest::newRow("encoded traversal") << "..%2Fvelmora.db" << 404;
        QTest::newRow("directory part") << "sub/pump.png" << 404;
        // The test creates this file in the images folder, so the 404 comes from the rule about
        // names that start with a dot, not from a missing file.
        QTest::newRow("hidden") << ".secret" << 404;
        QTest::newRow("empty") << "" << 404;
    }
    void imageProxyServesBareNamesOnly() {
        QFETCH(QString, filename);
        QFETCH(int, status);
        // Written anew for each row, since init starts every row with a fresh fixture.
        QFile image(f->dataPath("images/pump.png"));
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("PNGDATA");
        image.close();
        QFile secret(f->dataPath("images/.secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        // Sent without a token: product images are open to anyone who knows the name. The file
        // name is appended as the row spells it, escapes included.
        const Answer a = request("GET", f->baseUrl() + "/harvane/product_api/get_image.php?filename=" + filename);
        QCOMPARE(a.status, status);
        if (status == 200) {
            QCOMPARE(a.raw, QByteArray("PNGDATA"));
            QCOMPARE(a.response.header("content-type"), QByteArray("image/png"));
        }
    }
};

// Gives the tests an event loop without a display, which is all the network classes need. The moc
// file is included below because the class with Q_OBJECT is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestServerContract)
#include "tst_server_contract.moc"
