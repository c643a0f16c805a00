// The mandatory update check against a scripted update service.
#include "services/http_client.h"
#include "services/update_checker.h"
#include "support/console_capture.h"
#include "support/test_server.h"
#include "utils/settings.h"
#include "utils/wait_for.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// Builds a plain-text answer for the scripted server. The charset matters for the Chinese update
// texts, whose bytes are UTF-8.
ScriptedResponse text(const QByteArray& body, int status = 200) {
    ScriptedResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = body;
    return r;
}

} // namespace

// Each test scripts the version path and, where an update is due, the text path, then runs the
// whole check and looks at three things: the result, the console lines and the requests the server
// recorded. Failures of the version request must let the user through, while failures of the text
// request must not cancel an update already found necessary.
class TestUpdateChecker : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> server;

    // Blocks until the check's coroutine ends. An empty optional means that no update is demanded,
    // which covers a failed check too; a value is the update text.
    std::optional<QString> check() { return velmora::waitFor(UpdateChecker::check()); }

  private slots:
    // Qt Test calls this before every test function and every data row. The fresh server starts
    // with no recorded requests, so the counts below are exact, and the settings and time limit
    // changed by versionFailuresAreSilent are put back.
    void init() {
        server = std::make_unique<TestServer>();
        Settings s = Settings::defaults();
        s.updateBaseUrl = server->baseUrl();
        Settings::setCurrent(s);
        HttpClient::setTimeLimitScale(1.0);
    }

    // The rows fix the threshold: 46 is not newer but 46.5 is. Text that is no number reads as 0.0
    // and so demands nothing, and surrounding white space is ignored.
    void versionBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("logged");
        QTest::newRow("same") << QByteArray("46") << false << "46.0";
        QTest::newRow("half newer") << QByteArray("46.5") << true << "46.5";
        QTest::newRow("padded") << QByteArray(" 47\n") << true << "47.0";
        QTest::newRow("older") << QByteArray("45") << false << "45.0";
        QTest::newRow("text") << QByteArray("abc") << false << "0.0";
        QTest::newRow("empty") << QByteArray("") << false << "0.0";
    }
    void versionBodies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, required);
        QFETCH(QString, logged);
        server->on("/updateinfo.php", text(body));
        // Scripted for the rows without an update as well; there the request count of 1 shows that
        // the text was not fetched.
        server->on("/updateinfotext.php", text("新版本发布"));
        ConsoleCapture console;
        const auto result = check();
        QCOMPARE(result.has_value(), required);
        QCOMPARE(console.lines.value(0), QStringLiteral("Latest Version Code from Server: ") + logged);
        if (required) {
            QCOMPARE(*result, QStringLiteral("新版本发布"));
            QCOMPARE(console.lines.value(1), QStringLiteral("Update required. Fetching update text..."));
            // QCOMPARE leaves the function on failure, so the index below is reached only when the
            // second request exists.
            QCOMPARE(server->requests().size(), 2);
            QCOMPARE(server->requests()[1].query.queryItemValue("ver"), QStringLiteral("1"));
        } else {
            QCOMPARE(console.lines.value(1), QStringLiteral("App is up to date."));
            QCOMPARE(server->requests().size(), 1);
        }
        // Plain requests: no session headers.
        QVERIFY(server->requests()[0].header("authorization").isEmpty());
        QCOMPARE(server->requests()[0].query.queryItemValue("ver"), QStringLiteral("1"));
    }

    void versionFailuresAreSilent() {
        // The body names a newer version on purpose: 99 would demand an update if it were read
        // despite the status.
        server->on("/updateinfo.php", text("99", 500));
        ConsoleCapture console;
        QVERIFY(!check());
        QCOMPARE(console.lines, QStringList{"Update check failed: Server returned status 500"});

        // For an answer delayed by 300 ms to come too late, the scaled limit must be below 300 ms,
        // that is, below 30 s before scaling by 0.01.
        HttpClient::setTimeLimitScale(0.01);
        auto slow = text("99");
        slow.delayMs = 300;
        server->on("/updateinfo.php", slow);
        console.lines.clear();
        QVERIFY(!check());
        QVERIFY(console.lines.value(0).startsWith("Update check failed: Network error: "));

        Settings s = Settings::current();
        s.updateBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort());
        Settings::setCurrent(s);
        console.lines.clear();
        QVERIFY(!check());
        QVERIFY(console.lines.value(0).startsWith("Update check failed: Network error: "));
    }

    void updateTexts_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("shown");
        // The body holds a backslash and the letter n, two characters, which dialogText must turn
        // into a real line break.
        QTest::newRow("two lines") << QByteArray("修复问题\\n提升性能") << 200 << "修复问题\n提升性能";
        QTest::newRow("blank") << QByteArray("  \n ") << 200 << "请更新到最新版本后使用";
        QTest::newRow("text request fails")
            << QByteArray("x") << 404 << "为了保证您的使用体验与功能完整性，请更新到最新版。";
    }
    void updateTexts() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, shown);
        // Version 47 demands an update in every row, so check() must return a value even when the
        // text request fails.
        server->on("/updateinfo.php", text("47"));
        server->on("/updateinfotext.php", text(body, status));
        ConsoleCapture console;
        const auto result = check();
        QVERIFY(result.has_value());
        QCOMPARE(UpdateChecker::dialogText(*result), shown);
        if (status != 200)
            QVERIFY(console.contains("Failed to fetch update text: Server status 404"));
    }

    void textRequestDropped() {
        server->on("/updateinfo.php", text("47"));
        ScriptedResponse drop;
        drop.drop = true;
        server->on("/updateinfotext.php", drop);
        ConsoleCapture console;
        // Comparing with a filled optional checks both that the update is still demanded and that
        // the default text stands in for the missing one.
        QCOMPARE(check(), std::optional<QString>(UpdateChecker::kDefaultText));
        QVERIFY(console.anyContains("Failed to fetch update text: Network error: "));
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
