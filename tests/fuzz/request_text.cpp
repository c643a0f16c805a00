// What the service reads from requests besides bodies it parses with the JSON library: request bodies' members,
// ids, Accept-Encoding, a download's Content-Disposition, and every log line.
#include "archive/names.h"
#include "http/api.h"

#include "fuzz_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::server;
    const std::string input(reinterpret_cast<const char*>(data), size);
    http::Request request;
    request.body = input;
    request.headers["accept-encoding"] = input;
    try {
        const json body = api::readObject(request);
        for (const char* key : {"phonenum", "password", "user_prompt", "session_id", "id"}) {
            try {
                api::optionalText(body, key);
                api::parseId(api::requireText(body, key));
            } catch (const ServiceError&) {
            }
        }
    } catch (const ServiceError&) {
    }
    api::acceptsGzip(request);
    if (isValidUtf8(input)) {
        const std::string disposition = api::contentDisposition(input);
        for (unsigned char c : disposition)
            FUZZ_CHECK(c >= 0x20 && c < 0x7f); // a header value: no line break, no raw bytes
    }
    const std::string logged = http::printable(input);
    FUZZ_CHECK(isValidUtf8(logged));
    for (unsigned char c : logged)
        FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    return 0;
}
