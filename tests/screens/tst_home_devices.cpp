// The home screen's device section against a scripted account service: loading, auto-selection, search, selection by
// identity across refreshes, the refresh timer and its stop rules, failures, and chart answers that come late.
#include "support/auth_fixture.h"
#include "widgets/ai_device_detail_dialog.h"
#include "widgets/device_section.h"
#include "widgets/navigator.h"

#include <algorithm>
#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {

// The machine and sensor ids together identify a device, while name and status may change between
// refreshes. Tests rely on this to send the same device with a new name.
QJsonObject device(const QString& machine, const QString& sensor, const QString& name,
                   const QString& status = QStringLiteral("正常")) {
    return {{"machine_id", machine},
            {"sensor_id", sensor},
            {"name", name},
            {"status", status},
            {"latest_time", "2026-12-15 08:30:00"}};
}

// The entries are not checked, so a test can pass in a malformed one, such as a device whose
// machine_id is a number.
ScriptedResponse devices(const QJsonArray& list) {
    return ScriptedResponse::ok(QJsonObject{{"devices", list}});
}

// The points are one hour apart from 10:00 and rise by 2.5: three points give 0 at 10:00, 2.5 at
// 11:00 and 5 at 12:00. More than 14 points would run past 23:00 and give times that do not exist.
ScriptedResponse details(const QString& name, int points = 3) {
    QJsonArray averages;
    for (int i = 0; i < points; ++i)
        averages.append(QJsonObject{{"time", QStringLiteral("2026-12-15 %1:00:00").arg(i + 10)}, {"value", i * 2.5}});
    return ScriptedResponse::ok(QJsonObject{{"name", name}, {"unit_symbol", "mg/m³"}, {"averages_24h", averages}});
}

} // namespace

// Each test scripts the list and chart answers, starts a section state and then drives it by hand.
// An answer set with on() stands until it is replaced, while answers given to enqueue() are used
// up first, one for each request. Section states hold the address of the fixture's provider and
// must be destroyed before the fixture.
class TestHomeDevices : public QObject {
    Q_OBJECT

    std::unique_ptr<AuthFixture> f;

    QString devicesPath() const { return f->path("/get_ai_devices.php"); }
    QString detailsPath() const { return f->path("/get_ai_device_details.php"); }

    // The login answer stays in place afterwards, so a test can log out and in again without
    // scripting it anew.
    void signIn() {
        f->server.on(f->path("/login.php"), ScriptedResponse::ok(AuthFixture::session("tok-9", "13800000000", "绿源")));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
    }

    // A started home state whose first load (and the chart of the auto-selected device) has finished.
    std::unique_ptr<DeviceSectionState> started(bool waitForChart = true) {
        // Returns null if a wait times out, so callers check the result before they use it. A
        // failed list load also ends in devicesLoaded, and so gives a usable state.
        auto state = std::make_unique<DeviceSectionState>();
        // With a period of one hour the timer does not tick during a test, so the only refreshes
        // are those the test asks for.
        state->setRefreshPeriod(std::chrono::hours(1));
        state->setAuth(&f->provider());
        // Both spies are connected before start(), so that no signal of the first load is missed.
        QSignalSpy loaded(state.get(), &DeviceSectionState::devicesLoaded);
        QSignalSpy charted(state.get(), &DeviceSectionState::chartLoaded);
        state->start();
        if (!loaded.wait(5000))
            return nullptr;
        // Without devices nothing is selected and no chart is asked for, so waiting for one would
        // only time out.
        if (waitForChart && state->allDevices().size() > 0 && !charted.wait(5000))
            return nullptr;
        return state;
    }

    // Reads the model behind the chips, which holds the devices left by the search, and not
    // allDevices().
    static QStringList chipNames(DeviceSectionState& state) {
        QStringList out;
        for (const AiDeviceListItem& d : state.devices()->devices())
            out << d.name;
        return out;
    }

  private slots:
    // Signing in leaves its own request on record, so tests look at the last request or count from
    // a starting point rather than from zero.
    void init() {
        f = std::make_unique<AuthFixture>();
        signIn();
    }
    void cleanup() { f.reset(); }

    // The first device is selected once the list is shown, and its chart is asked for with the device's ids.
    void firstLoadSelectsTheFirstDevice() {
        // The ids hold a space, an ampersand and a slash to test the encoding. Sent as it is, "M
        // 1&2" would be cut at the ampersand and arrive as machine_id "M 1".
        f->server.on(devicesPath(), devices({device("M 1&2", "S/1", "甲"), device("M2", "S1", "乙")}));
        f->server.on(detailsPath(), details("甲"));
        auto state = started();
        QVERIFY(state);
        QCOMPARE(state->section(), DeviceSectionState::DeviceList);
        QCOMPARE(state->selectedDevice()->name, QStringLiteral("甲"));
        QCOMPARE(state->chartBody(), DeviceSectionState::ChartShown);
        QCOMPARE(state->chartTitle(), QStringLiteral("甲 - 24小时运行情况"));
        QCOMPARE(state->selectedLatest(), QStringLiteral("最近活跃: 12-15 08:30"));
        // started() has waited for the chart, and the chart is asked for after the list, so the
        // last request is the one for the details.
        const RecordedRequest& request = f->server.requests().last();
        QCOMPARE(request.path, detailsPath());
        QCOMPARE(request.query.queryItemValue("machine_id", QUrl::FullyDecoded), QStringLiteral("M 1&2"));
        QCOMPARE(request.query.queryItemValue("sensor_id", QUrl::FullyDecoded), QStringLiteral("S/1"));
        QCOMPARE(request.query.queryItems().first().first, QStringLiteral("machine_id"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-9"));
        QCOMPARE(state->devices()->data(state->devices()->index(0), DeviceListModel::SelectedRole).toBool(), true);
        QCOMPARE(state->devices()->data(state->devices()->index(1), DeviceListModel::SelectedRole).toBool(), false);
    }

    // The section's cases.
    void sectionCases_data() {
        // The section is passed as an int, so the enum needs no registration as a meta type.
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("error");
        QTest::newRow("no devices member")
            << ScriptedResponse::ok(QJsonObject{}) << int(DeviceSectionState::NoDevices) << "";
        QTest::newRow("empty list") << devices({}) << int(DeviceSectionState::NoDevices) << "";
        // One entry of the wrong type fails the whole load, and the page shows a general text. A
        // message from the service, as in the next row, is shown in its own words.
        QTest::newRow("wrong type") << devices({QJsonObject{{"machine_id", 1001}}})
                                    << int(DeviceSectionState::DevicesFailed) << "错误: 加载设备列表时发生未知错误";
        QTest::newRow("service error") << ScriptedResponse::error("设备服务维护中")
                                       << int(DeviceSectionState::DevicesFailed) << "错误: 设备服务维护中";
    }
    void sectionCases() {
        QFETCH(ScriptedResponse, answer);
        QFETCH(int, section);
        QFETCH(QString, error);
        f->server.on(devicesPath(), answer);
        // The chart is not waited for, as none of these answers gives a device to select.
        auto state = started(false);
        QVERIFY(state);
        QCOMPARE(int(state->section()), section);
        QCOMPARE(state->deviceError(), error);
        // Without an error the message says that there are no devices; otherwise it repeats the
        // error text.
        QCOMPARE(state->deviceMessage(), error.isEmpty() ? QStringLiteral("未找到您名下的 AI 设备") : error);
        QVERIFY(!state->hasSelection());
    }

    // Search: case-insensitive substring of the name; hiding the selection drops it, widening does not bring it back.
    void search() {
        // "abc" is found in "ABC-1" and "xabcx" but not in "ab c", where the space breaks it up.
        // "ABC-1" comes first and is therefore the one selected at the start.
        f->server.on(devicesPath(),
                     devices({device("M", "1", "ABC-1"), device("M", "2", "xabcx"), device("M", "3", "ab c")}));
        f->server.on(detailsPath(), details("ABC-1"));
        auto state = started();
        QVERIFY(state);
        state->_onSearchChanged(QStringLiteral("abc"));
        QCOMPARE(chipNames(*state), (QStringList{"ABC-1", "xabcx"}));
        QVERIFY(state->hasSelection());
        // "x" hides the selected "ABC-1", so the selection and its chart must both go, although
        // one device is still shown.
        state->_onSearchChanged(QStringLiteral("x"));
        QCOMPARE(chipNames(*state), (QStringList{"xabcx"}));
        QVERIFY(!state->hasSelection());
        QVERIFY(!state->chartData());
        state->_onSearchChanged(QStringLiteral("zzz"));
        QVERIFY(state->noMatch());
        state->_onSearchChanged(QString());
        QCOMPARE(chipNames(*state).size(), 3);
        // Gives a selection that was queued for later the time to run, so that the check below
        // would notice it.
        QTest::qWait(50);
        QVERIFY(!state->hasSelection());
    }

    // A refresh keeps the selection by (machine, sensor), with the fresh record; a vanished selection goes and the
    // first device is selected again.
    void refreshesKeepTheSelectionByIdentity() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲"), device("M", "B", "乙")}));
        f->server.on(detailsPath(), details("x"));
        auto state = started();
        QVERIFY(state);
        // Created after the first chart has loaded, so the wait below can only be met by the chart
        // of the second device.
        QSignalSpy charted(state.get(), &DeviceSectionState::chartLoaded);
        state->_selectDeviceAt(1);
        QVERIFY(charted.wait(5000));
        // Counts removed rows: a refresh that brings the same devices must update the rows in
        // place instead of emptying and refilling the list.
        QSignalSpy removed(state->devices(), &QAbstractItemModel::rowsRemoved);
        QAbstractItemModelTester tester(state->devices(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The ids are unchanged but the name and status are new. The selection must stay on the
        // second device and show the fresh values, not a copy from before.
        f->server.on(devicesPath(), devices({device("M", "A", "甲"), device("M", "B", "乙-新", "停止")}));
        velmora::waitFor(state->_fetchAiDevices(true));
        QCOMPARE(state->selectedDevice()->name, QStringLiteral("乙-新"));
        QCOMPARE(state->selectedStatus(), QStringLiteral("停止"));
        QCOMPARE(removed.size(), 0);

        // The selected B is gone and C now leads the list, so C must be selected, and not A, which
        // was there before.
        f->server.on(devicesPath(), devices({device("M", "C", "丙"), device("M", "A", "甲")}));
        velmora::waitFor(state->_fetchAiDevices(true));
        // The new selection may come a little after the refresh. Until then the optional can be
        // empty, and value_or() lets the comparison be repeated without reading an empty one.
        QTRY_COMPARE(state->selectedDevice().value_or(AiDeviceListItem{}).name, QStringLiteral("丙"));
    }

    // A session notification (here a silent renewal) while the chart loads drops that load's answer: the chart is
    // asked for again with the new session, and the ring does not stay up.
    void chartLoadAcrossASessionChange() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        ScriptedResponse slow = details("甲");
        // The delay keeps the first chart load open long enough for the session to be renewed in
        // the middle of it.
        slow.delayMs = 600;
        f->server.on(detailsPath(), slow);
        // Returns as soon as the list is there, since waiting for the chart would end the very
        // load this test needs to interrupt.
        auto state = started(false);
        QVERIFY(state);
        QTRY_COMPARE(state->chartBody(), DeviceSectionState::ChartLoading);
        f->server.on(f->path("/refresh_session.php"),
                     ScriptedResponse::ok(AuthFixture::session("tok-10", "13800000000", "绿源")));
        QVERIFY(velmora::waitFor(f->provider().triggerRefreshSession()));
        // The repeated request gets the same slow answer, so the chart needs at least another 600
        // ms and the default timeout is raised.
        QTRY_COMPARE_WITH_TIMEOUT(state->chartBody(), DeviceSectionState::ChartShown, 5000);
        QVERIFY(!state->isLoadingChart());
        // The last request carries the renewed token, which shows that the chart was asked for
        // again and that the first answer was not simply accepted late.
        QCOMPARE(f->server.requests().last().path, detailsPath());
        QCOMPARE(f->server.requests().last().header("authorization"), QByteArray("Bearer tok-10"));
    }

    // The timer refreshes list and chart without showing a progress ring; a 401 stops it and keeps the list.
    void refreshTimer() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        f->server.on(detailsPath(), details("甲"));
        auto state = std::make_unique<DeviceSectionState>();
        // Short enough for several ticks to happen within the test's waits.
        state->setRefreshPeriod(std::chrono::milliseconds(150));
        state->setAuth(&f->provider());
        state->start();
        QVERIFY(state->refreshTimerActive());
        // The first load may show the ring, so it has to finish before the ring is watched.
        QTRY_COMPARE(state->chartBody(), DeviceSectionState::ChartShown);
        // A tick asks for the list and the chart, and the chart stays on screen meanwhile.
        bool ringShown = false;
        // Looks at the chart on every change, because a ring shown only for a moment would be gone
        // by the time of the final check.
        connect(state.get(), &DeviceSectionState::chartChanged, this,
                [&] { ringShown = ringShown || state->chartBody() == DeviceSectionState::ChartLoading; });
        // Only requests after this point count, which leaves out the sign-in and the first load.
        const auto before = f->server.requests().size();
        // The two requests of a tick may reach the service in either order.
        const auto askedSince = [&](const QString& path) {
            // The list of requests is fetched anew on each call, since it grows while the check is
            // being repeated.
            const auto& requests = f->server.requests();
            return std::any_of(requests.begin() + before, requests.end(),
                               [&](const RecordedRequest& r) { return r.path == path; });
        };
        QTRY_VERIFY(askedSince(devicesPath()) && askedSince(detailsPath()));
        QVERIFY(!ringShown);

        // Replaces the standing list answer, so the next tick meets the 401. The device shown
        // before must remain although the timer stops.
        f->server.on(devicesPath(), ScriptedResponse{401, {}, "{}"});
        QTRY_VERIFY(!state->refreshTimerActive());
        QCOMPARE(chipNames(*state), QStringList{"甲"});
        QVERIFY(f->console.contains("Auth error during AI device fetch, stopping timer."));
    }

    // A wrong-type answer on refresh leaves the list as it was.
    void failedRefreshKeepsTheList() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        f->server.on(detailsPath(), details("甲"));
        auto state = started();
        QVERIFY(state);
        // The same kind of answer makes a first load end in DevicesFailed; here a list is already
        // on screen, and the failure goes only to the console.
        f->server.on(devicesPath(), devices({QJsonObject{{"machine_id", 5}}}));
        velmora::waitFor(state->_fetchAiDevices(true));
        QCOMPARE(chipNames(*state), QStringList{"甲"});
        QCOMPARE(state->section(), DeviceSectionState::DeviceList);
        QVERIFY(state->hasSelection());
        QVERIFY(f->console.anyContains("Unexpected Error fetching AI devices: "));
    }

    // An answer for a device that is no longer selected is dropped; a failed chart load says so.
    void chartAnswers() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲"), device("M", "B", "乙")}));
        f->server.on(detailsPath(), details("甲"));
        auto state = started();
        QVERIFY(state);
        // The late answer has its own name, so it can be told apart from both the chart on screen
        // and the answer for 乙.
        ScriptedResponse slow = details("甲-迟到", 5);
        slow.delayMs = 300;
        // The order matters: the first queued answer goes to the refresh of 甲, the second to the
        // request that follows when 乙 is selected.
        f->server.enqueue(detailsPath(), slow);
        f->server.enqueue(detailsPath(), details("乙", 4));
        state->_selectDeviceAt(0); // the selected chip does nothing
        QCOMPARE(state->chartBody(), DeviceSectionState::ChartShown);
        // The count is taken before the refresh, so that the wait below can see exactly this one
        // request arrive.
        const auto sent = f->server.requests().size();
        state->_fetchChartData(state->selectedDevice().value(), true); // 甲's refresh gets the slow answer
        // 乙's request goes out once 甲's has reached the service, so that each gets the answer meant for it.
        QTRY_COMPARE(f->server.requests().size(), sent + 1);
        state->_selectDeviceAt(1);
        QCOMPARE(state->chartBody(), DeviceSectionState::ChartLoading);
        // The chart data is empty while the new chart loads, hence value_or() in a comparison that
        // is tried repeatedly.
        QTRY_COMPARE(state->chartData().value_or(AiDeviceDetailData{}).name, QStringLiteral("乙"));
        // Longer than the 300 ms delay, so the answer for 甲 has come in by the time the name is
        // checked again.
        QTest::qWait(500);
        QCOMPARE(state->chartData()->name, QStringLiteral("乙"));

        // Both queued answers are used up by now, so the standing answer applies again.
        f->server.on(detailsPath(), ScriptedResponse::error("设备不存在"));
        // A refresh that fails does not keep the old chart, unlike a failed refresh of the list,
        // which leaves the devices in place.
        velmora::waitFor(state->_fetchChartData(state->selectedDevice().value(), true));
        QCOMPARE(state->chartBody(), DeviceSectionState::ChartFailed);
        QCOMPARE(state->chartPlaceholder(), QStringLiteral("图表加载失败"));
        // An empty list of averages is a valid answer and has its own state and text, separate
        // from a failed load.
        f->server.on(detailsPath(), ScriptedResponse::ok(QJsonObject{{"averages_24h", QJsonArray{}}}));
        velmora::waitFor(state->_fetchChartData(state->selectedDevice().value(), true));
        QCOMPARE(state->chartBody(), DeviceSectionState::ChartNoData);
        QCOMPARE(state->chartPlaceholder(), QStringLiteral("最近24小时无数据"));
    }

    // "详细记录" asks the navigator for the selected device's dialog.
    void detailsButton() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        f->server.on(detailsPath(), details("甲"));
        auto state = started();
        QVERIFY(state);
        // The navigator is a shared instance, so the spy is created just before the call and sees
        // only this request.
        QSignalSpy opened(Navigator::instance(), &Navigator::deviceDetailsRequested);
        state->_showDeviceDetailDialog();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.at(0), (QList<QVariant>{"M", "A", "甲"}));
    }

    // The dialog's one load: its content on success, and the failure text for each kind of failure.
    void detailDialog_data() {
        QTest::addColumn<ScriptedResponse>("answer");
        QTest::addColumn<QString>("error");
        QJsonArray records;
        // Seven records, dated 10 to 16 December, alternate between on and off, starting with on.
        // Seven is not a multiple of three, so the last row of the table is left partly empty.
        for (int i = 0; i < 7; ++i)
            records.append(QJsonObject{{"time", QStringLiteral("2026-12-%1 08:00:00").arg(10 + i)},
                                       {"state", i % 2 ? "off" : "on"}});
        QJsonArray hour{QJsonObject{{"time", "2026-12-15 08:00:00"}, {"value", 1}},
                        QJsonObject{{"time", "2026-12-15 08:05:00"}, {"value", 3}}};
        QTest::newRow("loaded") << ScriptedResponse::ok(QJsonObject{
                                       {"unit_symbol", "dB"}, {"averages_1h", hour}, {"on_off_records_14d", records}})
                                << "";
        QTest::newRow("401") << ScriptedResponse{401, {}, "{}"} << "错误: Exception: 无法加载设备详情: 授权失败 (401)";
        // A member that is present must be a list. The "loaded" row leaves averages_3h out
        // altogether, and that is accepted.
        QTest::newRow("malformed list") << ScriptedResponse::ok(QJsonObject{{"averages_3h", "text"}})
                                        << "错误: Exception: 无法加载设备详情: \"averages_3h\" is not a list";
    }
    void detailDialog() {
        QFETCH(ScriptedResponse, answer);
        QFETCH(QString, error);
        f->server.on(detailsPath(), answer);
        AiDeviceDetailDialogState dialog;
        // The properties are set by name, so a wrong name would not fail to compile. All three are
        // set before the load, which needs the session and both ids.
        dialog.setProperty("auth", QVariant::fromValue(&f->provider()));
        dialog.setProperty("machineId", "M");
        dialog.setProperty("sensorId", "A");
        QCOMPARE(dialog.content(), AiDeviceDetailDialogState::NoResult);
        velmora::waitFor(dialog._fetchDetails());
        QCOMPARE(f->server.requests().last().query.queryItemValue("sensor_id"), QStringLiteral("A"));
        if (!error.isEmpty()) {
            QCOMPARE(dialog.content(), AiDeviceDetailDialogState::Failed);
            QCOMPARE(dialog.errorText(), error);
            QVERIFY(f->console.anyContains("Error fetching device details: "));
            // A failed load has no sections or table, so the checks below apply only to the loaded
            // case.
            return;
        }
        QCOMPARE(dialog.content(), AiDeviceDetailDialogState::Loaded);
        QCOMPARE(dialog.unitText(), QStringLiteral("单位: dB"));
        QStringList kinds;
        for (const QVariant& section : dialog.sections())
            kinds << section.toMap().value("kind").toString();
        // The answer holds only averages_1h, so the first section has a chart and the other two
        // have none.
        QCOMPARE(kinds, (QStringList{"chart", "none", "none"}));
        // At this argument the table has three columns, so seven records make three rows: three,
        // three and one.
        const QVariantMap table = dialog.table(900);
        QCOMPARE(table.value("columns").toInt(), 3);
        QCOMPARE(table.value("rows").toInt(), 3);
        // The third row starts with the seventh record, dated 16 December, and its other two cells
        // are blank fillers.
        const QVariantList third = table.value("cells").toList().at(2).toList();
        QCOMPARE(third.at(0).toMap().value("time").toString(), QStringLiteral("2026-12-16 08:00:00"));
        QVERIFY(third.at(1).toMap().value("blank").toBool() && third.at(2).toMap().value("blank").toBool());
        // The second cell of the first row is the record with index 1, whose state is "off", shown
        // as "关闭".
        QCOMPARE(table.value("cells").toList().at(0).toList().at(1).toMap().value("stateText").toString(),
                 QStringLiteral("关闭"));
    }

    // Closing the dialog before the answer drops it, failure included.
    void detailDialogClosedEarly() {
        ScriptedResponse slow = ScriptedResponse::error("设备不存在");
        // Leaves time to destroy the dialog while its request is still open.
        slow.delayMs = 200;
        f->server.on(detailsPath(), slow);
        auto dialog = std::make_unique<AiDeviceDetailDialogState>();
        dialog->setProperty("auth", QVariant::fromValue(&f->provider()));
        dialog->start();
        QCOMPARE(dialog->content(), AiDeviceDetailDialogState::Loading);
        // Destroys the state in the middle of the load. When the answer comes, nothing may touch
        // the object or log the failure.
        dialog.reset();
        QTest::qWait(400);
        // Shows that the request did reach the service; otherwise the missing log line would prove
        // nothing.
        QCOMPARE(f->server.requests().last().path, detailsPath());
        QVERIFY(!f->console.anyContains("Error fetching device details: "));
    }

    // Signing out and in again while a load runs: the new session loads anew, the old answer is dropped.
    void aSessionChangeDropsOldAnswers() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        f->server.on(detailsPath(), details("甲"));
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        auto state = started();
        QVERIFY(state);
        // If this 401 were taken for the new session, it would stop the refresh timer, which is
        // what the checks at the end look for.
        ScriptedResponse old{401, {}, "{}"};
        old.delayMs = 300;
        f->server.enqueue(devicesPath(), old);
        // The result is not waited for, so the load is still running when the session ends.
        state->_fetchAiDevices(true);
        velmora::waitFor(f->provider().logout());
        // Set between logout and login, so the list that the new session loads can be told from
        // the old one by its device.
        f->server.on(devicesPath(), devices({device("M", "B", "乙")}));
        velmora::waitFor(f->provider().login("13800000000", "pw"));
        QTRY_COMPARE(chipNames(*state), QStringList{"乙"});
        QTest::qWait(400); // the old session's 401 arrives meanwhile
        QVERIFY(state->refreshTimerActive());
        QCOMPARE(state->section(), DeviceSectionState::DeviceList);
        QCOMPARE(state->deviceError(), QString());
    }

    // Signing out empties the section and stops the timer; signed out nothing is asked.
    void signedOut() {
        f->server.on(devicesPath(), devices({device("M", "A", "甲")}));
        f->server.on(detailsPath(), details("甲"));
        f->server.on(f->path("/logout.php"), ScriptedResponse::ok(QJsonValue()));
        auto state = started();
        QVERIFY(state);
        // A search text is entered first, so that the check for an empty query shows that signing
        // out clears it.
        state->_onSearchChanged(QStringLiteral("甲"));
        velmora::waitFor(f->provider().logout());
        QCOMPARE(state->section(), DeviceSectionState::SignedOut);
        QCOMPARE(state->deviceMessage(), QStringLiteral("请先登录以查看设备"));
        QVERIFY(!state->refreshTimerActive());
        QCOMPARE(state->devices()->count(), 0);
        QCOMPARE(state->searchQuery(), QString());
        // The count is taken after the logout, so any later request must come from the second
        // state.
        const auto before = f->server.requests().size();
        // A state that is started while signed out must neither send a request nor start its
        // timer.
        DeviceSectionState other;
        other.setAuth(&f->provider());
        other.start();
        QTest::qWait(100);
        QCOMPARE(f->server.requests().size(), before);
        QVERIFY(!other.refreshTimerActive());
    }
};

// Runs the private slots as tests, with init() and cleanup() around each one and around each row
// of a data-driven test, so no row sees the answers or requests of another.
QTEST_MAIN(TestHomeDevices)
#include "tst_home_devices.moc"
