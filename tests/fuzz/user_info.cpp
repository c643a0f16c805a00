// The stored and received user record.
#include "models/user_info.h"

#include <cstdint>

// Decodes the bytes as UTF-8, with replacement characters for invalid sequences, and reads them as
// a user record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        velmora::UserInfo::fromJsonString(text);
    } catch (const std::exception&) {
    }
    return 0;
}
