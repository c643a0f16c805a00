// The service's parsers and limits on their own: the streaming multipart reader, renamed uploads, and the
// attempt limiter's growing locks.
#include "archive/multipart.h"
#include "archive/names.h"
#include "chat/relay.h"
#include "common/limits.h"
#include "db/shared_limits.h"
#include "http/server.h"
#include "store.h"
#include "support/pg_database.h"

#include <QtTest>

using namespace velmora::server;

namespace {

struct Parsed {
    std::vector<std::pair<std::string, std::string>> parts; // "name|filename", data
    bool ok = false;
    bool finished = false;
};

// Feeds the body in pieces of `step` bytes (0: all at once).
Parsed parse(const std::string& boundary, const std::string& body, size_t step) {
    Parsed out;
    MultipartReader reader(
        boundary,
        [&](const MultipartReader::Part& p) {
            out.parts.emplace_back(p.name + "|" + (p.hasFilename ? p.filename : "-"), "");
            return true;
        },
        [&](const char* data, size_t size) {
            out.parts.back().second.append(data, size);
            return true;
        });
    out.ok = true;
    if (step == 0)
        step = body.size();
    for (size_t at = 0; at < body.size() && out.ok; at += step)
        out.ok = reader.feed(body.data() + at, std::min(step, body.size() - at));
    out.finished = reader.finished();
    return out;
}

} // namespace

class TestServerParts : public QObject {
    Q_OBJECT

  private slots:
    // However the body is cut into pieces, the same parts and bytes come out, including data that nearly
    // matches the delimiter.
    void multipartPieces() {
        const std::string body =
            "preamble\r\n--xyz\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\n"
            "环保手续\r\n--xyz\r\ncontent-disposition: form-data; name=\"file\"; "
            "filename=\"a \\\"b\\\".pdf\"\r\nContent-Type: application/pdf\r\n\r\n"
            "line\r\n--xy not yet\r\n-\r\n--xyz\r\nContent-Disposition: form-data; name=rename\r\n\r\n"
            "\r\n--xyz--\r\nepilogue";
        for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(64)}) {
            const Parsed p = parse("xyz", body, step);
            QVERIFY2(p.ok && p.finished, qPrintable(QStringLiteral("step %1").arg(step)));
            QCOMPARE(p.parts.size(), size_t(3));
            QCOMPARE(p.parts[0].first, std::string("category|-"));
            QCOMPARE(p.parts[0].second, std::string("环保手续"));
            QCOMPARE(p.parts[1].first, std::string("file|a \"b\".pdf"));
            QCOMPARE(p.parts[1].second, std::string("line\r\n--xy not yet\r\n-"));
            QCOMPARE(p.parts[2].second, std::string());
        }
    }

    void multipartRefusals_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("finished");
        QTest::newRow("no closing delimiter")
            << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx") << true << false;
        QTest::newRow("part without disposition")
            << QByteArray("--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--") << false << false;
        QTest::newRow("disposition without a name")
            << QByteArray("--b\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nx\r\n--b--") << false << false;
        QTest::newRow("attachment, not form-data")
            << QByteArray("--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--b--") << false << false;
        QTest::newRow("unterminated quote")
            << QByteArray("--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--b--") << false << false;
        QTest::newRow("endless part headers")
            << "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nX: " + QByteArray(10000, 'y') << false << false;
        QTest::newRow("no delimiter at all") << QByteArray(10000, 'z') << false << false;
        QByteArray many;
        for (int i = 0; i < 20; ++i)
            many += "--b\r\nContent-Disposition: form-data; name=\"f" + QByteArray::number(i) + "\"\r\n\r\nv\r\n";
        QTest::newRow("too many parts") << many + "--b--" << false << false;
    }
    void multipartRefusals() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, finished);
        const Parsed p = parse("b", body.toStdString(), 3);
        QCOMPARE(p.ok, ok);
        QCOMPARE(p.finished, finished);
    }

    void boundaries_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("boundary"); // empty: none
        QTest::newRow("plain") << "multipart/form-data; boundary=abc"
                               << "abc";
        QTest::newRow("quoted, other parameter first") << "multipart/form-data; charset=utf-8; boundary=\"a b\""
                                                       << "a b";
        QTest::newRow("upper case type") << "Multipart/Form-Data; BOUNDARY=x"
                                         << "x";
        QTest::newRow("not multipart") << "application/json; boundary=abc"
                                       << "";
        QTest::newRow("no boundary") << "multipart/form-data"
                                     << "";
        QTest::newRow("boundary too long") << "multipart/form-data; boundary=" + QString(71, 'a') << "";
    }
    void boundaries() {
        QFETCH(QString, contentType);
        QFETCH(QString, boundary);
        const auto found = MultipartReader::boundaryOf(contentType.toStdString());
        QCOMPARE(QString::fromStdString(found.value_or("")), boundary);
    }

    // A rename keeps the original's extension; cuts fall between characters and keep the extension.
    void renamedUploads_data() {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("rename");
        QTest::addColumn<QString>("stored");
        QTest::newRow("rename keeps extension") << QByteArray("scan.PDF") << QByteArray("批复") << "批复.PDF";
        QTest::newRow("rename with path parts") << QByteArray("a.txt") << QByteArray("../../x") << "x.txt";
        QTest::newRow("blank rename keeps the name") << QByteArray("a.txt") << QByteArray(" . ") << "a.txt";
        QTest::newRow("device name with spaces") << QByteArray("LPT1 .log") << QByteArray() << "_LPT1.log";
        QTest::newRow("not a device") << QByteArray("COM10.txt") << QByteArray() << "COM10.txt";
        QTest::newRow("COM0") << QByteArray("COM0.pdf") << QByteArray() << "_COM0.pdf";
        QTest::newRow("superscript digit") << QByteArray("lpt\xc2\xb3") << QByteArray() << "_lpt³";
        QTest::newRow("console input") << QByteArray("CONIN$") << QByteArray() << "_CONIN$";
        QTest::newRow("device with a colon") << QByteArray("con:") << QByteArray() << "_con:";
        QTest::newRow("a long device name still fits") // found by fuzzing: the mark made it 201 bytes
            << QByteArray("CON.") + QByteArray(300, ';') << QByteArray() << "_CON." + QString(195, u';');
        QTest::newRow("long extension is part of the name")
            << QByteArray("x.") + QByteArray(300, 'e') << QByteArray() << "x." + QString(198, 'e');
    }
    void renamedUploads() {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, rename);
        QFETCH(QString, stored);
        QCOMPARE(QString::fromStdString(storedFileName(original.toStdString(), rename.toStdString())), stored);
    }

    void invalidUtf8IsRefused() {
        for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"})
            QVERIFY_THROWS_EXCEPTION(ServiceError, storedFileName(bad, ""));
        QVERIFY(isValidUtf8("环保 ✓ 𝄞"));
    }

    // Whatever a client sends, its log line stays one line.
    void logLinesStayLines() {
        QCOMPARE(http::printable("1380\n0000 ok\x7f"), std::string("1380\\x0a0000 ok\\x7f"));
        QCOMPARE(http::printable("环保 ✓"), std::string("环保 ✓"));
        // Bytes that are not UTF-8 (an overlong slash, a cut character, a surrogate) are escaped too.
        QCOMPARE(http::printable("a\xc0\xaf"
                                 "b\xe7\x8e"),
                 std::string("a\\xc0\\xafb\\xe7\\x8e"));
        QCOMPARE(http::printable("\xed\xa0\x80"), std::string("\\xed\\xa0\\x80"));
    }

    // Free failures, then locks that double up to the cap; success or a quiet spell forgets them. The same rules
    // hold with the counts in this process's memory and in the service's database.
    void attemptLimiter_data() {
        QTest::addColumn<bool>("inDatabase");
        QTest::newRow("in memory") << false;
        QTest::newRow("in the database") << true;
    }
    void attemptLimiter() {
        QFETCH(bool, inDatabase);
        QTemporaryDir dir;
        velmora::test::TestDatabase database(dir.filePath("limits.db").toStdString());
        Data data(database.location(), dir.path().toStdString());
        data.createSchema();
        auto limiterWith = [&](AttemptLimiter::Rule rule, const char* scope) {
            return inDatabase ? AttemptLimiter(rule, sharedAttempts(data, scope)) : AttemptLimiter(rule);
        };
        AttemptLimiter limiter = limiterWith({3, 10, 60, 600}, "k");
        int64_t now = 1000;
        std::vector<int64_t> locks;
        for (int i = 0; i < 7; ++i)
            locks.push_back(limiter.fail("k", now));
        QCOMPARE(locks, (std::vector<int64_t>{0, 0, 0, 10, 20, 40, 60}));
        QCOMPARE(limiter.retryAfter("k", now), int64_t(60));
        QCOMPARE(limiter.retryAfter("other", now), int64_t(0));
        QCOMPARE(limiter.retryAfter("k", now + 61), int64_t(0));
        QCOMPARE(limiter.fail("k", now + 100), int64_t(60));      // still remembered
        QCOMPARE(limiter.fail("k", now + 100 + 601), int64_t(0)); // forgotten after a quiet spell
        limiter.fail("k", now);
        limiter.succeed("k");
        QCOMPARE(limiter.retryAfter("k", now), int64_t(0));

        // Attempts under way count against the failures left: with two free, three may be under way at once (the
        // third failure starts the lock), a fourth is turned away uncounted; a success forgets the failures.
        AttemptLimiter admitted = limiterWith({2, 10, 60, 600}, "a");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(admitted.admit("a", now), int64_t(0));
        QCOMPARE(admitted.admit("a", now), int64_t(-1));
        admitted.release("a");
        QCOMPARE(admitted.admit("a", now), int64_t(0));
        QCOMPARE(admitted.fail("a", now), int64_t(0));
        QCOMPARE(admitted.fail("a", now), int64_t(0));
        QCOMPARE(admitted.fail("a", now), int64_t(10));
        QCOMPARE(admitted.admit("a", now), int64_t(10));
        QCOMPARE(admitted.admit("a", now + 10), int64_t(0)); // the lock over: one attempt at a time
        QCOMPARE(admitted.admit("a", now + 10), int64_t(-1));
        admitted.succeed("a");
        QCOMPARE(admitted.admit("a", now), int64_t(0));
        {
            AttemptLimiter::Attempt attempt(admitted, "a"); // ends uncounted when dropped
        }
        for (int i = 0; i < 3; ++i)
            QCOMPARE(admitted.admit("a", now), int64_t(0));

        WindowCounter window = inDatabase ? WindowCounter(2, 100, sharedWindow(data, "w")) : WindowCounter(2, 100);
        QVERIFY(window.take("a", 0));
        QVERIFY(window.take("a", 50));
        QVERIFY(!window.take("a", 99));
        QVERIFY(window.take("b", 99));
        QVERIFY(window.take("a", 101));
    }

    // Behind nginx every request comes from the proxy: the client is read from X-Forwarded-For, but only when a
    // trusted proxy sent it, and only as far back as trusted proxies vouch for it.
    void clientAddressBehindProxies_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("forwardedFor");
        QTest::addColumn<QString>("expected");
        QTest::newRow("direct client, header ignored") << "203.0.113.9"
                                                       << "198.51.100.1"
                                                       << "203.0.113.9";
        QTest::newRow("proxy, no header") << "127.0.0.1"
                                          << ""
                                          << "127.0.0.1";
        QTest::newRow("proxy names the client") << "127.0.0.1"
                                                << "198.51.100.7"
                                                << "198.51.100.7";
        QTest::newRow("client's own entries are not believed") << "127.0.0.1"
                                                               << "1.2.3.4, 198.51.100.7"
                                                               << "198.51.100.7";
        QTest::newRow("chain of trusted proxies") << "127.0.0.1"
                                                  << "1.2.3.4, 198.51.100.7, 10.0.0.5"
                                                  << "198.51.100.7";
        QTest::newRow("spaces and tabs") << "127.0.0.1"
                                         << " \t198.51.100.7 \t"
                                         << "198.51.100.7";
        QTest::newRow("garbage stops at the proxy") << "127.0.0.1"
                                                    << "not-an-address"
                                                    << "127.0.0.1";
        QTest::newRow("garbage behind a trusted hop") << "127.0.0.1"
                                                      << "x, 10.0.0.5"
                                                      << "10.0.0.5";
        QTest::newRow("ipv6 in standard form") << "127.0.0.1"
                                               << "2001:DB8:0:0::1"
                                               << "2001:db8::1";
        QTest::newRow("port is not an address") << "127.0.0.1"
                                                << "198.51.100.7:5555"
                                                << "127.0.0.1";
        QTest::newRow("empty entries") << "127.0.0.1"
                                       << ",,"
                                       << "127.0.0.1";
    }
    void clientAddressBehindProxies() {
        QFETCH(QString, peer);
        QFETCH(QString, forwardedFor);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(
                     http::clientAddress(peer.toStdString(), forwardedFor.toStdString(), {"127.0.0.1", "10.0.0.5"})),
                 expected);
    }

    // Statements are written once with SQLite's parameters; PostgreSQL gets them numbered, and nothing quoted or
    // commented out is touched.
    void postgresParameters_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("in order") << "SELECT a FROM t WHERE b = ? AND c = ?"
                                  << "SELECT a FROM t WHERE b = $1 AND c = $2";
        QTest::newRow("numbered") << "WHERE x = ?3 AND y >= ?1"
                                  << "WHERE x = $3 AND y >= $1";
        QTest::newRow("bare after numbered, as SQLite counts") << "VALUES(?2, ?)"
                                                               << "VALUES($2, $3)";
        QTest::newRow("quoted text") << "SELECT '?', \"a?\" FROM t WHERE v = ?"
                                     << "SELECT '?', \"a?\" FROM t WHERE v = $1";
        QTest::newRow("doubled quote inside text") << "SELECT 'it''s ?' WHERE v = ?"
                                                   << "SELECT 'it''s ?' WHERE v = $1";
        QTest::newRow("comment") << "SELECT 1 -- why? because\nWHERE v = ?"
                                 << "SELECT 1 -- why? because\nWHERE v = $1";
    }
    void postgresParameters() {
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(toPostgresParameters(sql.toStdString())), expected);
    }

    // A connection string's password never shows in what the service prints.
    void connectionStringsAreRedacted() {
        QCOMPARE(redactedLocation("postgresql://velmora:s3cret@db.example:5432/velmora"),
                 std::string("postgresql://velmora:***@db.example:5432/velmora"));
        QCOMPARE(redactedLocation("postgresql://db.example/velmora?user=v&password=s3cret&sslmode=require"),
                 std::string("postgresql://db.example/velmora?user=v&password=***&sslmode=require"));
        QCOMPARE(redactedLocation("/var/lib/velmora/velmora.db"), std::string("/var/lib/velmora/velmora.db"));
        try {
            Database bad("postgresql://velmora:s3cret@127.0.0.1:1/velmora?connect_timeout=2");
            QFAIL("connected to nothing");
        } catch (const DbError& e) {
            QVERIFY2(std::string(e.what()).find("s3cret") == std::string::npos, e.what());
        }
    }

    // PostgreSQL going away under a running instance (a restart, a network cut): the request under way fails, the
    // next ones work on a new connection, and transactions are real transactions again.
    void lostConnectionIsMadeAgain() {
        if (!velmora::test::TestDatabase::postgres())
            QSKIP("a PostgreSQL connection");
        QTemporaryDir dir;
        velmora::test::TestDatabase database(dir.filePath("unused.db").toStdString());
        Data data(database.location(), dir.path().toStdString());
        data.createSchema();
        data.setSetting("k", "1");
        auto cut = [&] {
            Database(database.location())
                .exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
        };
        cut();
        QVERIFY_THROWS_EXCEPTION(DbError, data.setting("k"));
        QCOMPARE(data.setting("k").value_or(""), std::string("1"));

        // Cut again, then a transaction: its BEGIN fails; the next one makes the connection again and is whole.
        cut();
        QVERIFY_THROWS_EXCEPTION(DbError, data.db.transaction([&] {
            data.db.prepare("UPDATE settings SET value = '4' WHERE key = 'k'").run();
        }));
        try {
            data.db.transaction([&] {
                data.db.prepare("UPDATE settings SET value = '2' WHERE key = 'k'").run();
                throw std::runtime_error("changed my mind");
            });
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(data.setting("k").value_or(""), std::string("1")); // rolled back: it was a transaction
        data.db.transaction([&] { data.db.prepare("UPDATE settings SET value = '3' WHERE key = 'k'").run(); });
        QCOMPARE(data.setting("k").value_or(""), std::string("3"));
    }

    // Two instances of the service over one database count as one: a lock earned through one holds on the other,
    // attempts under way on one count on the other, and those of an instance that stopped mid-way stop counting.
    void limitsAreSharedBetweenInstances() {
        QTemporaryDir dir;
        velmora::test::TestDatabase database(dir.filePath("shared.db").toStdString());
        Data first(database.location(), dir.path().toStdString());
        first.createSchema();
        Data second(database.location(), dir.path().toStdString());
        second.createSchema(); // already there: nothing to do
        QCOMPARE(second.schemaVersion(), first.schemaVersion());
        const AttemptLimiter::Rule rule{2, 10, 60, 600};
        AttemptLimiter one(rule, sharedAttempts(first, "login"));
        AttemptLimiter other(rule, sharedAttempts(second, "login"));
        const int64_t now = 5000;
        QCOMPARE(one.fail("13800000000", now), int64_t(0));
        QCOMPARE(other.fail("13800000000", now), int64_t(0));
        QCOMPARE(one.fail("13800000000", now), int64_t(10));
        QCOMPARE(other.admit("13800000000", now + 1), int64_t(9));
        QCOMPARE(other.retryAfter("13800000000", now + 1), int64_t(9));
        QCOMPARE(one.retryAfter("someone else", now + 1), int64_t(0));
        other.succeed("13800000000");
        QCOMPARE(one.retryAfter("13800000000", now + 1), int64_t(0));

        // Under way: three on one instance, so the other may not start a fourth.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(one.admit("x", now), int64_t(0));
        QCOMPARE(other.admit("x", now), int64_t(-1));
        one.release("x");
        QCOMPARE(other.admit("x", now), int64_t(0));
        // The instance holding them stops without ending them: after two minutes they no longer count.
        QCOMPARE(other.admit("x", now + 60), int64_t(-1));
        QCOMPARE(other.admit("x", now + 121), int64_t(0));

        // Rate windows too.
        WindowCounter codesHere(2, 3600, sharedWindow(first, "codes"));
        WindowCounter codesThere(2, 3600, sharedWindow(second, "codes"));
        QVERIFY(codesHere.take("127.0.0.1", now));
        QVERIFY(codesThere.take("127.0.0.1", now));
        QVERIFY(!codesHere.take("127.0.0.1", now + 10));
        QVERIFY(!codesThere.take("127.0.0.1", now + 10));
        QVERIFY(codesThere.take("127.0.0.1", now + 3601));
    }

    // The model's event stream arrives in pieces cut anywhere, even inside a character: read in two pieces at every
    // cut, it gives the same events as read whole.
    void upstreamStreamCutAnywhere_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("events"); // kind:text
        QTest::newRow("content and finish, CRLF")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"环保\"},\"finish_reason\":null}]}\r\n\r\n"
                          "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\r\n\r\ndata: [DONE]\r\n")
            << QStringList{"content:环保", "finish:stop", "done:"};
        QTest::newRow("reasoning then content, no space after data:")
            << QByteArray("data:{\"choices\":[{\"delta\":{\"reasoning_content\":\"想\"}}]}\n"
                          "data:{\"choices\":[{\"delta\":{\"reasoning\":\"再想\",\"content\":\"答\"}}]}\n")
            << QStringList{"reasoning:想", "reasoning:再想", "content:答"};
        QTest::newRow("finish reason null or empty goes on")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"a\"},\"finish_reason\":\"null\"}]}\n"
                          "data: {\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"\"}]}\n")
            << QStringList{"content:a", "content:b"};
        QTest::newRow("comments, ids and empty choices are nothing")
            << QByteArray(": keep-alive\nid: 7\nevent: message\ndata: {\"choices\":[]}\ndata: {}\n") << QStringList{};
        QTest::newRow("an error object") << QByteArray("data: {\"error\":{\"message\":\"quota\"}}\n")
                                         << QStringList{"error:上游模型服务出错|quota"};
        QTest::newRow("an error event") << QByteArray("event: error\ndata: {}\n")
                                        << QStringList{"error:上游模型服务报告错误"};
        QTest::newRow("not JSON") << QByteArray("data: {\"choices\n")
                                  << QStringList{"error:上游模型服务返回了无法解析的数据"};
        QTest::newRow("a line not yet ended is kept")
            << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}") << QStringList{};
    }
    void upstreamStreamCutAnywhere() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, events);
        auto describe = [](const std::vector<velmora::server::UpstreamReader::Event>& list) {
            static const char* kinds[] = {"content", "reasoning", "finish", "done", "error"};
            QStringList out;
            for (const auto& e : list)
                out << QString::fromUtf8(kinds[e.kind]) + u':' + QString::fromStdString(e.text) +
                           (e.detail.empty() ? QString() : u'|' + QString::fromStdString(e.detail));
            return out;
        };
        velmora::server::UpstreamReader whole;
        QCOMPARE(describe(whole.feed(stream.constData(), size_t(stream.size()))), events);
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            velmora::server::UpstreamReader reader;
            auto got = reader.feed(stream.constData(), size_t(cut));
            const auto rest = reader.feed(stream.constData() + cut, size_t(stream.size() - cut));
            got.insert(got.end(), rest.begin(), rest.end());
            QVERIFY2(describe(got) == events, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        }
    }

    // What the app reads: no event line over the bound, whatever the text, and the text whole when joined.
    void eventsStayShort() {
        std::string text;
        for (int i = 0; i < 400; ++i)
            text += "环\"\\\n\x01 ";
        velmora::server::EventWriter writer;
        std::string joined;
        auto take = [&](const std::vector<std::string>& events) {
            for (const std::string& event : events) {
                QVERIFY(event.size() < 1024);
                QVERIFY(event.rfind("data: ", 0) == 0 && event.size() > 8 && event.substr(event.size() - 2) == "\n\n");
                const std::string payload = event.substr(6, event.size() - 8);
                if (payload == "[DONE]")
                    continue;
                const auto chunk = nlohmann::json::parse(payload);
                const auto& delta = chunk["choices"][0]["delta"];
                if (delta.contains("content"))
                    joined += delta["content"].get<std::string>();
            }
        };
        take(writer.reasoning("想</thi"));
        take(writer.reasoning("nk>还在想"));
        take(writer.content(text));
        take(writer.finish("stop"));
        // A "</think>" inside the reasoning, even split, cannot end the hidden block early.
        QCOMPARE(joined, "<think>想＜/think>还在想</think>" + text);
    }
};

QTEST_GUILESS_MAIN(TestServerParts)
#include "tst_server_parts.moc"
