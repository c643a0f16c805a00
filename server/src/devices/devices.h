#pragma once

#include "common/service.h"
#include "db/data.h"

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

    json list(const Caller& caller);
    json details(const Caller& caller, const std::string& machineId, const std::string& sensorId);

  private:
    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
};

} // namespace velmora::server
