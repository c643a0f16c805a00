// Device records read strictly, service times, and every numeric rule of the home chart, with the worked examples.
#include "models/ai_device_detail.h"
#include "models/ai_device_detail_data.h"
#include "models/ai_device_list_item.h"
#include "services/api_service.h"
#include "services/errors.h"
#include "support/console_capture.h"
#include "utils/chart_scales.h"
#include "utils/service_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace velmora;

namespace {

// Checks how device records are read and how their values become chart ranges, labels and tables.
// Records enter in two ways: parsed directly by Qt, or wrapped in a service answer, which matters
// where the spelling of a number decides the result. Chart tests build points from plain values
// and compare the computed scales and labels with figures worked out by hand. Most cases are
// table-driven, a _data slot supplying the rows for the slot of the same name, and all rely on the
// time zone set before the first test.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// A record as the app reads it from the service: through the answer's envelope and its JSON reading.
QJsonObject answered(const QByteArray& record) {
    HttpResponse answer;
    answer.status = 200;
    // The record is pasted in as raw text, so 2.0 and 2e0 reach the reader as spelled; writing
    // them from a C++ double would give plain 2.
    answer.body = R"({"status":"ok","data":)" + record + "}";
    return ApiService::_handleResponse(answer).toObject();
}

// Gives the value at index i the time i:00 on one day, zero-padded because the time text needs two
// digits. The hour wraps after 23, so a 25th value would read 00:00 again. An empty value still
// makes an entry, with a time but no value.
QList<ChartDataPoint> series(const QList<std::optional<double>>& values) {
    QList<ChartDataPoint> out;
    for (qsizetype i = 0; i < values.size(); ++i)
        out.append({QStringLiteral("2026-12-15 %1:00:00").arg(i % 24, 2, 10, QLatin1Char('0')), values[i]});
    return out;
}

} // namespace

// Qt Test calls the private slots itself, and runs a slot once for each row of its _data slot.
class TestDevices : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every other slot, so the zone is in place before any time is converted;
    // expectations such as 00:30Z reading as 08:30 hold only at UTC+8. In the POSIX form the sign
    // is reversed: CST-8 lies eight hours east of UTC.
    void initTestCase() {
        // China Standard Time, UTC+8 all year; Windows' C runtime reads only the POSIX form.
#ifdef Q_OS_WIN
        qputenv("TZ", "CST-8");
#else
        qputenv("TZ", "Asia/Shanghai");
#endif
    }

    // Rows that must fail leave name and status empty, since those are compared only after a
    // successful read.
    void listItem_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::newRow("full") << QByteArray(R"({"machine_id":"M","sensor_id":"S","name":"A","status":"正常",
            "latest_value_raw":3,"latest_time":"2026-12-15 08:00:00","type":2,"yuzhi":50.5})")
                              << false << "A"
                              << "正常";
        // An explicit null name and a missing status both end in the default text.
        QTest::newRow("defaults") << QByteArray(R"({"name":null})") << false << "未知设备"
                                  << "未知";
        QTest::newRow("number for a text") << QByteArray(R"({"machine_id":1001})") << true << ""
                                           << "";
        QTest::newRow("text for a number") << QByteArray(R"({"latest_value_raw":"3.5"})") << true << ""
                                           << "";
        QTest::newRow("fraction for an integer") << QByteArray(R"({"type":1.5})") << true << ""
                                                 << "";
        // A whole number written as a decimal is not an integer either.
        QTest::newRow("integer written with .0") << QByteArray(R"({"type":2.0})") << true << ""
                                                 << "";
        QTest::newRow("integer written with an exponent") << QByteArray(R"({"type":2e0})") << true << ""
                                                          << "";
        // This is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992 and
        // silently name another number.
        QTest::newRow("integer beyond 2^53") << QByteArray(R"({"type":9007199254740993})") << true << ""
                                             << "";
        QTest::newRow("negative integer") << QByteArray(R"({"name":"B","type":-3})") << false << "B"
                                          << "未知";
    }
    void listItem() {
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        QFETCH(QString, name);
        QFETCH(QString, status);
        try {
            const AiDeviceListItem item = AiDeviceListItem::fromJson(answered(json));
            // Reached only when the read did not throw, so a row that should fail is caught here.
            // An exception other than TypeError is not caught below and fails the test as well.
            QVERIFY(!fails);
            QCOMPARE(item.name, name);
            QCOMPARE(item.status, status);
        } catch (const TypeError&) {
            QVERIFY(fails);
        }
    }

    void listFromData() {
        // A missing list and a null one both mean no devices, whereas a value of another type, or
        // a member that is not an object, is refused.
        QCOMPARE(AiDeviceListItem::listFromData(object("{}")).size(), 0);
        QCOMPARE(AiDeviceListItem::listFromData(object(R"({"devices":null})")).size(), 0);
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceListItem::listFromData(object(R"({"devices":{}})")));
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceListItem::listFromData(object(R"({"devices":[1]})")));
        const auto two = AiDeviceListItem::listFromData(
            object(R"({"devices":[{"machine_id":"M","sensor_id":"A"},{"machine_id":"M","sensor_id":"B"}]})"));
        QCOMPARE(two.size(), 2);
        QVERIFY(!two[0].isSameDevice(two[1])); // same machine, another sensor
    }

    void detailData() {
        const AiDeviceDetailData d = AiDeviceDetailData::fromJson(
            object(R"({"averages_24h":[{"time":"2026-12-15 08:00:00","value":1},{"time":"x"}],"averages_1h":"text",
                       "on_off_records_14d":[{"time":"t"}]})"));
        QCOMPARE(d.name, QStringLiteral("未知设备"));
        // A missing type becomes -1 rather than an error.
        QCOMPARE(d.type, -1);
        // The entry without a value is kept, so the list still has its two positions.
        QCOMPARE(d.averages24h.size(), 2);
        QCOMPARE(d.averages24h[0].value, std::optional<double>(1));
        QCOMPARE(d.averages24h[1].value, std::nullopt);
        QCOMPARE(d.averages1h.size(), 0); // not a list: empty
        QCOMPARE(d.onOffRecords14d[0].state, QStringLiteral("unknown"));
        // The leniency towards a non-list stops at the list itself: a real list with a member that
        // is not an object is refused.
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetailData::fromJson(object(R"({"averages_24h":[5]})")));
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetailData::fromJson(object(R"({"type":"1"})")));
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetailData::fromJson(answered(R"({"type":1.0})")));
        // The spelling rule is for integers only: 2.0 is fine for the decimal yuzhi_converted,
        // while type as 1.0 is refused just above.
        QCOMPARE(AiDeviceDetailData::fromJson(answered(R"({"type":1,"yuzhi_converted":2.0})")).type, 1);
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetailData::fromJson(object(R"({"unit_symbol":3})")));
    }

    // Text without a zone is taken as local time; text with one is converted. So 08:30 at +0900 is
    // 23:30 UTC the day before, which is 07:30 at UTC+8, and 08:30 at -05 is 13:30 UTC, or 21:30.
    void serviceTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("local"); // "yyyy-MM-dd HH:mm:ss" in Asia/Shanghai, "" when it does not parse
        QTest::newRow("space, no zone") << "2026-12-15 08:30:00"
                                        << "2026-12-15 08:30:00";
        QTest::newRow("T, no seconds") << "2026-12-15T08:30"
                                       << "2026-12-15 08:30:00";
        QTest::newRow("UTC") << "2026-12-15T00:30:00Z"
                             << "2026-12-15 08:30:00";
        QTest::newRow("offset") << "2026-12-15 08:30:00+0900"
                                << "2026-12-15 07:30:00";
        QTest::newRow("fractions") << "2026-12-15 08:30:00.123456"
                                   << "2026-12-15 08:30:00";
        // The other zone and fraction forms of ISO 8601.
        QTest::newRow("hours-only offset (PostgreSQL)") << "2026-12-15 08:30:00+08"
                                                        << "2026-12-15 08:30:00";
        QTest::newRow("negative hours-only offset") << "2026-12-15 08:30:00-05"
                                                    << "2026-12-15 21:30:00";
        QTest::newRow("lower-case z and t") << "2026-12-15t00:30:00z"
                                            << "2026-12-15 08:30:00";
        QTest::newRow("comma before fractions") << "2026-12-15T00:30:00,5Z"
                                                << "2026-12-15 08:30:00";
        QTest::newRow("space before the zone") << "2026-12-15 08:30:00 +08:00"
                                               << "2026-12-15 08:30:00";
        QTest::newRow("space before Z") << "2026-12-15 00:30:00.123 Z"
                                        << "2026-12-15 08:30:00";
        // One space before the zone is accepted, two are not.
        QTest::newRow("two spaces before the zone") << "2026-12-15 08:30:00  +08:00"
                                                    << "";
        QTest::newRow("offset of three digits") << "2026-12-15 08:30:00+080"
                                                << "";
        QTest::newRow("date only") << "2026-12-15"
                                   << "";
        QTest::newRow("nonsense") << "昨天"
                                  << "";
        QTest::newRow("month 13") << "2026-13-15 08:30:00"
                                  << "";
    }
    void serviceTime() {
        QFETCH(QString, text);
        QFETCH(QString, local);
        const auto time = parseServiceTimeLocal(text);
        // A failed parse gives a null QString, which compares equal to the row's empty text.
        QCOMPARE(time ? time->toString("yyyy-MM-dd HH:mm:ss") : QString(), local);
    }

    // Where the values differ, the margin is a tenth of their span: -2 to 8 spans 10, giving -3
    // and 9. Equal values have no span and get 0.1 instead. The interval is a quarter of the
    // range, here 12 / 4 = 3.
    void homeValueRange_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("interval");
        QTest::newRow("one point at 5") << QList<double>{5} << 4.9 << 5.1 << 0.05;
        QTest::newRow("all 0") << QList<double>{0, 0, 0} << 0.0 << 0.1 << 0.025;
        QTest::newRow("-2 to 8") << QList<double>{-2, 8, 3} << -3.0 << 9.0 << 3.0;
        // The span is 9.5 and the margin 0.95, so the bottom would be -0.45; with no negative
        // value it stops at 0. The interval is then 10.95 / 4 = 2.7375.
        QTest::newRow("0.5 to 10: bottom held at 0") << QList<double>{0.5, 10} << 0.0 << 10.95 << 2.7375;
    }
    void homeValueRange() {
        QFETCH(QList<double>, values);
        QFETCH(double, bottom);
        QFETCH(double, top);
        QFETCH(double, interval);
        const chart::Range r = chart::homeValueRange(values);
        // qFuzzyCompare is relative and of no use when one side is 0, as some bottoms are, so both
        // sides are shifted by 1.
        QVERIFY(qFuzzyCompare(r.bottom + 1, bottom + 1));
        QVERIFY(qFuzzyCompare(r.top, top));
        QVERIFY(qFuzzyCompare(chart::homeHorizontalInterval(r), interval));
    }

    void homeIntervals() {
        // The results are a quarter of the first argument: 4 / 4 = 1 and 23 / 4 = 5.75.
        QCOMPARE(chart::homeVerticalInterval(4, 23), 1.0);
        QCOMPARE(chart::homeVerticalInterval(23, 23), 5.75);
        // Label intervals are whole numbers: a quarter of 5, 12 and 23, rounded down, gives 1, 3
        // and 5.
        QCOMPARE(chart::homeBottomLabelInterval(5), 1.0);
        QCOMPARE(chart::homeBottomLabelInterval(12), 3.0);
        QCOMPARE(chart::homeBottomLabelInterval(23), 5.0);
    }

    // The bottom labels of a chart of n entries, all with values.
    void bottomLabels_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QList<double>>("positions");
        // Twelve entries lie at x = 0 to 11 and the interval is 3; the last position gets its
        // label although it is only 2 past the 9.
        QTest::newRow("12 points") << 12 << QList<double>{0, 3, 6, 9, 11};
        QTest::newRow("5 points: every position") << 5 << QList<double>{0, 1, 2, 3, 4};
        QTest::newRow("1 point") << 1 << QList<double>{0};
    }
    void bottomLabels() {
        QFETCH(int, entries);
        QFETCH(QList<double>, positions);
        QList<std::optional<double>> values;
        for (int i = 0; i < entries; ++i)
            values.append(i);
        const auto built = chart::buildHomeChart(series(values), QStringLiteral("mg/m³"));
        QVERIFY(built);
        QList<double> got;
        for (const chart::Label& l : built->bottomLabels)
            got << l.at;
        QCOMPARE(got, positions);
        // The series starts at midnight, so the label at position 0 reads 00:00.
        QCOMPARE(built->bottomLabels.first().text, QStringLiteral("00:00"));
    }

    void homeChart() {
        // 24 entries, the 10th without a value: 23 points, x still 0..23, the line joins the 9th and 11th.
        QList<std::optional<double>> values;
        for (int i = 0; i < 24; ++i)
            values.append(i == 9 ? std::nullopt : std::optional<double>(i % 5));
        const auto built = chart::buildHomeChart(series(values), std::nullopt);
        QVERIFY(built);
        QCOMPARE(built->points.size(), 23);
        QCOMPARE(built->xMax, 23.0);
        // Index 9 holds the entry at x = 10, because the one at x = 9 has no value; its y is 10 %
        // 5 = 0.
        QCOMPARE(built->points[9], (chart::Point{10, 0}));
        // The trailing space separates the number from the unit and stays when there is no unit.
        QCOMPARE(built->tooltipTitles[0], QStringLiteral("0.00 "));
        QCOMPARE(built->tooltipTimes[1], QStringLiteral("01:00"));
        // Left labels: one decimal and the unit, never at the top or the bottom.
        for (const chart::Label& l : built->leftLabels) {
            QVERIFY(l.at > built->y.bottom + 0.01 && l.at < built->y.top - 0.01);
            QVERIFY(l.text.endsWith(' '));
        }
        // Entries without a single value give no chart at all, rather than an empty one.
        QVERIFY(!chart::buildHomeChart(series({std::nullopt, std::nullopt}), std::nullopt));
    }

    void unreadableTimeKeepsItsPoint() {
        // The capture must exist before the chart is built, as the message is written during the
        // build.
        test::ConsoleCapture console;
        QList<ChartDataPoint> points = series({1, 2, 3});
        points[1].time = QStringLiteral("bad");
        const auto built = chart::buildHomeChart(points, QStringLiteral("dB"));
        QVERIFY(built);
        QCOMPARE(built->points.size(), 3);
        // The point stays on the line at its index, but its tooltip has no time and the axis shows
        // no label at x = 1.
        QCOMPARE(built->tooltipTimes[1], QString());
        QVERIFY(console.contains("Error parsing chart time: bad, using index as fallback x-value"));
        for (const chart::Label& l : built->bottomLabels)
            QVERIFY(l.at != 1);
    }

    // The detail charts' scales, with the worked examples.
    void detailScale_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("interval");
        QTest::addColumn<QStringList>("leftLabels");
        // The range of 1.0 gives an interval of 0.25. The labels at 4.75 and 5.25 are rounded to
        // 4.8 and 5.3, and the top, 5.5, has none.
        QTest::newRow("three at 5") << QList<double>{5, 5, 5} << 4.5 << 5.5 << 0.1 << 0.25
                                    << QStringList{"4.5", "4.8", "5.0", "5.3"};
        // The interval is (11.0 + 0.5) / 4 = 2.875. The bottom is labelled, then the multiples 0,
        // 2.875, 5.75 and 8.625; the top is not.
        QTest::newRow("0 to 10") << QList<double>{0, 10} << -0.5 << 11.0 << 0.5 << 2.875
                                 << QStringList{"-0.5", "0.0", "2.9", "5.8", "8.6"};
        QTest::newRow("0 to 0.5") << QList<double>{0, 0.5} << -0.1 << 0.7 << 0.1 << 0.2
                                  << QStringList{"0.0", "0.2", "0.4", "0.6"};
    }
    void detailScale() {
        QFETCH(QList<double>, values);
        QFETCH(double, bottom);
        QFETCH(double, top);
        QFETCH(double, step);
        QFETCH(double, interval);
        QFETCH(QStringList, leftLabels);
        const chart::DetailScale scale = chart::detailScale(values);
        // The bounds are compared with an absolute tolerance, since tenths are not exact in
        // binary.
        QVERIFY(qAbs(scale.range.bottom - bottom) < 1e-9);
        QVERIFY(qAbs(scale.range.top - top) < 1e-9);
        QCOMPARE(scale.step, step);
        QVERIFY(qAbs(scale.horizontalInterval - interval) < 1e-9);
        QList<DataPoint> points;
        // All points share one time because only the left axis is examined here.
        for (double v : values)
            points.append({QDateTime(QDate(2026, 12, 15), QTime(8, 0)), v});
        QStringList got;
        for (const chart::Label& l : chart::buildDetailChart(points, "u").leftLabels)
            got << l.text;
        QCOMPARE(got, leftLabels);
    }

    void detailBottomLabels_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("hoursApart"); // between the first and the last point
        QTest::addColumn<double>("interval");
        QTest::addColumn<QList<double>>("positions");
        QTest::addColumn<bool>("dates");
        // The interval is 23 / 5 = 4.6, so labels fall at 4.6, 9.2, 13.8 and 18.4, which round to
        // 5, 9, 14 and 18.
        QTest::newRow("24 points over 23 hours") << 24 << 23 << 4.6 << QList<double>{0, 5, 9, 14, 18, 23} << true;
        // Starting at 20:00, these points also run past midnight, to 07:00, yet show no dates: a
        // change of day alone does not bring them in.
        QTest::newRow("12 points over 11 hours") << 12 << 11 << 2.2 << QList<double>{0, 2, 4, 7, 9, 11} << false;
        QTest::newRow("one point") << 1 << 0 << 1.0 << QList<double>{0} << false;
    }
    void detailBottomLabels() {
        QFETCH(int, count);
        QFETCH(int, hoursApart);
        QFETCH(double, interval);
        QFETCH(QList<double>, positions);
        QFETCH(bool, dates);
        QList<DataPoint> points;
        const QDateTime start(QDate(2026, 12, 14), QTime(20, 0));
        // Spreads the points evenly from the start to hoursApart later; a single point would
        // otherwise divide by zero.
        for (int i = 0; i < count; ++i)
            points.append({start.addSecs(count > 1 ? qint64(i) * hoursApart * 3600 / (count - 1) : 0), double(i)});
        QVERIFY(qAbs(chart::detailBottomLabelInterval(count) - interval) < 1e-9);
        QCOMPARE(chart::detailShowsDates(points), dates);
        const chart::LineChartData built = chart::buildDetailChart(points, "u");
        QList<double> got;
        // Labels may sit between points, so their positions are rounded before the comparison.
        for (const chart::Label& l : built.bottomLabels)
            got << double(qRound(l.at));
        QCOMPARE(got, positions);
        // Labels with a date take two lines and need the taller band.
        QCOMPARE(built.bottomBand, dates ? 36.0 : 22.0);
        QCOMPARE(built.bottomLabels.first().text, dates ? QStringLiteral("12-14\n20:00") : QStringLiteral("20:00"));
    }

    void onOffTableShape_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("900, 2 records") << 900.0 << 2 << 4 << 1;
        // Width alone does not set the columns: seven records take three where 2 and 12 take four.
        // Rows are records over columns, rounded up: 7 / 3 gives 3.
        QTest::newRow("900, 7 records") << 900.0 << 7 << 3 << 3;
        QTest::newRow("900, 12 records") << 900.0 << 12 << 4 << 3;
        QTest::newRow("narrow") << 150.0 << 5 << 1 << 5;
        QTest::newRow("none") << 900.0 << 0 << 4 << 0;
    }
    void onOffTableShape() {
        QFETCH(double, width);
        QFETCH(int, records);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QCOMPARE(chart::onOffTableShape(width, records), (chart::TableShape{columns, rows}));
    }

    // The detail records: strict lists; a record whose time cannot be read is left out with a console line, never
    // placed at the time of loading.
    void detailRecords() {
        test::ConsoleCapture console;
        const AiDeviceDetail d = AiDeviceDetail::fromJson(object(
            R"({"unit_symbol":"dB","averages_1h":[{"time":"2026-12-15T08:00:00+09:00","value":2},{"time":"later"},{}],
                "on_off_records_14d":[{"time":"2026-12-15 08:00:00","state":"on"},{"time":"2026-12-15 18:00:00","state":"off"},
                                     {"time":"昨天","state":"on"},{"time":"2026-12-16 09:00:00+08","state":"on"}]})"));
        // Of the three entries, the one with an unreadable time and the one with none are dropped.
        QCOMPARE(d.averages1h.size(), 1);
        QCOMPARE(d.averages1h[0].time.toString("HH:mm"), QStringLiteral("08:00")); // kept in its own zone
        QCOMPARE(d.averages1h[0].value, 2.0);
        QVERIFY(console.anyContains("Error parsing date for DataPoint: later - "));
        QVERIFY(console.anyContains("Error parsing date for DataPoint:  - ")); // no time at all
        QCOMPARE(d.onOffRecords14d.size(), 3);
        QVERIFY(d.onOffRecords14d[0].isOn() && !d.onOffRecords14d[1].isOn());
        // Converted to a fixed UTC+8 offset first, so the check does not depend on the zone the
        // record keeps.
        QCOMPARE(d.onOffRecords14d[2].time.toOffsetFromUtc(8 * 3600).toString("MM-dd HH:mm"),
                 QStringLiteral("12-16 09:00"));
        QCOMPARE(d.unitName, QString());
        // This reader refuses text in place of a list, where AiDeviceDetailData reads an empty
        // list.
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetail::fromJson(object(R"({"averages_3h":"text"})")));
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetail::fromJson(object(R"({"averages_3h":[1]})")));
        // A value of the wrong type is an error even in an entry that has no time, which by itself
        // would only be dropped.
        QVERIFY_THROWS_EXCEPTION(TypeError, AiDeviceDetail::fromJson(object(R"({"averages_1h":[{"value":"3"}]})")));
        QCOMPARE(chart::detailSectionKind({}), chart::DetailSection::NoData);
        // Having points but no usable number among them is told apart from having no points.
        QCOMPARE(chart::detailSectionKind({{QDateTime::currentDateTime(), qQNaN()}}),
                 chart::DetailSection::InvalidData);
    }

    void axisValuesAndRemainders() {
        // Both ends are included: 11 is added though it is no multiple of 3, while the 9 in the
        // next case, already a multiple, appears once.
        QCOMPARE(chart::axisValues(0, 11, 3), (QList<double>{0, 3, 6, 9, 11}));
        QCOMPARE(chart::axisValues(-3, 9, 3), (QList<double>{-3, 0, 3, 6, 9}));
        // In binary 0.3 / 0.1 falls just short of 3, so a plain remainder would be nearly 0.1; the
        // distance to the nearest multiple is nearly 0.
        QVERIFY(chart::distanceToMultiple(0.3, 0.1) < 1e-9);
        QVERIFY(qFuzzyCompare(chart::distanceToMultiple(-2.5, 1), 0.5));
    }
};

QTEST_MAIN(TestDevices)
#include "tst_devices.moc"
