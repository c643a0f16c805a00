/*
 * Wraps libsodium and zlib in functions that take and return std::string, throwing runtime_error
 * when set-up, compression, password hashing or reading a file fails. Token hashes, random tokens
 * and file digests all end in hexOf, so they share one lower-case hex form. hashPassword and
 * verifyPassword are a pair: the string the first returns is all the second needs. The libsodium
 * set-up has to run before the functions that use that library.
 */
#include "common/crypto.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <sodium.h>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace velmora::server {

void initialiseCrypto() {
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure and a repeated call does no harm.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
}

std::string formatLocalTime(int64_t epochSeconds) {
    const std::time_t t = std::time_t(epochSeconds);
    std::tm tm{};
    // localtime_r fills the caller's own tm, where localtime would share one static buffer between
    // threads.
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return buffer;
}

std::string hexOf(const unsigned char* data, size_t size) {
    // sodium_bin2hex also writes a terminating NUL, so the string starts one byte too long and
    // pop_back drops it: 32 bytes need 65, and 64 remain.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

// No key or salt goes in, so equal tokens give equal hashes; a lookup by hash depends on that.
std::string hashToken(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return hexOf(digest, sizeof digest);
}

std::string gzipOf(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib failed to initialise");
    // deflateBound is the worst case for this stream, so a single deflate call with Z_FINISH has
    // room to complete.
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The length is taken before deflateEnd, and the stream is freed before the result is checked,
    // so the throw below leaks nothing.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib failed to compress");
    return out;
}

// randombytes_uniform draws each index without modulo bias. The alphabet must not be empty.
std::string randomFrom(const std::string& alphabet, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += alphabet[randombytes_uniform(uint32_t(alphabet.size()))];
    return out;
}

std::string randomDigits(int count) {
    return randomFrom("0123456789", size_t(count));
}

std::string randomToken(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return hexOf(raw.data(), raw.size());
}

// The result carries the algorithm, its costs and a random salt, so hashing one password twice
// gives different strings. Compare with verifyPassword, not with ==.
std::string hashPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool equalInConstantTime(const std::string& a, const std::string& b) {
    // Both sides hashed first: the comparison then runs over equal lengths whatever was typed.
    unsigned char da[crypto_generichash_BYTES];
    unsigned char db[crypto_generichash_BYTES];
    crypto_generichash(da, sizeof da, reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(db, sizeof db, reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
    return sodium_memcmp(da, db, sizeof da) == 0;
}

std::string sha256Hex(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(64 * 1024);
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
        crypto_hash_sha256_update(&state, buffer.data(), got);
    // fread returns 0 at the end and on an error alike; without this check a partly read file
    // would yield a plausible digest.
    if (std::ferror(file.get()))
        throw std::runtime_error("cannot read " + path);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hexOf(digest, sizeof digest);
}

} // namespace velmora::server
