#include "archive/search_index.h"

#include <algorithm>

namespace velmora::server {

namespace {

// Decodes well-formed UTF-8 (as isValidUtf8 accepts it); returns false on anything else.
bool decode(const std::string& text, std::u32string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + size_t(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return true;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

char32_t fold(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) // full-width ASCII forms, as typed with a Chinese input method
        c -= 0xFEE0;
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

std::u32string foldedPoints(const std::string& folded) {
    std::u32string points;
    decode(folded, points);
    return points;
}

std::string piece(const std::u32string& points, size_t at, size_t length) {
    std::string out;
    for (size_t i = at; i < at + length; ++i)
        encode(points[i], out);
    return out;
}

std::vector<std::string> distinct(std::vector<std::string> pieces) {
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

} // namespace

std::string foldForSearch(const std::string& text) {
    std::u32string points;
    if (!decode(text, points))
        return text;
    std::string out;
    out.reserve(text.size());
    for (char32_t c : points)
        encode(fold(c), out);
    return out;
}

std::vector<std::string> namePieces(const std::string& folded) {
    const std::u32string points = foldedPoints(folded);
    std::vector<std::string> pieces;
    pieces.reserve(points.size() * 2);
    for (size_t i = 0; i < points.size(); ++i) {
        pieces.push_back(piece(points, i, 1));
        if (i + 1 < points.size())
            pieces.push_back(piece(points, i, 2));
    }
    return distinct(std::move(pieces));
}

std::vector<std::string> queryPieces(const std::string& folded) {
    const std::u32string points = foldedPoints(folded);
    if (points.size() == 1)
        return {piece(points, 0, 1)};
    std::vector<std::string> pieces;
    for (size_t i = 0; i + 1 < points.size(); ++i)
        pieces.push_back(piece(points, i, 2));
    return distinct(std::move(pieces));
}

void indexFileName(Database& db, int64_t enterpriseId, int64_t fileId, const std::string& name) {
    auto insert = db.prepare("INSERT INTO file_name_grams(enterprise_id, gram, file_id) VALUES(?, ?, ?) "
                             "ON CONFLICT DO NOTHING");
    for (const std::string& gram : namePieces(foldForSearch(name)))
        insert.reset().bindAll(enterpriseId, gram, fileId).run();
}

void indexAllFileNames(Database& db) {
    struct Row {
        int64_t enterpriseId;
        int64_t fileId;
        std::string name;
    };
    std::vector<Row> rows;
    auto files = db.prepare("SELECT enterprise_id, id, name FROM files ORDER BY id");
    while (files.step())
        rows.push_back({files.integer(0), files.integer(1), files.text(2)});
    for (const Row& row : rows)
        indexFileName(db, row.enterpriseId, row.fileId, row.name);
}

} // namespace velmora::server
