#include "devices/routes.h"

#include "accounts/accounts.h"
#include "devices/devices.h"

#include <iostream>

namespace velmora::server {

using namespace api;

namespace {

constexpr size_t kMaxIngestBody = 8 * 1024 * 1024;

// A CSV export sent as it is read, a few thousand rows at a time: a long range never sits whole in memory, and the
// database is held only while one piece is read.
class ReadingsStream : public http::Stream {
  public:
    ReadingsStream(Devices& devices, Devices::ReadingsExport state) : m_devices(devices), m_state(std::move(state)) {}

    Next next(std::string& piece, const std::function<bool()>& clientGone) override {
        if (clientGone())
            return Next::Cut;
        try {
            return m_devices.exportPiece(m_state, piece) ? Next::Piece : Next::End;
        } catch (const std::exception&) {
            return Next::Cut; // a broken-off answer, never a CSV that looks whole
        }
    }

  private:
    Devices& m_devices;
    Devices::ReadingsExport m_state;
};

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
    // A file download, not a JSON call: refusals carry an HTTP error status (with the usual envelope), so that no
    // client saves one as the file.
    Accounts& accounts = routes.accounts();
    routes.server().get(kAccountPath + "/export_device_readings.php", [&](Request& req, Response& res) {
        for (const auto& [key, value] : req.query)
            if (!http::validUtf8(key) || !http::validUtf8(value)) {
                sendError(res, "请求参数不是有效的 UTF-8 文本", 0, 400);
                return;
            }
        Caller caller;
        try {
            caller = signedIn(accounts, req, res);
        } catch (const ServiceError& e) {
            sendError(res, e.what(), 401, 401);
            return;
        }
        try {
            for (const char* name : {"machine_id", "sensor_id", "from", "to"})
                if (!req.hasParam(name))
                    throw ServiceError(std::string("缺少参数: ") + name);
            Devices::ReadingsExport state = devices.startExport(caller, req.param("machine_id"), req.param("sensor_id"),
                                                                req.param("from"), req.param("to"));
            res.status = 200;
            res.contentType = "text/csv; charset=utf-8";
            res.headers.emplace_back("Content-Disposition", contentDisposition(state.fileName));
            res.headers.emplace_back("Cache-Control", "no-store");
            res.stream = std::make_shared<ReadingsStream>(devices, std::move(state));
        } catch (const ServiceError& e) {
            const int status = e.errorCode == 429 ? 429 : std::string_view(e.what()) == "设备不存在" ? 404 : 400;
            sendError(res, e.what(), 0, status);
        } catch (const std::exception& e) {
            std::cerr << "internal error: " << e.what() << std::endl;
            sendError(res, "服务器内部错误", 0, 500);
        }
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
