// Console redaction: no line shows a token or a password, whatever form it arrives in.
#include "utils/console_log.h"

#include <QtTest>

using namespace velmora;

// Pins ConsoleLog's masking at three levels: the patterns redact() recognises by itself, secrets
// registered at run time, and print(), whose line must be masked by the time the sink gets it. The
// calls are static, so registered secrets and the sink outlive a single test; the tests that set
// them also undo them.
class TestConsoleLog : public QObject {
    Q_OBJECT
  private slots:
    void redact_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query token") << "GET http://h/download_file.php?id=3&token=abc123&x=1"
                                     << "GET http://h/download_file.php?id=3&token=***&x=1";
        QTest::newRow("query token first") << "http://h/d?token=abc"
                                           << "http://h/d?token=***";
        QTest::newRow("bearer header") << "authorization: Bearer abc.def"
                                       << "authorization: Bearer ***";
        QTest::newRow("json token") << R"(Raw response body: {"sessionToken":"s3cr3t","x":1})"
                                    << R"(Raw response body: {"sessionToken":"***","x":1})";
        // The JSON value is p\"w with an escaped quote. A mask that ended at the first quote
        // character would leave the w readable, so the match has to step over escapes.
        QTest::newRow("json password") << "{\"phonenum\":\"1\",\"password\":\"p\\\"w\"}"
                                       << "{\"phonenum\":\"1\",\"password\":\"***\"}";
        QTest::newRow("plain line untouched") << "User logged out."
                                              << "User logged out.";
    }
    void redact() {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(ConsoleLog::redact(line), expected);
    }

    void registeredSecretsAreMasked() {
        ConsoleLog::addSecret("hunter2-password");
        QCOMPARE(ConsoleLog::redact("Error: bad hunter2-password here"), QStringLiteral("Error: bad *** here"));
        ConsoleLog::removeSecret("hunter2-password");
        QCOMPARE(ConsoleLog::redact("hunter2-password"), QStringLiteral("hunter2-password"));
    }

    void printGoesThroughRedaction() {
        QStringList lines;
        ConsoleLog::setSink([&](const QString& l) { lines << l; });
        ConsoleLog::print("x?token=abc");
        // The sink captures the local list by reference, so it must be cleared before lines goes
        // out of scope.
        ConsoleLog::setSink({});
        QCOMPARE(lines, QStringList{"x?token=***"});
    }
};

QTEST_GUILESS_MAIN(TestConsoleLog)
#include "tst_console_log.moc"
