// Readings sent by a collector: the CSV is checked whole before anything is stored, so a refused text stores
// nothing.
#include "store.h"

#include "fuzz_check.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// Feeds arbitrary bytes as CSV to one in-memory store that lives for the whole process, with one
// enterprise and two devices added up front so that rows can match. Each input is bracketed by two
// row counts, and a ServiceError must leave the count as it was.
struct Fixture {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("velmora-fuzz-ingest-" + std::to_string(::getpid()))).string();
    std::unique_ptr<velmora::server::Store> store;
    int64_t enterprise = 0;
    Fixture() {
        std::filesystem::create_directories(dir);
        store = std::make_unique<velmora::server::Store>(":memory:", dir);
        store->init();
        enterprise = store->accounts.addEnterprise("企业").id;
        store->devices.addDevice(enterprise, "M1", "S1", "设备", "mg/L");
        store->devices.addDevice(enterprise, "M2", "S2", "设备二", "dB");
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    // Adds the rows of both tables, so a stray insert into either one shows up.
    int64_t readings() {
        auto row =
            store->data.db.prepare("SELECT (SELECT COUNT(*) FROM readings) + (SELECT COUNT(*) FROM device_events)");
        row.step();
        return row.integer(0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const int64_t before = fixture.readings();
    try {
        fixture.store->devices.ingestCsv(std::string(reinterpret_cast<const char*>(data), size), fixture.enterprise);
    } catch (const velmora::server::ServiceError&) {
        FUZZ_CHECK(fixture.readings() == before); // nothing half-stored
    }
    // Rows pile up across inputs; emptying after the check is harmless because the next run takes
    // its own count first.
    if (fixture.readings() > 100000)
        fixture.store->data.db.exec("DELETE FROM readings; DELETE FROM device_events;");
    return 0;
}
