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
    if (c == 0x3C2) // final sigma
        return 0x3C3;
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
    pieces.reserve(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t length = 1; length <= kLongestPiece && i + length <= points.size(); ++length)
            pieces.push_back(piece(points, i, length));
    return distinct(std::move(pieces));
}

std::vector<std::string> queryPieces(const std::string& folded) {
    const std::u32string points = foldedPoints(folded);
    if (points.size() <= kLongestPiece)
        return {folded};
    std::vector<std::string> pieces;
    for (size_t i = 0; i + kLongestPiece <= points.size(); ++i)
        pieces.push_back(piece(points, i, kLongestPiece));
    return distinct(std::move(pieces));
}

namespace {

struct Posting {
    int64_t enterpriseId;
    std::string gram;
    int64_t modifiedAt;
    int64_t fileId;
};

// Written many rows to a statement (a few round trips on PostgreSQL, not one per piece).
void insertPostings(Database& db, const std::vector<Posting>& postings, const std::string& table,
                    const char* conflict) {
    constexpr size_t kRowsPerStatement = 240; // 960 parameters, within every store's limit
    for (size_t at = 0; at < postings.size(); at += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, postings.size() - at);
        std::string sql = "INSERT INTO " + table + "(enterprise_id, gram, modified_at, file_id) VALUES ";
        for (size_t i = 0; i < count; ++i)
            sql += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
        sql += conflict;
        auto insert = db.prepare(sql);
        int index = 1;
        for (size_t i = at; i < at + count; ++i) {
            insert.bind(index++, postings[i].enterpriseId);
            insert.bind(index++, postings[i].gram);
            insert.bind(index++, postings[i].modifiedAt);
            insert.bind(index++, postings[i].fileId);
        }
        insert.run();
    }
}

void addPostings(std::vector<Posting>& postings, int64_t enterpriseId, int64_t fileId, int64_t modifiedAt,
                 const std::string& name) {
    for (std::string& gram : namePieces(foldForSearch(name)))
        postings.push_back({enterpriseId, std::move(gram), modifiedAt, fileId});
}

} // namespace

void indexFileName(Database& db, int64_t enterpriseId, int64_t fileId, int64_t modifiedAt, const std::string& name) {
    std::vector<Posting> postings;
    addPostings(postings, enterpriseId, fileId, modifiedAt, name);
    insertPostings(db, postings, "file_name_grams", " ON CONFLICT DO NOTHING");
    // One more file holds each of its (distinct) pieces.
    constexpr size_t kRowsPerStatement = 300;
    for (size_t at = 0; at < postings.size(); at += kRowsPerStatement) {
        const size_t count = std::min(kRowsPerStatement, postings.size() - at);
        std::string sql = "INSERT INTO file_name_gram_counts(enterprise_id, gram, files) VALUES ";
        for (size_t i = 0; i < count; ++i)
            sql += i == 0 ? "(?, ?, 1)" : ", (?, ?, 1)";
        sql += " ON CONFLICT(enterprise_id, gram) DO UPDATE SET files = file_name_gram_counts.files + 1";
        auto upsert = db.prepare(sql);
        int index = 1;
        for (size_t i = at; i < at + count; ++i) {
            upsert.bind(index++, postings[i].enterpriseId);
            upsert.bind(index++, postings[i].gram);
        }
        upsert.run();
    }
}

// The pieces of every file go to an unindexed table first and then into the index in its own order: written in
// random order, a large archive's index takes many times longer.
void indexAllFileNames(Database& db) {
    db.exec("CREATE TEMPORARY TABLE pending_grams(enterprise_id BIGINT, gram TEXT, modified_at BIGINT, "
            "file_id BIGINT)");
    std::vector<Posting> postings;
    auto files = db.prepare("SELECT enterprise_id, id, modified_at, name FROM files ORDER BY id");
    while (files.step()) {
        addPostings(postings, files.integer(0), files.integer(1), files.integer(2), files.text(3));
        if (postings.size() >= 100'000) {
            insertPostings(db, postings, "pending_grams", "");
            postings.clear();
        }
    }
    insertPostings(db, postings, "pending_grams", "");
    db.exec("INSERT INTO file_name_grams(enterprise_id, gram, modified_at, file_id) "
            "SELECT enterprise_id, gram, modified_at, file_id FROM pending_grams "
            "ORDER BY enterprise_id, gram, modified_at, file_id");
    db.exec("DROP TABLE pending_grams");
    db.exec("INSERT INTO file_name_gram_counts(enterprise_id, gram, files) "
            "SELECT enterprise_id, gram, COUNT(*) FROM file_name_grams GROUP BY enterprise_id, gram");
}

} // namespace velmora::server
