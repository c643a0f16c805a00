// Export of a device's readings: the dates each choice covers and the checks on two typed dates, the file's name,
// and the transfer against a scripted service (the file in Downloads/Tarnwick/设备数据 only when whole, a refusal's
// message, cancel).
#include "device_export.h"
#include "support/auth_fixture.h"
#include "support/platform.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Drives DeviceExportState from choice to saved file. The static helpers span() and fileName() are
// checked with fixed dates, so the real clock plays no part there; start() and cancel() are run
// against the fixture's local server, with results read from the finished and failed signals and
// from the folder on disk. Each test gets a new signed-in fixture, while the temporary home
// directory is shared by the whole class and its export folder is emptied between tests.
class TestDeviceExport : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;
    QTemporaryDir home;

    // Builds a state bound to the current fixture, so init() must have run. The values go in by
    // property name: a misspelt name would not stop the test here, because setProperty() then just
    // creates a dynamic property. The slash in the sensor id makes the query encoding matter.
    std::unique_ptr<DeviceExportState> made() {
        auto state = std::make_unique<DeviceExportState>();
        state->setProperty("auth", QVariant::fromValue(&f->provider()));
        state->setProperty("machineId", "M1");
        state->setProperty("sensorId", "S/1");
        state->setProperty("deviceName", "1号排放口 氮氧化物");
        return state;
    }
    QString exportPath() const { return f->path("/export_device_readings.php"); }
    QString exportFolder() const { return downloadsFolder(home.path()) + "/Tarnwick/设备数据"; }
    QString saved(const QString& name) const { return exportFolder() + '/' + name; }

  private slots:
    // Runs once before the first init(), so the per-user paths taken from these variables already
    // point into the temporary directory when the fixture and the export start.
    void initTestCase() {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    }
    void init() {
        f = std::make_unique<AuthFixture>();
        // The login answer has to be scripted before login() is called. Its token is the one
        // exported() later expects in the authorization header.
        f->server.on(f->path("/login.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-77", "13800000000", "绿源")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
        f->server.reset();
        // The home directory outlives a single test, so a file left by exported() would otherwise
        // break the checks for an empty folder.
        QDir(downloadsFolder(home.path()) + "/Tarnwick").removeRecursively();
    }
    // Runs after the test function has returned, so its local state, which was given a pointer to
    // the provider, is destroyed before the fixture.
    void cleanup() { f.reset(); }

    void spans_data() {
        QTest::addColumn<int>("range");
        QTest::addColumn<QString>("fromText");
        QTest::addColumn<QString>("toText");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("error");
        QTest::newRow("24 hours touch yesterday") << int(DeviceExportState::Last24Hours) << ""
                                                  << ""
                                                  << "2026-02-28"
                                                  << "2026-03-01"
                                                  << "";
        QTest::newRow("7 days") << int(DeviceExportState::Last7Days) << ""
                                << ""
                                << "2026-02-23"
                                << "2026-03-01"
                                << "";
        // Both ends count: with today as 2026-03-01, one day of January, 28 of February and one of
        // March make 30.
        QTest::newRow("30 days") << int(DeviceExportState::Last30Days) << ""
                                 << ""
                                 << "2026-01-31"
                                 << "2026-03-01"
                                 << "";
        // The longest span allowed, counted with both ends: 31 + 28 + 31 + 2 = 92. The spaces
        // around the second date must be ignored. One day more, in the next row, is refused,
        // though both dates are still returned.
        QTest::newRow("92 days") << int(DeviceExportState::Dates) << "2026-01-01"
                                 << " 2026-04-02 "
                                 << "2026-01-01"
                                 << "2026-04-02"
                                 << "";
        QTest::newRow("93 days") << int(DeviceExportState::Dates) << "2026-01-01"
                                 << "2026-04-03"
                                 << "2026-01-01"
                                 << "2026-04-03"
                                 << "导出范围最多 92 天";
        QTest::newRow("backwards") << int(DeviceExportState::Dates) << "2026-03-02"
                                   << "2026-03-01"
                                   << "2026-03-02"
                                   << "2026-03-01"
                                   << "开始日期不能晚于结束日期";
        // A date that cannot be read comes back as an invalid QDate, which prints as an empty
        // string; the other date is still returned.
        QTest::newRow("no such day") << int(DeviceExportState::Dates) << "2026-02-30"
                                     << "2026-03-01"
                                     << ""
                                     << "2026-03-01"
                                     << "请输入日期，格式为 yyyy-MM-dd";
        QTest::newRow("other format") << int(DeviceExportState::Dates) << "2026/03/01"
                                      << "2026-03-01"
                                      << ""
                                      << "2026-03-01"
                                      << "请输入日期，格式为 yyyy-MM-dd";
    }
    void spans() {
        QFETCH(int, range);
        QFETCH(QString, fromText);
        QFETCH(QString, toText);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, error);
        const auto span = DeviceExportState::span(DeviceExportState::Range(range), QDate(2026, 3, 1), fromText, toText);
        QCOMPARE(span.from.toString("yyyy-MM-dd"), from);
        QCOMPARE(span.to.toString("yyyy-MM-dd"), to);
        QCOMPARE(span.error, error);
    }

    void fileNames() {
        QCOMPARE(DeviceExportState::fileName("1号排放口 氮氧化物", QDate(2026, 3, 1), QDate(2026, 3, 7)),
                 QStringLiteral("1号排放口 氮氧化物_2026-03-01_2026-03-07.csv"));
        // A name from the service never leaves the folder.
        const QString unsafe = DeviceExportState::fileName("../a/b:c", QDate(2026, 3, 1), QDate(2026, 3, 7));
        QVERIFY2(!unsafe.contains('/') && !unsafe.contains(':'), qPrintable(unsafe));
        // A long name keeps the file's name within what every file system takes.
        const QString longName = DeviceExportState::fileName(QString(100, u'长'), QDate(2026, 3, 1), QDate(2026, 3, 7));
        // The name is cut to 60 characters before the dates are added, so the dates and extension
        // survive. At three UTF-8 bytes each that is 180 bytes, plus 26 for the rest: 206, under
        // the 255 checked below. All 100 characters would have taken 300.
        QCOMPARE(longName, QString(60, u'长') + "_2026-03-01_2026-03-07.csv");
        QVERIFY(longName.toUtf8().size() <= 255);
    }

    void exported() {
        ScriptedResponse csv;
        csv.headers = {{"content-type", "text/csv; charset=utf-8"}};
        csv.body = "\xEF\xBB\xBF时间,数值,单位,状态\r\n2026-03-01 00:00:00,1.5,mg/L,\r\n";
        f->server.on(exportPath(), csv);
        auto state = made();
        QSignalSpy finished(state.get(), &DeviceExportState::finished);
        QSignalSpy failed(state.get(), &DeviceExportState::failed);
        state->start(DeviceExportState::Dates, "2026-03-01", "2026-03-07");
        // The flag must be set as soon as start() returns, before the event loop has delivered any
        // answer.
        QVERIFY(state->exporting());
        QVERIFY(finished.wait(5000));
        QVERIFY(failed.isEmpty());
        QVERIFY(!state->exporting());
        const QString path = saved("1号排放口 氮氧化物_2026-03-01_2026-03-07.csv");
        // The signal may carry the platform's own separators, so they are normalised before
        // comparing.
        QCOMPARE(QDir::fromNativeSeparators(finished.first().first().toString()), path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: the byte order mark and the CRLF line ends must reach the file
        // unchanged.
        QCOMPARE(file.readAll(), csv.body);
        const RecordedRequest& sent = f->server.requests().last();
        QCOMPARE(sent.query.queryItemValue("sensor_id", QUrl::FullyDecoded), QStringLiteral("S/1"));
        QCOMPARE(sent.query.queryItemValue("from"), QStringLiteral("2026-03-01"));
        QCOMPARE(sent.query.queryItemValue("to"), QStringLiteral("2026-03-07"));
        QCOMPARE(sent.header("authorization"), QByteArray("Bearer tok-77"));
    }

    void refusedOrCancelled() {
        ScriptedResponse refused = ScriptedResponse::error("设备不存在");
        // The body's message must reach the user even though the HTTP status is itself an error.
        refused.status = 404;
        f->server.on(exportPath(), refused);
        auto state = made();
        QSignalSpy failed(state.get(), &DeviceExportState::failed);
        state->start(DeviceExportState::Last7Days, {}, {});
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("导出失败: 设备不存在"));
        QVERIFY(QDir(exportFolder()).entryList(QDir::Files).isEmpty());

        ScriptedResponse slow;
        slow.body = QByteArray(64 * 1024, 'x');
        slow.chunked = true;
        slow.chunkSize = 1024;
        // 64 chunks at 50 ms apiece keep the transfer going for about three seconds, which leaves
        // time to cancel it midway.
        slow.chunkDelayMs = 50;
        f->server.on(exportPath(), slow);
        failed.clear();
        state->start(DeviceExportState::Last24Hours, {}, {});
        // Progress may still be 0 when the transfer is under way, so a second recorded request,
        // after the refused one, also counts as started.
        QTRY_VERIFY_WITH_TIMEOUT(state->progress() > 0 || f->server.requests().size() >= 2, 5000);
        state->cancel();
        // wait() notices only signals emitted while it runs, so cancel() must report the failure
        // later, from the event loop, and not before it returns.
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("导出失败: 导出已取消"));
        QVERIFY(QDir(exportFolder()).entryList(QDir::Files).isEmpty());

        // A typed range that cannot be exported sends nothing.
        const qsizetype sent = f->server.requests().size();
        // Without this, first() below would return the cancellation's message.
        failed.clear();
        state->start(DeviceExportState::Dates, "2026-01-01", "2026-12-31");
        // Read without waiting: the range is checked inside start(), which must emit failed before
        // returning.
        QCOMPARE(failed.first().first().toString(), QStringLiteral("导出范围最多 92 天"));
        QCOMPARE(f->server.requests().size(), sent);
    }
};

QTEST_MAIN(TestDeviceExport)
#include "tst_device_export.moc"
