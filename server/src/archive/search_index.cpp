/*
 * Builds the index that finds files by any part of their name. Names are folded to one letter case
 * and width, then cut into overlapping pieces, and each distinct piece becomes a row in
 * file_name_grams, with file_name_gram_counts holding the number of files per piece.
 * indexFileName() adds one file; indexAllFileNames() fills both tables from the files table.
 * Stored pieces are already folded, so a change to fold() or to the piece length requires the
 * index to be rebuilt.
 */
#include "archive/search_index.h"

#include "archive/names.h"

#include <algorithm>

namespace velmora::server {

namespace {

char32_t fold(char32_t c) {
    // Comes first so that the result still goes through the case rule: full-width A, U+FF21,
    // becomes 0x41 and then `a`.
    if (c >= 0xFF01 && c <= 0xFF5E) // full-width ASCII forms, as typed with a Chinese input method
        c -= 0xFEE0;
    // Latin, Greek and Cyrillic capitals that lie 0x20 below their small letters. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both are left out.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    // Capital sigma folds to 0x3C3, so the final form must as well, or a word in capitals would
    // not match its small spelling.
    if (c == 0x3C2) // final sigma
        return 0x3C3;
    return c;
}

std::vector<char32_t> foldedPoints(const std::string& folded) {
    std::vector<char32_t> points;
    decodeUtf8(folded, points);
    return points;
}

// Unchecked: the caller keeps at + length within the points.
std::string piece(const std::vector<char32_t>& points, size_t at, size_t length) {
    std::string out;
    for (size_t i = at; i < at + length; ++i)
        appendUtf8(points[i], out);
    return out;
}

// Sorting brings equal pieces together for std::unique. A name such as `aaa` holds `a` three times
// but must count as one file for it.
std::vector<std::string> distinct(std::vector<std::string> pieces) {
    std::sort(pieces.begin(), pieces.end());
    pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
    return pieces;
}

} // namespace

std::string foldForSearch(const std::string& text) {
    std::vector<char32_t> points;
    // Text that is not valid UTF-8 is returned as it is, unfolded.
    if (!decodeUtf8(text, points))
        return text;
    std::string out;
    out.reserve(text.size());
    for (char32_t c : points)
        appendUtf8(fold(c), out);
    return out;
}

std::vector<std::string> namePieces(const std::string& folded) {
    const std::vector<char32_t> points = foldedPoints(folded);
    std::vector<std::string> pieces;
    pieces.reserve(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t length = 1; length <= kLongestPiece && i + length <= points.size(); ++length)
            pieces.push_back(piece(points, i, length));
    return distinct(std::move(pieces));
}

std::vector<std::string> queryPieces(const std::string& folded) {
    const std::vector<char32_t> points = foldedPoints(folded);
    // A short query is itself an indexed piece, since names are cut at each length up to the
    // longest. An empty query also comes back as one piece.
    if (points.size() <= kLongestPiece)
        return {folded};
    std::vector<std::string> pieces;
    // Holding these pieces is necessary but not sufficient: with a length of 3, `abcd` gives abc
    // and bcd, which `abcxbcd` also holds. Candidates still have to be compared with the query.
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

// Many rows to a statement (a few round trips on PostgreSQL, not one per piece): `head` up to VALUES, `row` the
// placeholders of one row, `bindRow` binding one posting from a parameter index (returning the next), `tail` after
// the rows.
void writeRows(Database& db, const std::vector<Posting>& postings, const std::string& head, const char* row,
               int parameters, int (*bindRow)(Statement&, int, const Posting&), const char* tail) {
    // `parameters` must equal the placeholders in `row` and the step of `bindRow`. Four give 240
    // rows to a statement, two give 480; the last statement takes the remainder, and no postings
    // means no statement.
    const size_t perStatement = size_t(960 / parameters); // within every store's limit of parameters
    for (size_t at = 0; at < postings.size(); at += perStatement) {
        const size_t count = std::min(perStatement, postings.size() - at);
        std::string sql = head;
        for (size_t i = 0; i < count; ++i)
            sql += (i == 0 ? "" : ", ") + std::string(row);
        auto statement = db.prepare(sql + tail);
        int index = 1;
        for (size_t i = at; i < at + count; ++i)
            index = bindRow(statement, index, postings[i]);
        statement.run();
    }
}

// `table` and `tail` become part of the SQL text, so they must be constants of the code, as they
// are in both callers.
void insertPostings(Database& db, const std::vector<Posting>& postings, const std::string& table, const char* tail) {
    writeRows(
        db, postings, "INSERT INTO " + table + "(enterprise_id, gram, modified_at, file_id) VALUES ", "(?, ?, ?, ?)", 4,
        [](Statement& statement, int index, const Posting& posting) {
            statement.bind(index, posting.enterpriseId).bind(index + 1, posting.gram);
            statement.bind(index + 2, posting.modifiedAt).bind(index + 3, posting.fileId);
            return index + 4;
        },
        tail);
}

void addPostings(std::vector<Posting>& postings, int64_t enterpriseId, int64_t fileId, int64_t modifiedAt,
                 const std::string& name) {
    for (std::string& gram : namePieces(foldForSearch(name)))
        postings.push_back({enterpriseId, std::move(gram), modifiedAt, fileId});
}

} // namespace

// Meant for a file not yet indexed: the counts rise by one for each piece even where the first
// insert skips an existing row. It opens no transaction, so the two writes belong together only
// inside the caller's.
void indexFileName(Database& db, int64_t enterpriseId, int64_t fileId, int64_t modifiedAt, const std::string& name) {
    std::vector<Posting> postings;
    addPostings(postings, enterpriseId, fileId, modifiedAt, name);
    insertPostings(db, postings, "file_name_grams", " ON CONFLICT DO NOTHING");
    // One more file holds each of its (distinct) pieces.
    writeRows(
        db, postings, "INSERT INTO file_name_gram_counts(enterprise_id, gram, files) VALUES ", "(?, ?, 1)", 2,
        [](Statement& statement, int index, const Posting& posting) {
            statement.bind(index, posting.enterpriseId).bind(index + 1, posting.gram);
            return index + 2;
        },
        " ON CONFLICT(enterprise_id, gram) DO UPDATE SET files = file_name_gram_counts.files + 1");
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
        // Limits the memory used. The test follows a whole file, so a batch can exceed the limit
        // by that file's pieces.
        if (postings.size() >= 100'000) {
            insertPostings(db, postings, "pending_grams", "");
            postings.clear();
        }
    }
    // Writes the last, incomplete batch; with nothing left it does nothing.
    insertPostings(db, postings, "pending_grams", "");
    db.exec("INSERT INTO file_name_grams(enterprise_id, gram, modified_at, file_id) "
            "SELECT enterprise_id, gram, modified_at, file_id FROM pending_grams "
            "ORDER BY enterprise_id, gram, modified_at, file_id");
    db.exec("DROP TABLE pending_grams");
    // Counting rows equals counting files, because a file has one row per distinct piece. This
    // insert has no conflict clause, so the table must not already hold these pieces.
    db.exec("INSERT INTO file_name_gram_counts(enterprise_id, gram, files) "
            "SELECT enterprise_id, gram, COUNT(*) FROM file_name_grams GROUP BY enterprise_id, gram");
}

} // namespace velmora::server
