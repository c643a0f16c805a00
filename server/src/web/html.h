#pragma once

#include <string>

namespace velmora::server {

std::string htmlEscape(const std::string& text); // for text and attribute values

} // namespace velmora::server
