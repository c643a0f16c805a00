#pragma once

#include "common/limits.h"
#include "common/service.h"
#include "db/data.h"

#include <limits>
#include <optional>
#include <string>

namespace velmora::server {

// The enterprises' monitoring devices, their readings and on/off events.
class Devices {
  public:
    explicit Devices(Data& data) : m_data(data), m_db(data.db), m_mutex(data.mutex) {}

    int64_t addDevice(int64_t enterpriseId, const std::string& machineId, const std::string& sensorId,
                      const std::string& name, const std::string& unitSymbol);
    // Lines: machine_id,sensor_id,time,value[,state]. With an enterprise, only its devices may be written. The
    // whole text is checked before anything is written; it is then written in short transactions.
    size_t ingestCsv(const std::string& csv, std::optional<int64_t> enterpriseId = std::nullopt);
    // Time of the newest reading of an enterprise's device; none for a device it does not have or without readings.
    std::optional<int64_t> latestReadingTime(int64_t enterpriseId, const std::string& machineId,
                                             const std::string& sensorId);
    std::string createIngestToken(int64_t enterpriseId);               // shown once; kept as a hash
    std::optional<int64_t> ingestEnterprise(const std::string& token); // the enterprise a token writes for

    // One device's readings between two dates ("yyyy-MM-dd", local, inclusive, at most kMaxExportDays), for a CSV
    // export made piece by piece. Throws ServiceError for a range or device the caller may not export, and
    // ServiceError with errorCode 429 past kExportsPerMinute exports of one account.
    struct ReadingsExport {
        int64_t deviceId = 0;
        std::string unitSymbol;
        int64_t from = 0;     // epoch seconds, inclusive
        int64_t until = 0;    // exclusive
        std::string fileName; // "<device name>_<from>_<to>.csv"
        // Where the next piece goes on: after this reading (time, then insertion order).
        int64_t afterTime = 0;
        int64_t afterOrder = std::numeric_limits<int64_t>::max();
        bool headerSent = false;
    };
    static constexpr int kMaxExportDays = 92;
    static constexpr size_t kExportsPerMinute = 10; // per account: an export reads up to 132,000 rows
    ReadingsExport startExport(const Caller& caller, const std::string& machineId, const std::string& sensorId,
                               const std::string& fromDate, const std::string& toDate);
    // The next rows (the byte-order mark and the header row first), at most `rows` of them; false when none is
    // left.
    bool exportPiece(ReadingsExport& state, std::string& piece, int rows = 2000);

    json list(const Caller& caller);
    json details(const Caller& caller, const std::string& machineId, const std::string& sensorId);

  private:
    WindowCounter m_exportsByAccount{kExportsPerMinute, 60};
    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
};

} // namespace velmora::server
