#pragma once

#include <string>
#include <vector>

namespace velmora::server {

// Decodes text into code points (appended to out); false when it is not well-formed UTF-8 (as isValidUtf8).
bool decodeUtf8(const std::string& text, std::vector<char32_t>& out);
// Appends one code point, UTF-8 encoded.
void appendUtf8(char32_t cp, std::string& out);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(const std::string& text);

// The name an uploaded file is stored and listed under: the last path component of the client's name (or the
// rename with the original's extension), without control, quote or bidirectional-control characters, without
// leading or trailing dots and spaces, never a Windows device name, at most 200 bytes cut between characters.
// Throws ServiceError when the name is not UTF-8 or nothing is left of it.
std::string storedFileName(const std::string& original, const std::string& rename);

} // namespace velmora::server
