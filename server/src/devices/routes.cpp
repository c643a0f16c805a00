#include "devices/routes.h"

#include "devices/devices.h"

namespace velmora::server {

using namespace api;

namespace {

constexpr size_t kMaxIngestBody = 8 * 1024 * 1024;

} // namespace

void addDeviceRoutes(Routes& routes, Devices& devices) {
    routes.getSignedIn(kAccountPath + "/get_ai_devices.php",
                       [&](const Caller& caller, const Request&, Response& res) { sendOk(res, devices.list(caller)); });
    routes.getSignedIn(kAccountPath + "/get_ai_device_details.php",
                       [&](const Caller& caller, const Request& req, Response& res) {
                           if (!req.hasParam("machine_id") || !req.hasParam("sensor_id"))
                               throw ServiceError("缺少参数: machine_id, sensor_id");
                           sendOk(res, devices.details(caller, req.param("machine_id"), req.param("sensor_id")));
                       });
    // The token is checked from the headers, before any of the (up to 8 MB) body is read.
    http::Route ingest("POST", kAccountPath + "/ingest_readings.php", kMaxIngestBody, [&](Request& req, Response& res) {
        guarded(res, [&] {
            const std::optional<int64_t> enterprise = devices.ingestEnterprise(req.header("x-ingest-token"));
            if (!enterprise)
                throw ServiceError("采集令牌无效", 401);
            sendOk(res, {{"count", devices.ingestCsv(req.body, enterprise)}});
        });
    });
    ingest.admit = [&](Request& req, Response& res) {
        const std::optional<int64_t> enterprise = devices.ingestEnterprise(req.header("x-ingest-token"));
        if (!enterprise) {
            sendError(res, "采集令牌无效", 401, 401);
            return false;
        }
        res.account = enterpriseLabel(*enterprise);
        return true;
    };
    routes.server().add(std::move(ingest));
}

} // namespace velmora::server
