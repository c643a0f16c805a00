// The archive listing as the list page reads it: the answer's UTF-8 body parsed (as on the worker thread), then
// finished by the envelope's rules. Whatever the bytes, the reading ends in a listing or in one of the app's own
// errors, and a listing holds one entry for each record of the answer's "folders" and "files" lists.
#include "fuzz_check.h"
#include "models/file_listing.h"
#include "services/api_service.h"
#include "services/errors.h"
#include "utils/console_log.h"

#include <cstdint>
#include <QJsonArray>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::ConsoleLog::setSink([](const QString&) {});
    velmora::HttpResponse response;
    response.status = 200;
    response.headers.append({QByteArray("content-type"), QByteArray("application/json; charset=utf-8")});
    response.body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const velmora::ApiService::ParsedListing parsed = velmora::ApiService::_parseListing(response);
    FUZZ_CHECK(!parsed.parseFailure || !parsed.answer.listing);
    try {
        const velmora::FileListing listing = velmora::ApiService::_finishListing(response, parsed).read();
        const QJsonObject dataObject = parsed.json.toObject().value(QStringLiteral("data")).toObject();
        const qsizetype records = dataObject.value(QStringLiteral("folders")).toArray().size() +
                                  dataObject.value(QStringLiteral("files")).toArray().size();
        FUZZ_CHECK(listing.entries.size() == records);
        FUZZ_CHECK(!listing.hint || !listing.hint->isEmpty());
    } catch (const velmora::Error&) {
    }
    return 0;
}
