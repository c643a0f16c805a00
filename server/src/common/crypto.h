#pragma once

#include <cstdint>
#include <string>

namespace velmora::server {

void initialiseCrypto(); // once, before any of the below; throws when the library cannot start

std::string formatLocalTime(int64_t epochSeconds); // "YYYY-MM-DD HH:MM:SS", local time
std::string randomDigits(int count);
std::string randomFrom(const std::string& alphabet, size_t count);
std::string randomToken(size_t bytes); // hex
std::string hexOf(const unsigned char* data, size_t size);
std::string hashToken(const std::string& token); // hex BLAKE2b, for secrets looked up by hash
std::string gzipOf(const std::string& data);     // a gzip member, as Content-Encoding: gzip sends it
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);
bool equalInConstantTime(const std::string& a, const std::string& b); // time depends on the lengths only
std::string sha256Hex(const std::string& path);                       // of a file's bytes; throws when unreadable

} // namespace velmora::server
