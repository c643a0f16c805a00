// Uploads as the service reads them: a multipart body fed in pieces, and the stored name made from each part's
// file name, which is always valid UTF-8 without path separators or control characters.
#include "archive/multipart.h"
#include "archive/names.h"
#include "common/service.h"

#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora::server;
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto name = [](const std::string& original) {
        try {
            const std::string stored = storedFileName(original, "");
            FUZZ_CHECK(!stored.empty() && stored.size() <= 200 && isValidUtf8(stored));
            FUZZ_CHECK(stored.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
            FUZZ_CHECK(stored != "." && stored != "..");
            for (unsigned char c : stored)
                FUZZ_CHECK(c >= 0x20 && c != 0x7f);
        } catch (const ServiceError&) {
        }
    };
    MultipartReader reader(
        "b0undary",
        [&](const MultipartReader::Part& part) {
            name(part.filename);
            return true;
        },
        [](const char*, size_t) { return true; });
    const size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % (input.size() + 1);
    if (reader.feed(input.data(), cut))
        reader.feed(input.data() + cut, input.size() - cut);
    name(input);
    MultipartReader::boundaryOf(input);
    if (const auto part = MultipartReader::parseDisposition(input))
        name(part->filename);
    return 0;
}
