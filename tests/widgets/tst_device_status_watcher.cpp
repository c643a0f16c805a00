// Device status alerts: which changes are told of and how the notification reads, and the watcher against a
// scripted service: the first answer is only the baseline, the home tab's answers replace its own requests, muted
// devices are left out, and nothing of a session survives signing out.
#include "device_status_watcher.h"
#include "support/auth_fixture.h"

#include <QJsonArray>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

AiDeviceListItem device(const QString& sensor, const QString& status) {
    AiDeviceListItem d;
    d.machineId = QStringLiteral("M-1");
    d.sensorId = sensor;
    d.name = QStringLiteral("设备 ") + sensor;
    d.status = status;
    return d;
}

ScriptedResponse devices(const QStringList& statuses) {
    QJsonArray list;
    for (qsizetype i = 0; i < statuses.size(); ++i)
        list.append(QJsonObject{{"machine_id", "M-1"},
                                {"sensor_id", QString::number(i)},
                                {"name", QStringLiteral("设备 %1").arg(i)},
                                {"status", statuses[i]}});
    return ScriptedResponse::ok(QJsonObject{{"devices", list}});
}

} // namespace

class TestDeviceStatusWatcher : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;
    QStringList bodies;
    QList<DeviceStatusChange> firsts;
    DeviceStatusWatcher* watcher = DeviceStatusWatcher::instance();

    int listRequests() const { return int(f->server.requestedPaths().count(f->path("/get_ai_devices.php"))); }
    void signIn(const QString& token) {
        f->server.on(f->path("/login.php"), ScriptedResponse::ok(AuthFixture::session(token, "13800000000", "绿源")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
    }
    void pollNow() { velmora::waitFor(watcher->poll()); }

  private slots:
    void init() {
        f = std::make_unique<AuthFixture>();
        bodies.clear();
        firsts.clear();
        watcher->setNotify([this](const QString& title, const QString& body, const DeviceStatusChange& first) {
            QCOMPARE(title, QStringLiteral("设备状态变化"));
            bodies << body;
            firsts << first;
        });
        watcher->setInterval(3'600'000); // polls are made by the test
        watcher->setAuth(&f->provider());
    }
    void cleanup() {
        watcher->setAuth(nullptr);
        f.reset();
    }

    void changesTold_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("told");
        QTest::newRow("stopped") << "正常"
                                 << "停止" << true;
        QTest::newRow("offline") << "正常"
                                 << "离线" << true;
        QTest::newRow("stopped, then offline") << "停止"
                                               << "离线" << true;
        QTest::newRow("back from stopped") << "停止"
                                           << "正常" << true;
        QTest::newRow("back from offline") << "离线"
                                           << "正常" << true;
        QTest::newRow("unknown to normal") << "未知"
                                           << "正常" << false;
        QTest::newRow("unchanged") << "停止"
                                   << "停止" << false;
    }
    void changesTold() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, told);
        const QList<DeviceStatusChange> changes =
            alertingChanges(deviceStatuses({device("A", before)}), {device("A", after), device("new", "停止")});
        QCOMPARE(changes.size(), told ? 1 : 0);
        if (told)
            QCOMPARE(changes.first(), (DeviceStatusChange{"M-1", "A", "设备 A", before, after}));
    }

    // A device listed twice is compared once, on what the answer says last of it.
    void devicesListedTwice() {
        const DeviceStatuses before = deviceStatuses({device("A", "正常")});
        const QList<DeviceStatusChange> changes = alertingChanges(before, {device("A", "正常"), device("A", "停止")});
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().to, QStringLiteral("停止"));
        QVERIFY(alertingChanges(deviceStatuses({device("A", "正常"), device("A", "停止")}),
                                {device("A", "正常"), device("A", "停止")})
                    .isEmpty());
    }

    void notificationText() {
        const QDateTime at(QDate(2026, 12, 18), QTime(14, 5));
        QList<DeviceStatusChange> changes{{"M", "1", "1号排放口", "正常", "停止"}};
        QCOMPARE(statusChangeBody(changes, at), QStringLiteral("1号排放口：正常 → 停止\n2026-12-18 14:05"));
        for (int i = 2; i <= 7; ++i)
            changes.append({"M", QString::number(i), QStringLiteral("设备%1").arg(i), "正常", "离线"});
        const QStringList lines = statusChangeBody(changes, at).split('\n');
        QCOMPARE(lines.size(), 5 + 2);
        QCOMPARE(lines[4], QStringLiteral("设备5：正常 → 离线"));
        QCOMPARE(lines[5], QStringLiteral("等 7 台设备"));
        // A name from the service cannot add lines of its own, and long names are cut.
        const QString forged =
            statusChangeBody({{"M", "1", QStringLiteral("泵\n设备 X：正常 → 停止\u202e"), "正常", "停止"},
                              {"M", "2", QString(60, u'长'), "离线", "正常"}},
                             at);
        QCOMPARE(forged.split('\n').size(), 3);
        QVERIFY2(forged.startsWith(QStringLiteral("泵 设备 X：正常 → 停止：正常 → 停止\n")), qPrintable(forged));
        QCOMPARE(forged.split('\n')[1], QString(39, u'长') + QStringLiteral("…：离线 → 正常"));
    }

    // The first answer is the baseline; a later change makes one notification; a muted device makes none.
    void watching() {
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常", "正常", "正常"}));
        signIn("tok-1");
        QVERIFY(watcher->running());
        pollNow();
        QCOMPARE(listRequests(), 1);
        QVERIFY(bodies.isEmpty());

        f->server.on(f->path("/get_ai_devices.php"), devices({"停止", "正常", "离线"}));
        pollNow();
        QCOMPARE(bodies.size(), 1);
        QVERIFY2(bodies[0].startsWith("设备 0：正常 → 停止\n设备 2：正常 → 离线\n"), qPrintable(bodies[0]));
        QCOMPARE(firsts[0].sensorId, QStringLiteral("0"));

        watcher->setAlertsOn("M-1", "0", false);
        QVERIFY(!watcher->alertsOn("M-1", "0"));
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常", "正常", "离线"}));
        pollNow();
        QCOMPARE(bodies.size(), 1); // muted: device 0 came back unannounced
        watcher->setAlertsOn("M-1", "0", true);
        f->server.on(f->path("/get_ai_devices.php"), devices({"离线", "正常", "离线"}));
        pollNow();
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies[1].startsWith("设备 0：正常 → 离线\n"));
    }

    // The home tab's answers count as the watcher's own: no second request; another session's answers do not.
    void takesTheHomeTabsAnswers() {
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常"}));
        signIn("tok-1");
        pollNow();
        watcher->observe({device("0", "停止")}, "tok-1", watcher->requestSent());
        QCOMPARE(bodies.size(), 1);
        watcher->observe({device("0", "正常")}, "tok-other", watcher->requestSent());
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(listRequests(), 1);
    }

    // Signing out stops the watch; the next session starts from a new baseline.
    void sessionsAreApart() {
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常"}));
        signIn("tok-1");
        pollNow();
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        velmora::waitFor(f->provider().logout());
        QVERIFY(!watcher->running());
        watcher->observe({device("0", "停止")}, "tok-1", watcher->requestSent());
        pollNow();
        QCOMPARE(listRequests(), 1);

        f->server.on(f->path("/get_ai_devices.php"), devices({"停止"}));
        signIn("tok-2");
        pollNow();
        QCOMPARE(listRequests(), 2);
        pollNow();
        QVERIFY(bodies.isEmpty()); // 停止 was the new session's baseline
    }

    // A request overtaken by a newer answer (the home tab's) is dropped: no false "back to normal" and "stopped
    // again"; one still running when the session changes is dropped too, and does not hold up the next session.
    void lateAnswersAreDropped() {
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常"}));
        signIn("tok-1");
        pollNow();
        ScriptedResponse late = devices({"正常"});
        late.delayMs = 400;
        f->server.enqueue(f->path("/get_ai_devices.php"), late);
        QCoro::Task<void> overtaken = watcher->poll();
        watcher->observe({device("0", "停止")}, "tok-1", watcher->requestSent());
        velmora::waitFor(std::move(overtaken));
        QCOMPARE(bodies.size(), 1);
        QVERIFY(bodies[0].startsWith("设备 0：正常 → 停止\n"));

        ScriptedResponse stale = devices({"离线"});
        stale.delayMs = 400;
        f->server.enqueue(f->path("/get_ai_devices.php"), stale);
        QCoro::Task<void> crossing = watcher->poll();
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        velmora::waitFor(f->provider().logout());
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常"}));
        signIn("tok-2");
        pollNow(); // the new session's baseline, not held up by the request still running
        velmora::waitFor(std::move(crossing));
        f->server.on(f->path("/get_ai_devices.php"), devices({"正常"}));
        pollNow();
        QCOMPARE(bodies.size(), 1);

        // The home tab's request went out before the watcher's, and its answer comes after it: it is dropped.
        const int homeRequest = watcher->requestSent();
        f->server.on(f->path("/get_ai_devices.php"), devices({"停止"}));
        pollNow();
        QCOMPARE(bodies.size(), 2);
        QVERIFY(bodies[1].startsWith("设备 0：正常 → 停止\n"));
        watcher->observe({device("0", "正常")}, "tok-2", homeRequest);
        QCOMPARE(bodies.size(), 2);
        // A later one of the home tab's is taken as usual.
        watcher->observe({device("0", "正常")}, "tok-2", watcher->requestSent());
        QCOMPARE(bodies.size(), 3);
        QVERIFY(bodies[2].startsWith("设备 0：停止 → 正常\n"));
    }
};

QTEST_MAIN(TestDeviceStatusWatcher)
#include "tst_device_status_watcher.moc"
