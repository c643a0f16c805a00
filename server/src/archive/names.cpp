/*
 * Turns a client's file name into one fit for storing and listing, and holds the UTF-8 encoding
 * and decoding that this needs. storedFileName() works on code points rather than bytes, so that
 * characters are dropped and cut whole. Both names go through clean() and trim(); the extension is
 * then split off the original, the base possibly replaced by the rename, and the two joined within
 * the byte limit. The device name test comes last because it has to see the finished name.
 */
#include "archive/names.h"

#include "common/service.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora::server {

namespace {

constexpr size_t kMaxNameBytes = 200;

bool dropped(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"')
        return true;
    // Bidirectional marks, embeddings, overrides and isolates: they make "exe.pdf" read as "fdp.exe".
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::vector<char32_t> clean(const std::string& name) {
    std::vector<char32_t> points;
    if (!decodeUtf8(name, points))
        throw ServiceError("文件名不是有效的 UTF-8 文本");
    // Both separators count whatever the client's system: `C:\docs\a.pdf` becomes `a.pdf`. The
    // reverse iterator's base() lies just past the last separator, or at the beginning when there
    // is none, and then nothing is erased.
    const auto slash = std::find_if(points.rbegin(), points.rend(), [](char32_t c) { return c == '/' || c == '\\'; });
    points.erase(points.begin(), slash.base());
    std::erase_if(points, dropped);
    return points;
}

void trim(std::vector<char32_t>& points) {
    const auto edge = [](char32_t c) { return c == ' ' || c == '.'; };
    while (!points.empty() && edge(points.back()))
        points.pop_back();
    const auto first = std::find_if_not(points.begin(), points.end(), edge);
    points.erase(points.begin(), first);
}

std::string toUtf8(const std::vector<char32_t>& points) {
    std::string out;
    for (char32_t cp : points)
        appendUtf8(cp, out);
    return out;
}

// The extension of a cleaned name, dot included: short and without spaces, or nothing.
std::vector<char32_t> extensionOf(const std::vector<char32_t>& points) {
    const auto dot = std::find(points.rbegin(), points.rend(), U'.');
    // A name that begins with its last dot has no extension; base() - 1 is the position of the dot
    // itself.
    if (dot == points.rend() || dot.base() - 1 == points.begin())
        return {};
    std::vector<char32_t> ext(dot.base() - 1, points.end());
    // The 12 characters include the dot. In `v1. final` the text after the dot has a space, so it
    // stays part of the base.
    if (ext.size() > 12 || std::find(ext.begin(), ext.end(), U' ') != ext.end())
        return {};
    return ext;
}

bool isDeviceName(const std::vector<char32_t>& points) {
    // Windows devices, with or without an extension or a colon after them: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and
    // COM or LPT with a digit or a superscript digit.
    std::u32string stem;
    for (char32_t cp : points) {
        if (cp == '.' || cp == ':')
            break;
        stem += cp < 0x80 ? char32_t(std::toupper(int(cp))) : cp;
    }
    // Trailing spaces do not make a different device: `nul .txt` is still NUL.
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (const char32_t* device : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"})
        if (stem == device)
            return true;
    if (stem.size() != 4 || (stem.compare(0, 3, U"COM") != 0 && stem.compare(0, 3, U"LPT") != 0))
        return false;
    const char32_t n = stem[3];
    return (n >= '0' && n <= '9') || n == 0xB9 || n == 0xB2 || n == 0xB3;
}

} // namespace

bool decodeUtf8(const std::string& text, std::vector<char32_t>& out) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (c < 0x80) {
            length = 1, cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // `min` rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 a three-byte
        // form must reach. Each code point thus has a single accepted spelling.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Points decoded before a malformed sequence stay in `out` when the result is false.
        out.push_back(cp);
        i += length;
    }
    return true;
}

void appendUtf8(char32_t cp, std::string& out) {
    // The ranges match the minimums in decodeUtf8, which gives the shortest form: U+4E2D becomes
    // E4 B8 AD.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(const std::string& text) {
    std::vector<char32_t> ignored;
    return decodeUtf8(text, ignored);
}

std::string storedFileName(const std::string& original, const std::string& rename) {
    std::vector<char32_t> name = clean(original);
    trim(name);
    std::vector<char32_t> ext = extensionOf(name);
    std::vector<char32_t> base(name.begin(), name.end() - std::ptrdiff_t(ext.size()));
    // An empty rename, or one of nothing but dots and spaces, keeps the original base. The
    // rename's own extension is not removed: `plan.doc` for an original `a.pdf` gives
    // `plan.doc.pdf`.
    if (std::vector<char32_t> renamed = clean(rename); (trim(renamed), !renamed.empty()))
        base = renamed;
    // Cut between characters so that base and extension fit, then tidy the cut end.
    while (!base.empty() && toUtf8(base).size() + toUtf8(ext).size() > kMaxNameBytes)
        base.pop_back();
    // The extension takes at most 45 bytes (a dot and 11 characters of four bytes), so at least
    // 155 remain for the base and the cut cannot empty it.
    std::vector<char32_t> result = base;
    trim(result);
    if (result.empty())
        throw ServiceError("文件名无效");
    result.insert(result.end(), ext.begin(), ext.end());
    if (isDeviceName(result)) {
        // The mark takes a byte too: the end of the base gives way, so that the name still fits.
        result.insert(result.begin(), U'_');
        // `con.` followed by a long base and `.pdf` may fill exactly 200 bytes. The mark makes it
        // 201, so the last character before `.pdf` is erased; the extension and the mark stay.
        while (toUtf8(result).size() > kMaxNameBytes && result.size() > ext.size() + 1)
            result.erase(result.end() - std::ptrdiff_t(ext.size()) - 1);
    }
    return toUtf8(result);
}

} // namespace velmora::server
