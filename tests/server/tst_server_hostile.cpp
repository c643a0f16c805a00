// The companion service against clients that do not play by the rules: oversized and endless bodies, header
// floods, smuggled requests, idle and surplus connections, and file names built to confuse.
#include "services/http_client.h"
#include "support/raw_http.h"
#include "support/server_fixture.h"
#include "utils/wait_for.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <vector>
#include <zlib.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const std::string kPassword = "secret-pass-1";
const std::string kLogin = "/service_app_3/api/login.php";
const std::string kUpload = "/service_app_3/api/upload_file.php";

std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

} // namespace

class TestServerHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> f;
    std::string token;

    std::string exchange(const std::string& request, int quietMs = 3000) {
        RawConnection c(f->port);
        c.send(request);
        return c.receive(quietMs);
    }

  private slots:
    void init() {
        f = std::make_unique<ServerFixture>();
        f->store->accounts.addEnterprise("甲企业", "ABCD-EFGH-JKLM-NPQR");
        f->store->accounts.addUser(std::string("ABCD-EFGH-JKLM-NPQR"), "13800000001", kPassword, true);
        token = f->store->accounts.login("13800000001", kPassword).at("sessionToken").get<std::string>();
    }
    void cleanup() { f.reset(); }

    // Every body is held to its endpoint's limit, whether its length is declared or it comes in chunks. A declared
    // excess is answered before the body is read; an endless chunked body is cut off by closing the connection.
    void bodiesAreLimited_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QByteArray>("status"); // empty: closed without an answer
        const QByteArray login = QByteArray::fromStdString(kLogin);
        QTest::newRow("declared 10 MB on a JSON endpoint")
            << "POST " + login + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n"
            << false << QByteArray("200"); // the error envelope the app reads
        QTest::newRow("chunked past 64 KB on a JSON endpoint")
            << "POST " + login + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            << true << QByteArray();
        QTest::newRow("chunked to an unknown path")
            << QByteArray("POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n") << true
            << QByteArray("404");
        QTest::newRow("a body on a GET")
            << QByteArray("GET /updateinfo.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n") << false
            << QByteArray("413");
        QTest::newRow("8 MB of readings without a token")
            << QByteArray(
                   "POST /service_app_3/api/ingest_readings.php HTTP/1.1\r\nHost: x\r\nContent-Length: 8000000\r\n\r\n")
            << false << QByteArray("401");
        QTest::newRow("readings a little over 8 MB without a token")
            << QByteArray(
                   "POST /service_app_3/api/ingest_readings.php HTTP/1.1\r\nHost: x\r\nContent-Length: 8500000\r\n\r\n")
            << false << QByteArray("413"); // refused on its length, before a byte of it is read
        QTest::newRow("an upload a little over 51 MB without a session")
            << QByteArray(
                   "POST /service_app_3/api/upload_file.php HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                   "boundary=b\r\nContent-Length: 54000000\r\n\r\n")
            << false << QByteArray("413");
        QTest::newRow("chunked past 50 MB on the upload, signed in")
            << QByteArray("POST /service_app_3/api/upload_file.php HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") +
                   "TOKEN\r\nContent-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n"
            << true << QByteArray();
    }
    void bodiesAreLimited() {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        QFETCH(QByteArray, status);
        head.replace("TOKEN", QByteArray::fromStdString(token));
        RawConnection c(f->port);
        QVERIFY(c.connected());
        c.send(head.toStdString());
        auto chunk = [&](const std::string& data) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return chunked ? size + data + "\r\n" : data;
        };
        if (head.contains("upload_file"))
            c.send(chunk("--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n\r\n"));
        // Up to 60 MB, a megabyte at a time: the server must stop reading long before.
        const std::string megabyte = chunk(std::string(0x100000, 'x'));
        int sent = 0;
        while (sent < 60 && c.send(megabyte))
            ++sent;
        const std::string answer = c.receive();
        QVERIFY2(sent < 60, "the server read a 60 MB body");
        if (status.isEmpty())
            QVERIFY2(answer.empty(), statusLine(answer).c_str());
        else if (!answer.empty()) // an answer can be lost to the reset of a connection closed mid-body
            QCOMPARE(QByteArray::fromStdString(statusLine(answer)).mid(9, 3), status);
        QCOMPARE(f->filesIn("tmp"), 0);
        QCOMPARE(f->filesIn("files"), 0);
    }

    void declaredTooLargeIsAnsweredWithoutReadingIt() {
        RawConnection c(f->port);
        c.send("POST " + kLogin + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n");
        const std::string answer = c.receive();
        QVERIFY2(answer.rfind("HTTP/1.1 200 ", 0) == 0, statusLine(answer).c_str());
        QVERIFY(answer.find("请求内容过大") != std::string::npos);
        QVERIFY(c.closed());
    }

    // Framing that two parsers could read two ways is refused, and the connection closed: the request hidden in
    // the body never runs.
    void ambiguousFramingIsRefused_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::newRow("space before the colon") << QByteArray("Content-Length : 42\r\n");
        QTest::newRow("length folded onto the next line") << QByteArray("Content-Length:\r\n 42\r\n");
        QTest::newRow("length and chunked together")
            << QByteArray("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n");
        QTest::newRow("two lengths") << QByteArray("Content-Length: 42\r\nContent-Length: 0\r\n");
        QTest::newRow("unknown transfer coding") << QByteArray("Transfer-Encoding: xchunked\r\n");
        QTest::newRow("space inside a name") << QByteArray("Content Length: 42\r\n");
    }
    void ambiguousFramingIsRefused() {
        QFETCH(QByteArray, headers);
        const std::string smuggled = "GET /updateinfo.php HTTP/1.1\r\nHost: x\r\n\r\n";
        const std::string answer =
            exchange("POST " + kLogin + " HTTP/1.1\r\nHost: x\r\n" + headers.toStdString() + "\r\n" + smuggled);
        QVERIFY2(answer.find("\r\n\r\n46") == std::string::npos, "the hidden request was answered");
        QVERIFY2(answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0 || answer.rfind("HTTP/1.1 411", 0) == 0,
                 statusLine(answer).c_str());
        QVERIFY(countAnswers(answer) <= 1);
    }

    // Headers are bounded in all: a flood of small ones is refused, never answered 200.
    void headerFloodIsRefused() {
        std::string request = "GET /updateinfo.php HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 20000; ++i)
            request += "X-A" + std::to_string(i) + ": b\r\n";
        request += "\r\n";
        RawConnection c(f->port);
        c.send(request);
        const std::string answer = c.receive();
        QVERIFY2(answer.rfind("HTTP/1.1 4", 0) == 0 || answer.empty(), statusLine(answer).c_str());
        QVERIFY(answer.find("HTTP/1.1 200") == std::string::npos);
        // The server is still there for everyone else.
        QCOMPARE(statusLine(exchange("GET /updateinfo.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
                 std::string("HTTP/1.1 200 OK"));
    }

    // A refused body's unread rest is never read as the next request on the same connection.
    void refusedBodiesCannotSmuggleRequests_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("upload without a session") << false;
        QTest::newRow("upload that is not multipart") << true;
    }
    void refusedBodiesCannotSmuggleRequests() {
        QFETCH(bool, signedIn);
        const std::string smuggled = "GET /updateinfo.php HTTP/1.1\r\nHost: x\r\n\r\n";
        const std::string body = std::string(100, 'x') + smuggled;
        const std::string request = "POST " + kUpload + " HTTP/1.1\r\nHost: x\r\n" +
                                    (signedIn ? "Authorization: Bearer " + token + "\r\n" : std::string()) +
                                    "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body;
        const std::string answer = exchange(request);
        QCOMPARE(countAnswers(answer), 1);
        QVERIFY(answer.find("\r\n\r\n46") == std::string::npos);
    }

    // A well-formed request still gets its answer while hundreds of idle connections are open.
    void idleConnectionsStarveNobody() {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 200; ++i) {
            // Four clients of fifty connections each, within the per-address limit.
            const std::string source = "127.0.1." + std::to_string(1 + i % 4);
            idle.push_back(std::make_unique<RawConnection>(f->port, source.c_str()));
            QVERIFY(idle.back()->connected());
            if (i % 2)
                idle.back()->send("GET /updateinfo.php HTTP/1.1\r\nHost:"); // a request that never ends
        }
        const Answer answer = fetch("/updateinfo.php");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.raw, QByteArray("46"));
    }

    // Connections beyond the per-address limit are closed at once; an idle one is closed after the idle time.
    void connectionLimits() {
        f.reset();
        server::http::Limits limits;
        limits.connectionsPerAddress = 4;
        limits.idleSeconds = 1;
        f = std::make_unique<ServerFixture>(limits);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(std::make_unique<RawConnection>(f->port));
        QTest::qWait(100);
        RawConnection surplus(f->port);
        QVERIFY(surplus.closedWithin(1000));
        QVERIFY(held[0]->closedWithin(5000));
    }

    // File names are stored as the listing shows them: valid UTF-8, cut between characters, never a device;
    // a name that is not UTF-8 is refused and nothing is stored.
    void uploadedNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("not UTF-8") << QByteArray("bad\xff\xfe"
                                                 ".pdf")
                                   << QString();
        QTest::newRow("cut mid-character by the client") << QByteArray("报告\xe6\x8a"
                                                                       ".pdf")
                                                         << QString();
        QTest::newRow("long Chinese name") << QByteArray("环境影响评价报告").repeated(12) + ".pdf"
                                           << QString("环境影响评价报告").repeated(9).left(65) + ".pdf";
        QTest::newRow("bidirectional override") << QByteArray("invoice\xe2\x80\xae"
                                                              "fdp.exe")
                                                << "invoicefdp.exe";
        QTest::newRow("device name") << QByteArray("con.txt") << "_con.txt";
        QTest::newRow("trailing dots and spaces") << QByteArray("notes. . ") << "notes";
        QTest::newRow("only dots") << QByteArray("..") << QString();
    }
    void uploadedNames() {
        QFETCH(QByteArray, name);
        QFETCH(QString, stored);
        const std::string boundary = "velmoraboundary";
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\n环保手续\r\n--" +
                                 boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                                 name.toStdString() + "\"\r\n\r\ncontent\r\n--" + boundary + "--\r\n";
        const std::string answer =
            exchange("POST " + kUpload + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                     "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const QJsonObject envelope =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(answer.find("\r\n\r\n") + 4))).object();
        const Answer listing =
            fetch("/service_app_3/api/list_files.php?category=%E7%8E%AF%E4%BF%9D%E6%89%8B%E7%BB%AD", true);
        QJsonParseError error{};
        const QJsonArray files =
            QJsonDocument::fromJson(listing.raw, &error).object()["data"].toObject()["files"].toArray();
        QCOMPARE(error.error, QJsonParseError::NoError);
        if (stored.isEmpty()) {
            QCOMPARE(envelope["status"].toString(), QStringLiteral("error"));
            QCOMPARE(files.size(), 0);
            QCOMPARE(f->filesIn("files"), 0);
            QCOMPARE(f->filesIn("tmp"), 0);
            return;
        }
        QCOMPARE(envelope["status"].toString(), QStringLiteral("ok"));
        const QString listed = files[0].toObject()["name"].toString();
        QCOMPARE(listed, stored);
        QCOMPARE(envelope["data"].toObject()["newFile"].toObject()["name"].toString(), listed);
        QVERIFY(listed.toUtf8().size() <= 200);
    }

    // A client that accepts gzip gets the cached listing compressed; the same bytes once inflated.
    void listingsAreCompressedOnRequest() {
        const std::string path = "/service_app_3/api/list_files.php?category=%E7%8E%AF%E4%BF%9D%E6%89%8B%E7%BB%AD";
        auto ask = [&](const std::string& acceptEncoding) {
            return exchange("GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                            "\r\nConnection: close\r\n" + acceptEncoding + "\r\n");
        };
        const std::string plain = ask("");
        const std::string compressed = ask("Accept-Encoding: deflate, gzip\r\n");
        const std::string declined = ask("Accept-Encoding: gzip;q=0\r\n");
        QVERIFY(plain.find("Content-Encoding") == std::string::npos);
        QVERIFY(declined.find("Content-Encoding") == std::string::npos);
        QVERIFY(compressed.find("Content-Encoding: gzip") != std::string::npos);
        const std::string body = plain.substr(plain.find("\r\n\r\n") + 4);
        const std::string packed = compressed.substr(compressed.find("\r\n\r\n") + 4);
        QVERIFY(body.rfind("{\"status\":\"ok\"", 0) == 0);
        z_stream z{};
        QCOMPARE(inflateInit2(&z, 15 + 16), Z_OK);
        std::string inflated(body.size() + 1, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        z.avail_in = uInt(packed.size());
        z.next_out = reinterpret_cast<Bytef*>(inflated.data());
        z.avail_out = uInt(inflated.size());
        QCOMPARE(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflated.resize(z.total_out);
        inflateEnd(&z);
        QCOMPARE(inflated, body);
    }

  private:
    struct Answer {
        int status = 0;
        QByteArray raw;
    };
    Answer fetch(const char* path, bool signedIn = false) {
        HttpHeaders headers;
        if (signedIn)
            headers.append({"authorization", "Bearer " + QByteArray::fromStdString(token)});
        const HttpResponse r =
            velmora::waitFor(HttpClient::send(QUrl(f->baseUrl() + path), "GET", headers, {}, std::chrono::seconds(20)));
        return {r.status, r.body};
    }
};

QTEST_GUILESS_MAIN(TestServerHostile)
#include "tst_server_hostile.moc"
