/*
 * Stores the readings and on/off events of monitoring devices and serves them as lists, averages
 * and CSV exports. Uploads are parsed and checked in full, then written in batches; queries derive
 * a device's status from its newest reading and newest event. Methods that act for a caller filter
 * by the caller's enterprise, so another enterprise's device looks like one that does not exist.
 * Database work runs under the recursive mutex shared through Data, which long jobs release
 * between steps. An export begins with startExport, whose returned state is then handed to
 * exportPiece until that returns false.
 */
#include "devices/devices.h"

#include "common/crypto.h"
#include "http/server.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <map>
#include <sstream>

namespace velmora::server {

namespace {

constexpr size_t kIngestBatch = 500; // rows per transaction: other requests get the lock between batches

// In seconds. A reading exactly 900 seconds old still counts as current; at 901 the device is
// offline.
constexpr int64_t kOfflineAfter = 15 * 60;

// "YYYY-MM-DD HH:MM:SS" (or with a "T") in local time, or seconds since the epoch (at most 12 digits).
int64_t parseTime(const std::string& text) {
    const auto refuse = [&] {
        // The refusal names what was sent, shortened and made printable: it goes back in a JSON answer.
        return ServiceError("无法识别的时间: " + http::printable(text.substr(0, 40)));
    };
    // Digits alone are read as epoch seconds, so a compact date such as 20260101 is taken as a
    // number of seconds, not as a day.
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // Twelve digits fit easily into 64 bits, so the conversion below cannot overflow.
        if (text.size() > 12)
            throw refuse();
        return std::stoll(text);
    }
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    if (in.fail()) {
        // A fresh stream is needed, because the first one is in a failed state and has consumed
        // part of the text.
        std::istringstream iso(text);
        iso >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
        if (iso.fail())
            throw refuse();
    }
    // Lets mktime work out whether daylight saving applies; a fixed 0 would shift summer times by
    // an hour where it does.
    tm.tm_isdst = -1;
    const std::time_t time = std::mktime(&tm);
    if (time == std::time_t(-1))
        throw refuse();
    return int64_t(time);
}

// A plain split without quoting, so a field can never contain a comma. Fields are trimmed, and one
// made only of spaces becomes empty.
std::vector<std::string> splitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        fields.push_back(field);
    // getline reports no empty field after a final comma. For "M,S,100,," it yields four fields,
    // and this adds the fifth.
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    for (auto& f : fields) {
        while (!f.empty() && std::isspace(static_cast<unsigned char>(f.back())))
            f.pop_back();
        while (!f.empty() && std::isspace(static_cast<unsigned char>(f.front())))
            f.erase(f.begin());
    }
    return fields;
}

} // namespace

int64_t Devices::addDevice(int64_t enterpriseId, const std::string& machineId, const std::string& sensorId,
                           const std::string& name, const std::string& unitSymbol) {
    // Held from the check to the insert, so that two calls cannot both find the same pair free.
    std::lock_guard lock(m_mutex);
    if (machineId.empty() || sensorId.empty() || name.empty())
        throw ServiceError("设备编号、传感器编号和名称不能为空");
    m_data.requireEnterprise(enterpriseId);
    // The pair must be free across all enterprises, not just this one, because ingestCsv finds a
    // device by machine and sensor alone.
    auto taken = m_db.prepare("SELECT 1 FROM devices WHERE machine_id = ? AND sensor_id = ?");
    if (taken.bindAll(machineId, sensorId).step())
        throw ServiceError("设备已存在");
    m_db.prepare("INSERT INTO devices(enterprise_id, machine_id, sensor_id, name, unit_symbol) VALUES(?, ?, ?, ?, ?)")
        .bindAll(enterpriseId, machineId, sensorId, name, unitSymbol)
        .run();
    // Read before the audit call, so nothing written there can change the answer.
    const int64_t id = m_db.lastInsertId();
    m_data.audit(kLocalAddress, enterpriseLabel(enterpriseId), "admin-add-device", machineId + "/" + sensorId);
    return id;
}

// Returns the token in plain form this one time, as only its hash is stored. Earlier tokens of the
// enterprise are left in place, so several can be valid at once.
std::string Devices::createIngestToken(int64_t enterpriseId) {
    std::lock_guard lock(m_mutex);
    m_data.requireEnterprise(enterpriseId);
    const std::string token = randomToken(32);
    m_db.prepare("INSERT INTO ingest_tokens(token_hash, enterprise_id, created_at) VALUES(?, ?, ?)")
        .bindAll(hashToken(token), enterpriseId, m_data.now())
        .run();
    m_data.audit(kLocalAddress, enterpriseLabel(enterpriseId), "admin-ingest-token");
    return token;
}

std::optional<int64_t> Devices::ingestEnterprise(const std::string& token) {
    // Bounds the input before any hashing or waiting for the lock.
    if (token.empty() || token.size() > 256)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Looked up by hash: the lookup tells nothing about how much of a guess was right.
    auto row = m_db.prepare("SELECT enterprise_id FROM ingest_tokens WHERE token_hash = ?");
    if (!row.bindAll(hashToken(token)).step())
        return std::nullopt;
    return row.integer(0);
}

size_t Devices::ingestCsv(const std::string& csv, std::optional<int64_t> enterpriseId) {
    // One checked line, waiting to be written. It can yield a reading, an event, both or neither.
    struct Row {
        int64_t device;
        int64_t time;
        // None when the field was empty: no reading is stored then, as opposed to a reading of 0.
        std::optional<double> value;
        // "on", "off", or empty for no event.
        std::string state;
    };
    // First every line is read and checked, with one device lookup per device: a refusal stores nothing.
    std::vector<Row> rows;
    // Maps machine and sensor to the device's database id, so a long upload for a few devices
    // costs only a few queries.
    std::map<std::pair<std::string, std::string>, int64_t> devices;
    std::istringstream in(csv);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        // Counts skipped lines too, so the number in an error matches the line in the sender's
        // text.
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto fields = splitCsv(line);
        // Skips blank lines and lines without a machine id, as well as a header row wherever it
        // appears, as in files joined together.
        if (fields.empty() || fields[0].empty() || fields[0] == "machine_id")
            continue;
        const std::string where = "第 " + std::to_string(lineNo) + " 行: ";
        if (fields.size() < 4 || fields.size() > 5)
            throw ServiceError(where + "应为 machine_id,sensor_id,time,value[,state]");
        // Ids that are not UTF-8 are refused before any store sees them, so every store answers them alike.
        if (!http::validUtf8(fields[0]) || !http::validUtf8(fields[1]))
            throw ServiceError(where + "设备编号不是有效的 UTF-8 文本");
        auto known = devices.find({fields[0], fields[1]});
        if (known == devices.end()) {
            // Taken for the lookup only; the parsing around it runs without the lock.
            std::lock_guard lock(m_mutex);
            auto device = m_db.prepare("SELECT id, enterprise_id FROM devices WHERE machine_id = ? AND sensor_id = ?");
            // A device of another enterprise gets the same answer as an unknown one, so an upload
            // cannot find out which ids exist elsewhere.
            if (!device.bindAll(fields[0], fields[1]).step() || (enterpriseId && device.integer(1) != *enterpriseId))
                throw ServiceError(where + "设备不存在");
            known = devices.emplace(std::make_pair(fields[0], fields[1]), device.integer(0)).first;
        }
        Row row{known->second, 0, std::nullopt, {}};
        try {
            row.time = parseTime(fields[2]);
        } catch (const ServiceError& e) {
            // Thrown again with the line number in front, which parseTime does not know.
            throw ServiceError(where + e.what());
        }
        if (!fields[3].empty()) {
            char* end = nullptr;
            const double value = std::strtod(fields[3].c_str(), &end);
            // The whole field must be a number: "12abc" stops at "a" and is refused, and so are
            // "nan" and "inf", which strtod itself accepts.
            if (end == fields[3].c_str() || *end != '\0' || !std::isfinite(value))
                throw ServiceError(where + "数值无效");
            row.value = value;
        }
        if (fields.size() == 5 && !fields[4].empty()) {
            if (fields[4] != "on" && fields[4] != "off")
                throw ServiceError(where + "状态应为 on 或 off");
            row.state = fields[4];
        }
        rows.push_back(std::move(row));
    }
    // Then they are written in short transactions, so that a long upload does not hold every other request.
    for (size_t start = 0; start < rows.size(); start += kIngestBatch) {
        std::lock_guard lock(m_mutex);
        m_db.transaction([&] {
            // Prepared once per batch and reset before each use, which saves preparing a statement
            // for every row.
            auto reading = m_db.prepare("INSERT INTO readings(device_id, time, value) VALUES(?, ?, ?)");
            auto event = m_db.prepare("INSERT INTO device_events(device_id, time, state) VALUES(?, ?, ?)");
            for (size_t i = start; i < std::min(rows.size(), start + kIngestBatch); ++i) {
                const Row& row = rows[i];
                if (row.value)
                    reading.reset().bindAll(row.device, row.time, *row.value).run();
                if (!row.state.empty())
                    event.reset().bindAll(row.device, row.time, row.state).run();
            }
        });
    }
    // Counts accepted lines, including those with neither value nor state, which store nothing.
    return rows.size();
}

std::optional<int64_t> Devices::latestReadingTime(int64_t enterpriseId, const std::string& machineId,
                                                  const std::string& sensorId) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT MAX(r.time) FROM readings r JOIN devices d ON d.id = r.device_id "
                            "WHERE d.enterprise_id = ? AND d.machine_id = ? AND d.sensor_id = ?");
    // MAX over no rows still returns one row, holding null, so the null check is what catches a
    // missing device or one without readings.
    if (!row.bindAll(enterpriseId, machineId, sensorId).step() || row.isNull(0))
        return std::nullopt;
    return row.integer(0);
}

json Devices::list(const Caller& caller) {
    std::lock_guard lock(m_mutex);
    const int64_t at = m_data.now();
    // Latest reading and latest on/off event of every device, in one pass.
    auto rows = m_db.prepare(
        // Of several in the same second, the one stored last counts (rowid on SQLite, the generated id on
        // PostgreSQL), so both stores give the same answer.
        m_db.pick("SELECT d.machine_id, d.sensor_id, d.name, d.type, d.yuzhi, r.value, r.time, "
                  "  (SELECT state FROM device_events e WHERE e.device_id = d.id "
                  "   ORDER BY e.time DESC, e.rowid DESC LIMIT 1) "
                  "FROM devices d LEFT JOIN readings r ON r.rowid = "
                  "  (SELECT rowid FROM readings WHERE device_id = d.id ORDER BY time DESC, rowid DESC LIMIT 1) "
                  "WHERE d.enterprise_id = ? ORDER BY d.id",
                  "SELECT d.machine_id, d.sensor_id, d.name, d.type, d.yuzhi, r.value, r.time, "
                  "  (SELECT state FROM device_events e WHERE e.device_id = d.id "
                  "   ORDER BY e.time DESC, e.id DESC LIMIT 1) "
                  "FROM devices d LEFT JOIN LATERAL "
                  "  (SELECT value, time FROM readings WHERE device_id = d.id ORDER BY time DESC, id DESC LIMIT 1) r "
                  "  ON true "
                  "WHERE d.enterprise_id = ? ORDER BY d.id"));
    rows.bindAll(caller.enterpriseId);
    json list = json::array();
    while (rows.step()) {
        // The outer join leaves the time null for a device that has no reading yet.
        const bool hasReading = !rows.isNull(6);
        std::string status = "正常";
        // Age is tested first: a silent device is offline whatever its last event says, and only
        // one with current readings can be shown as stopped.
        if (!hasReading || at - rows.integer(6) > kOfflineAfter)
            status = "离线";
        else if (rows.text(7) == "off")
            status = "停止";
        json device = {{"machine_id", rows.text(0)},
                       {"sensor_id", rows.text(1)},
                       {"name", rows.text(2)},
                       {"status", status},
                       {"type", rows.integer(3)}};
        if (hasReading) {
            device["latest_value_raw"] = rows.real(5);
            device["latest_time"] = formatLocalTime(rows.integer(6));
        }
        // The key is left out when no value is set, so that clients can tell this from 0.
        if (!rows.isNull(4))
            device["yuzhi"] = rows.real(4);
        list.push_back(device);
    }
    return {{"devices", list}};
}

json Devices::details(const Caller& caller, const std::string& machineId, const std::string& sensorId) {
    std::lock_guard lock(m_mutex);
    auto device = m_db.prepare("SELECT id, name, type, unit_name, unit_symbol, yuzhi FROM devices "
                               "WHERE machine_id = ? AND sensor_id = ? AND enterprise_id = ?");
    // This statement stays open to the end of the method, as its other columns are read after the
    // averages and events are set up.
    if (!device.bindAll(machineId, sensorId, caller.enterpriseId).step())
        throw ServiceError("设备不存在");
    const int64_t id = device.integer(0);
    const int64_t at = m_data.now();
    // Averages over equal buckets ending now; buckets without readings are left out.
    auto averages = [&](int64_t span, int buckets) {
        // One hour in 12 buckets gives a width of 300 seconds. A reading 650 seconds after the
        // start falls into bucket 2, whose point carries the bucket's start, 600 seconds in.
        const int64_t width = span / buckets;
        const int64_t start = at - span;
        // Numbered parameters let the start be used twice while being bound once. The lower bound
        // also keeps the division from seeing negative numbers, which would round towards zero
        // into bucket 0.
        auto rows = m_db.prepare("SELECT (time - ?1) / ?2 AS bucket, AVG(value) FROM readings "
                                 "WHERE device_id = ?3 AND time >= ?1 AND time < ?4 GROUP BY bucket ORDER BY bucket");
        rows.bindAll(start, width, id, at);
        json points = json::array();
        while (rows.step())
            points.push_back({{"time", formatLocalTime(start + rows.integer(0) * width)},
                              {"value", std::round(rows.real(1) * 1000.0) / 1000.0}});
        return points;
    };
    json events = json::array();
    auto rows = m_db.prepare(m_db.pick("SELECT time, state FROM device_events WHERE device_id = ? AND time >= ? "
                                       "ORDER BY time DESC, rowid DESC",
                                       "SELECT time, state FROM device_events WHERE device_id = ? AND time >= ? "
                                       "ORDER BY time DESC, id DESC"));
    rows.bindAll(id, at - 14 * 24 * 3600);
    while (rows.step())
        events.push_back({{"time", formatLocalTime(rows.integer(0))}, {"state", rows.text(1)}});
    json details = {{"name", device.text(1)},
                    {"type", device.integer(2)},
                    {"unit_name", device.text(3)},
                    {"unit_symbol", device.text(4)}};
    if (!device.isNull(5))
        details["yuzhi_converted"] = device.real(5);
    details["averages_1h"] = averages(3600, 12);
    details["averages_3h"] = averages(3 * 3600, 12);
    details["averages_24h"] = averages(24 * 3600, 24);
    details["on_off_records_14d"] = events;
    return details;
}

namespace {

// Midnight, local time, of a "yyyy-MM-dd" date plus `days`; none when the text is not such a date.
std::optional<int64_t> localMidnight(const std::string& date, int days = 0) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    // With digits guaranteed at these places, the stoi calls below cannot throw.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date[i] < '0' || date[i] > '9')
            return std::nullopt;
    std::tm parts{};
    parts.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(date.substr(8, 2));
    parts.tm_isdst = -1;
    const int month = parts.tm_mon;
    const int day = parts.tm_mday;
    // mktime turns an impossible date into a real one, 2026-02-30 into 2 March, so a changed month
    // or day exposes it. It runs on a copy to leave the original fields untouched.
    std::tm check = parts;
    if (std::mktime(&check) == -1 || check.tm_mon != month || check.tm_mday != day || parts.tm_year < 70)
        return std::nullopt; // 2026-02-30 and the like
    // Days are added to the calendar field, not as 86400 seconds each, so the result is still
    // midnight after a change to or from daylight saving. mktime carries over month ends: 31
    // January plus 1 becomes 1 February.
    parts.tm_mday += days;
    return int64_t(std::mktime(&parts));
}

// A cell a spreadsheet takes as text: never as a formula, quoted when it holds a separator, quote or line break.
std::string csvCell(const std::string& text) {
    std::string cell = text;
    // The apostrophe goes in before any quoting, so it ends up inside the quotes: =1,2 becomes
    // "'=1,2".
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        // A quote inside a quoted cell is written twice.
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string stateText(const std::string& state) {
    if (state == "on")
        return "开启";
    if (state == "off")
        return "关闭";
    return state;
}

} // namespace

Devices::ReadingsExport Devices::startExport(const Caller& caller, const std::string& machineId,
                                             const std::string& sensorId, const std::string& fromDate,
                                             const std::string& toDate) {
    const std::optional<int64_t> from = localMidnight(fromDate);
    // Midnight after the last day, which makes the end date inclusive while the bound itself is
    // exclusive.
    const std::optional<int64_t> until = localMidnight(toDate, 1);
    if (!from || !until)
        throw ServiceError("日期格式应为 yyyy-MM-dd");
    // The same date twice is a valid one-day range; an end date one day earlier makes both bounds
    // equal and is refused.
    if (*until <= *from)
        throw ServiceError("开始日期不能晚于结束日期");
    // From 2026-01-01 the limit is midnight on 3 April, so 2 April is the last end date accepted.
    // The start date was parsed above, so the optional holds a value here.
    if (*until > *localMidnight(fromDate, kMaxExportDays))
        throw ServiceError("导出范围最多 " + std::to_string(kMaxExportDays) + " 天");
    std::lock_guard lock(m_mutex);
    auto device = m_db.prepare("SELECT id, name, unit_symbol FROM devices "
                               "WHERE machine_id = ? AND sensor_id = ? AND enterprise_id = ?");
    if (!device.bindAll(machineId, sensorId, caller.enterpriseId).step())
        throw ServiceError("设备不存在");
    // Comes after the other checks, so a mistyped date or an unknown device does not use up the
    // account's allowance.
    if (!m_exportsByAccount.take(std::to_string(caller.userId), m_data.now()))
        throw ServiceError("导出过于频繁，请稍后再试", 429);
    ReadingsExport state;
    state.deviceId = device.integer(0);
    state.unitSymbol = device.text(2);
    state.from = *from;
    state.until = *until;
    // Places the cursor one second before the range. Together with the largest possible
    // afterOrder, this makes the first piece begin with the earliest reading at or after the
    // start.
    state.afterTime = *from - 1;
    state.fileName = device.text(1) + "_" + fromDate + "_" + toDate + ".csv";
    return state;
}

// Pages by position, not by row count: the query asks for rows after the last time and insertion
// order sent. If a piece ended at time 100, order 7, the next starts with a higher order at 100 or
// a later time. The lock is free between pieces, and readings added meanwhile cannot make rows
// repeat.
bool Devices::exportPiece(ReadingsExport& state, std::string& piece, int rows) {
    piece.clear();
    if (!state.headerSent) {
        // The byte-order mark lets spreadsheet programs recognise the text as UTF-8.
        state.headerSent = true;
        piece = "\xEF\xBB\xBF时间,数值,单位,状态\r\n";
    }
    std::lock_guard lock(m_mutex);
    // In order of time, then of insertion; the reading's state is that of an on/off record at the same second.
    auto found = m_db.prepare(m_db.pick(
        "SELECT r.time, r.rowid, r.value, (SELECT e.state FROM device_events e WHERE e.device_id = r.device_id "
        "AND e.time = r.time ORDER BY e.rowid DESC LIMIT 1) FROM readings r WHERE r.device_id = ? AND r.time < ? "
        "AND r.time >= ? AND (r.time > ? OR (r.time = ? AND r.rowid > ?)) ORDER BY r.time, r.rowid LIMIT ?",
        "SELECT r.time, r.id, r.value, (SELECT e.state FROM device_events e WHERE e.device_id = r.device_id "
        "AND e.time = r.time ORDER BY e.id DESC LIMIT 1) FROM readings r WHERE r.device_id = ? AND r.time < ? "
        "AND r.time >= ? AND (r.time > ? OR (r.time = ? AND r.id > ?)) ORDER BY r.time, r.id LIMIT ?"));
    // The lower bound keeps each piece's read within the index range that is left.
    found.bindAll(state.deviceId, state.until, state.afterTime, state.afterTime, state.afterTime, state.afterOrder,
                  int64_t(rows));
    const std::string unit = csvCell(state.unitSymbol);
    int count = 0;
    while (found.step()) {
        ++count;
        // Moved forward with each row, so the state always describes the last row put into the
        // piece.
        state.afterTime = found.integer(0);
        state.afterOrder = found.integer(1);
        piece += formatLocalTime(state.afterTime);
        piece += ',';
        // JSON output always uses a decimal point, whatever the locale, so the number cannot add a
        // comma to the row.
        piece += json(found.real(2)).dump();
        piece += ',';
        piece += unit;
        piece += ',';
        // Stays empty unless an on/off record carries exactly the reading's second.
        if (!found.isNull(3))
            piece += csvCell(stateText(found.text(3)));
        piece += "\r\n";
    }
    // An export without readings still returns true once, for the header alone. The end shows only
    // when a call adds nothing, so after the last rows one more call is needed.
    return count > 0 || !piece.empty();
}

} // namespace velmora::server
