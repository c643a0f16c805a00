// The archive listing as the list page reads it: the common answer straight from its bytes must give exactly the
// listing the general path (a JSON tree and the strict record rules) gives. Input: the answer's UTF-8 body.
#include "fuzz_check.h"
#include "models/file_listing.h"
#include "services/api_service.h"
#include "services/errors.h"
#include "utils/console_log.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::ConsoleLog::setSink([](const QString&) {});
    velmora::HttpResponse response;
    response.status = 200;
    response.headers.append({QByteArray("content-type"), QByteArray("application/json; charset=utf-8")});
    response.body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<velmora::FileListing> common = velmora::FileListing::readCommonAnswer(response.body);
    if (!common)
        return 0;
    try {
        const velmora::FileListing general = velmora::FileListing::fromData(
            velmora::ApiService::requireObject(velmora::ApiService::_handleResponse(response)));
        FUZZ_CHECK(general == *common);
    } catch (const std::exception&) {
        FUZZ_CHECK(!"the general path refused an answer the common reader accepted");
    }
    return 0;
}
