// The account service's answers: status, content type with its charset rule, and the envelope. Input: the first
// line is the content type, the rest the body; a leading '!' makes the status 401.
#include "services/api_service.h"
#include "services/errors.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    velmora::HttpResponse response;
    const qsizetype newline = input.indexOf('\n');
    response.status = input.startsWith('!') ? 401 : 200;
    response.headers.append({QByteArray("content-type"), newline < 0 ? input : input.left(newline)});
    response.body = newline < 0 ? QByteArray() : input.mid(newline + 1);
    try {
        velmora::ApiService::_handleResponse(response);
    } catch (const std::exception&) {
        // every refusal is an exception the callers handle
    }
    return 0;
}
