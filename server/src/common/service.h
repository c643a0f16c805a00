#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace velmora::server {

using json = nlohmann::ordered_json;

// A refusal the client shows to the user: an error envelope with a Chinese message and an optional code.
struct ServiceError : std::runtime_error {
    explicit ServiceError(const std::string& message, int code = 0) : std::runtime_error(message), errorCode(code) {}
    int errorCode;
};

inline const char* kSessionInvalid = "授权已过期或无效，请重新登录";

// Where a request came from, for limits and the audit trail: "local" for the admin commands.
inline const std::string kLocalAddress = "local";

// The signed-in user a request acts for.
struct Caller {
    int64_t userId = 0;
    int64_t enterpriseId = 0;
    std::string phone;
    std::string enterpriseName;
};

} // namespace velmora::server
