/*
 * Stores an enterprise's files as rows of the "files" table plus one file on disk per row, named
 * by the row's id. An upload is written to "tmp" first, and addFile records it and renames it into
 * "files". Listings are built as ready JSON text and cached per enterprise, category and folder,
 * while searches go through an index of name pieces that addFile fills. m_mutex guards the
 * database work and the listing cache; compressing a listing and building a search answer happen
 * outside it.
 */
#include "archive/archive.h"

#include "archive/names.h"
#include "archive/search_index.h"
#include "common/crypto.h"

#include "models/ledger_categories.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>

namespace fs = std::filesystem;

namespace velmora::server {

namespace {

// One file record, written by SQLite from a row of "files" (local time, like formatLocalTime).
const char* kFileJsonSql =
    "json_object('id', id, 'name', name, 'isFolder', json('false'), "
    "'date', datetime(modified_at, 'unixepoch', 'localtime'), "
    "'formattedDate', strftime('%Y-%m-%d %H:%M', modified_at, 'unixepoch', 'localtime'), "
    "'size', size, 'formattedSize', CASE WHEN size < 1024 THEN size || ' B' "
    "WHEN size < 1048576 THEN printf('%.1f KB', size / 1024.0) ELSE printf('%.1f MB', size / 1048576.0) END, "
    "'folder', NULLIF(folder, ''), 'access_password', access_password)";

// The same record made here from the row's columns, for databases that do not write JSON as SQLite does. Sizes are
// rounded to one decimal half up, as SQLite's printf rounds them; times are the service's local time.
const char* kFileColumns = "id, name, size, modified_at, folder, access_password";

// Works in whole tenths of a unit, and adding half a unit before the division rounds half up. 1587
// bytes give (15870 + 512) / 1024 = 15, "1.5 KB", and 1588 give 16, "1.6 KB". The unit is chosen
// before rounding, so 1048575 bytes read "1024.0 KB".
std::string formattedSize(int64_t size) {
    if (size < 1024)
        return std::to_string(size) + " B";
    const bool kb = size < 1048576;
    const int64_t unit = kb ? 1024 : 1048576;
    const int64_t tenths = (size * 10 + unit / 2) / unit;
    return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + (kb ? " KB" : " MB");
}

// One file's columns, as kFileColumns lists them.
struct FileRow {
    int64_t id = 0;
    std::string name;
    int64_t size = 0;
    int64_t modifiedAt = 0;
    std::string folder;
    std::string accessPassword;

    // Reads by position, so a query must begin with the six columns in the order of kFileColumns.
    // Further columns may follow, as the category does in searchFiles.
    static FileRow of(const Statement& row) {
        return {row.integer(0), row.text(1), row.integer(2), row.integer(3), row.text(4), row.text(5)};
    }
};

// Must give the same fields as kFileJsonSql, since clients get either form depending on the
// database. An empty folder, meaning the category root, becomes null, and the first 16 characters
// of the date leave out the seconds.
json fileRecord(const FileRow& row) {
    const std::string date = formatLocalTime(row.modifiedAt);
    return {{"id", row.id},
            {"name", row.name},
            {"isFolder", false},
            {"date", date},
            {"formattedDate", date.substr(0, 16)},
            {"size", row.size},
            {"formattedSize", formattedSize(row.size)},
            {"folder", row.folder.empty() ? json(nullptr) : json(row.folder)},
            {"access_password", row.accessPassword}};
}

json fileRecord(const Statement& row) {
    return fileRecord(FileRow::of(row));
}

} // namespace

// Folders that already exist are no error, so this can run at every start. Both lie under the data
// folder, which lets addFile move an upload with a plain rename.
void Archive::createFolders() {
    for (const char* sub : {"files", "tmp"})
        fs::create_directories(fs::path(m_data.dataDir()) / sub);
}

// Only makes up a name and creates nothing. The random part keeps uploads apart, also between
// instances that share the data folder.
std::string Archive::temporaryPath() const {
    return (fs::path(m_data.dataDir()) / "tmp" / ("upload-" + randomToken(12))).string();
}

// The path is built from the id alone, so a display name never reaches the file system and two
// files may share a name. addFile must rename uploads to this same path.
StoredFile Archive::storedFile(int64_t id, const std::string& name, int64_t size) const {
    return {id, name, size, (fs::path(m_data.dataDir()) / "files" / std::to_string(id)).string()};
}

// Looks the file up by id without an enterprise condition and returns the stored access password
// beside it; nothing is compared here.
std::optional<Archive::SharedFile> Archive::sharedFile(int64_t fileId) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT id, name, size, access_password FROM files WHERE id = ?");
    if (!row.bindAll(fileId).step())
        return std::nullopt;
    return SharedFile{storedFile(row.integer(0), row.text(1), row.integer(2)), row.text(3)};
}

// An empty folder stands for the category root and passes. An unknown category or sub-folder
// throws, so callers run this before they write or list anything.
void Archive::checkFolder(const std::string& category, const std::string& folder) const {
    const LedgerCategory* entry = findLedgerCategory(category);
    if (!entry)
        throw ServiceError("未知的台账类别");
    if (!folder.empty() &&
        std::find(entry->subfolders.begin(), entry->subfolders.end(), folder) == entry->subfolders.end())
        throw ServiceError("未知的子文件夹");
}

// Listings are kept until the archive's files change: through this instance, another instance, or the admin
// commands. The database counts every change to "files" itself (a trigger), and each listing reads the count.
void Archive::dropStaleListings() {
    // Call with m_mutex held. The count covers the whole table, so a change by one enterprise
    // drops the listings of all of them.
    const int64_t current = m_data.changeCounter("files");
    if (current != m_listingsVersion) {
        m_listings.clear();
        m_listingsVersion = current;
    }
}

// Returns shared text, so a caller can go on sending it after the cache has been cleared. The
// plain form is built under the lock and the gzip form is added on first demand.
std::shared_ptr<const std::string> Archive::listFiles(const Caller& caller, const std::string& category,
                                                      const std::string& folder, bool gzip) {
    std::shared_ptr<const std::string> plain;
    {
        std::lock_guard lock(m_mutex);
        checkFolder(category, folder);
        dropStaleListings();
        const auto key = std::make_tuple(caller.enterpriseId, category, folder);
        // Keeps the cache to 256 listings: a new key arriving at a full cache empties it, while a
        // key already present does not.
        if (m_listings.size() >= 256 && !m_listings.count(key))
            m_listings.clear();
        // This creates an empty entry for a new key. If buildListing throws, the entry stays
        // without text and the next request builds it again.
        Listing& entry = m_listings[key];
        if (!entry.plain)
            entry.plain = std::make_shared<const std::string>(
                "{\"status\":\"ok\",\"data\":" + buildListing(caller, category, folder) + "}");
        if (!gzip || entry.gzip)
            return gzip ? entry.gzip : entry.plain;
        // Holding the pointer keeps the text alive while it is compressed, even if another thread
        // clears the cache meanwhile.
        plain = entry.plain;
    }
    // Compressed outside the lock; if two requests race, both results are the same.
    auto compressed = std::make_shared<const std::string>(gzipOf(*plain));
    std::lock_guard lock(m_mutex);
    const auto key = std::make_tuple(caller.enterpriseId, category, folder);
    // The entry may have been dropped or rebuilt while the lock was released. Comparing the
    // pointers makes sure that the gzip form is stored only beside the very text it was made from;
    // otherwise an old listing could be served under a new one.
    if (auto it = m_listings.find(key); it != m_listings.end() && it->second.plain == plain)
        it->second.gzip = compressed;
    return compressed;
}

// Joins the JSON by hand so that the text SQLite wrote need not be parsed again. The category must
// have passed checkFolder, because the lookup below is used without a null test.
std::string Archive::buildListing(const Caller& caller, const std::string& category, const std::string& folder) {
    json folders = json::array();
    // Only the category root shows sub-folders. Each is counted on its own, so one without files
    // still appears with 0.
    if (folder.empty()) {
        for (std::string_view sub : findLedgerCategory(category)->subfolders) {
            auto count =
                m_db.prepare("SELECT COUNT(*) FROM files WHERE enterprise_id = ? AND category = ? AND folder = ?");
            count.bindAll(caller.enterpriseId, category, std::string(sub)).step();
            folders.push_back({{"name", std::string(sub)}, {"isFolder", true}, {"fileCount", count.integer(0)}});
        }
    }
    std::string files;
    int64_t count = 0;
    if (m_db.isPostgres()) {
        auto rows = m_db.prepare("SELECT " + std::string(kFileColumns) +
                                 " FROM files WHERE enterprise_id = ? AND category = ? AND (? = '' OR folder = ?) "
                                 "ORDER BY modified_at DESC, id DESC");
        // The folder is bound twice: an empty one makes the first test true and switches the
        // folder filter off, otherwise the second test selects the folder.
        rows.bindAll(caller.enterpriseId, category, folder, folder);
        json list = json::array();
        while (rows.step()) {
            list.push_back(fileRecord(rows));
            ++count;
        }
        files = list.dump();
    } else {
        // The category root lists every file of the category, each marked with its sub-folder. SQLite writes the
        // records itself: a listing of thousands of files is the service's heaviest answer.
        auto rows =
            m_db.prepare("SELECT COUNT(*), COALESCE(json_group_array(json(" + std::string(kFileJsonSql) +
                         ")), '[]') FROM "
                         "(SELECT * FROM files WHERE enterprise_id = ? AND category = ? AND (? = '' OR folder = ?) "
                         "ORDER BY modified_at DESC, id DESC)");
        // An aggregate without GROUP BY yields one row even when no file matches, so the result of
        // step needs no check.
        rows.bindAll(caller.enterpriseId, category, folder, folder).step();
        count = rows.integer(0);
        files = rows.text(1);
    }
    const std::string place = folder.empty() ? "本类别" : "“" + folder + "”中";
    // Three files in a folder X give "“X”中共 3 个文件", and in the root "本类别共 3 个文件".
    // json(hint).dump() below adds the quotes and escapes.
    const std::string hint = count == 0 ? place + "暂无文件" : place + "共 " + std::to_string(count) + " 个文件";
    return "{\"folders\":" + folders.dump() + ",\"files\":" + files + ",\"folderHint\":" + json(hint).dump() + "}";
}

// Only the row changes; the file on disk stays put because its path depends on the id. No target
// folder means the category root.
void Archive::moveFile(const Caller& caller, int64_t fileId, const std::optional<std::string>& targetFolder) {
    std::lock_guard lock(m_mutex);
    auto file = m_db.prepare("SELECT category FROM files WHERE id = ? AND enterprise_id = ?");
    // A file of another enterprise gives the same error as a missing one.
    if (!file.bindAll(fileId, caller.enterpriseId).step())
        throw ServiceError("文件不存在");
    const std::string folder = targetFolder.value_or("");
    // The category comes from the row, so a move can't take a file out of its category.
    checkFolder(file.text(0), folder);
    m_db.prepare("UPDATE files SET folder = ? WHERE id = ? AND enterprise_id = ?")
        .bindAll(folder, fileId, caller.enterpriseId)
        .run();
    m_listings.clear();
}

// Takes over the file at tempPath: it is renamed into place on success and removed on failure. The
// folder check sits inside the try so that a refused upload is removed too.
json Archive::addFile(const Caller& caller, const std::string& category, const std::string& folder,
                      const std::string& originalName, const std::string& rename, const std::string& tempPath,
                      int64_t size) {
    std::lock_guard lock(m_mutex);
    try {
        checkFolder(category, folder);
        const std::string name = storedFileName(originalName, rename);
        // The answer is made inside the transaction and the file moved into place last: whatever fails, the
        // record, the file and the answer agree.
        return m_db.transaction([&] {
            // Read once and given to both the row and the name index. searchFiles pages by the
            // index's time but takes its next position from the row's, so the two must be equal.
            const int64_t modifiedAt = m_data.now();
            m_db.prepare("INSERT INTO files(enterprise_id, category, folder, name, size, modified_at, access_password) "
                         "VALUES(?, ?, ?, ?, ?, ?, ?)")
                .bindAll(caller.enterpriseId, category, folder, name, size, modifiedAt,
                         randomFrom("ABCDEFGHJKLMNPQRSTUVWXYZ23456789", 6))
                .run();
            // The id exists only after the insert, and the index entry, the answer and the final
            // path all need it.
            const int64_t newId = m_db.lastInsertId();
            indexFileName(m_db, caller.enterpriseId, newId, modifiedAt, name);
            json answer;
            if (m_db.isPostgres()) {
                auto row = m_db.prepare("SELECT " + std::string(kFileColumns) + " FROM files WHERE id = ?");
                row.bindAll(newId).step();
                answer = {{"newFile", fileRecord(row)}};
            } else {
                auto row = m_db.prepare("SELECT " + std::string(kFileJsonSql) + " FROM files WHERE id = ?");
                row.bindAll(newId).step();
                answer = {{"newFile", json::parse(row.text(0))}};
            }
            fs::rename(tempPath, fs::path(m_data.dataDir()) / "files" / std::to_string(newId));
            m_listings.clear();
            return answer;
        });
    } catch (...) {
        // With an error code, a failed removal can't replace the exception that is being rethrown.
        std::error_code ignored;
        fs::remove(tempPath, ignored);
        throw;
    }
}

namespace {

// The query without surrounding spaces (ASCII, no-break and ideographic).
std::string trimmedQuery(const std::string& query) {
    static const std::string kSpaces[] = {" ", "\t", "\r", "\n", "\xC2\xA0", "\xE3\x80\x80"};
    std::string_view text(query);
    // Repeats until a pass cuts nothing, because cutting one kind of space can uncover another
    // that was already tried. For "\n x" the first pass removes the newline, the second the space,
    // and the third ends the loop.
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string& space : kSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                cut = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                cut = true;
            }
        }
    }
    return std::string(text);
}

// Counts the bytes that don't continue a UTF-8 sequence: "é" is C3 A9, where A9 & C0 is 80, so it
// counts as one. This holds only for valid UTF-8, which searchFiles checks first.
size_t characterCount(const std::string& text) {
    return size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

// Narrows by the index of name pieces, then confirms each candidate against the whole folded
// query. A query of nothing but spaces is empty after trimming and is refused by the length check.
json Archive::searchFiles(const Caller& caller, const std::string& query) {
    const std::string text = trimmedQuery(query);
    if (!isValidUtf8(text))
        throw ServiceError("搜索内容不是有效的 UTF-8 文本");
    const size_t length = characterCount(text);
    if (length < 1 || length > 64)
        throw ServiceError("搜索内容应为 1 到 64 个字符");
    const std::string folded = foldForSearch(text);
    std::vector<std::string> pieces = queryPieces(folded);

    // Found under the lock; the answer is made after it.
    std::vector<std::pair<FileRow, std::string>> found; // a file and its category
    bool truncated = false;
    {
        std::lock_guard lock(m_mutex);
        // The rarest piece leads: its files are read newest first, in batches, keeping those that hold every other
        // piece (index lookups, the rarer first); each is then checked for the whole query, until one match more than
        // the limit.
        if (pieces.size() > 1) {
            // The pieces in order of how many files hold them (a piece no file holds: nothing matches).
            std::string sql = "SELECT gram, files FROM file_name_gram_counts WHERE enterprise_id = ? AND gram IN (?";
            // Three pieces give "IN (?, ?, ?)". Parameter 1 is the enterprise, so the pieces are
            // bound from 2 on.
            for (size_t i = 1; i < pieces.size(); ++i)
                sql += ", ?";
            auto counts = m_db.prepare(sql + ")");
            counts.bind(1, caller.enterpriseId);
            for (size_t i = 0; i < pieces.size(); ++i)
                counts.bind(int(i) + 2, pieces[i]);
            std::map<std::string, int64_t> held;
            while (counts.step())
                held[counts.text(0)] = counts.integer(1);
            // The map has one entry for each distinct piece found, so this test relies on
            // queryPieces returning no duplicates.
            if (held.size() < pieces.size())
                return {{"files", json::array()}, {"truncated", false}};
            std::sort(pieces.begin(), pieces.end(),
                      [&](const std::string& a, const std::string& b) { return held[a] < held[b]; });
        }
        // The pair (modified_at, file_id) marks where the last batch stopped. The id separates
        // files with the same time, so none is skipped or read twice at a batch border.
        std::string sql =
            "SELECT f.id, f.name, f.size, f.modified_at, f.folder, f.access_password, f.category "
            "FROM file_name_grams g JOIN files f ON f.id = g.file_id AND f.enterprise_id = g.enterprise_id "
            "WHERE g.enterprise_id = ? AND g.gram = ? AND (g.modified_at, g.file_id) < (?, ?)";
        // One condition per further piece, each with its own parameter. With three pieces, 1 to 4
        // are the enterprise, the leading piece and the position, 5 and 6 the other pieces, and 7
        // the limit, which is the order of the binds below.
        for (size_t i = 1; i < pieces.size(); ++i)
            sql +=
                " AND EXISTS (SELECT 1 FROM file_name_grams o WHERE o.enterprise_id = g.enterprise_id AND o.gram = ? "
                "AND o.modified_at = g.modified_at AND o.file_id = g.file_id)";
        sql += " ORDER BY g.modified_at DESC, g.file_id DESC LIMIT ?";
        auto rows = m_db.prepare(sql);
        // The largest values place the start before the newest file.
        int64_t afterTime = std::numeric_limits<int64_t>::max();
        int64_t afterId = std::numeric_limits<int64_t>::max();
        for (bool more = true; more && !truncated;) {
            rows.reset();
            rows.bind(1, caller.enterpriseId);
            rows.bind(2, pieces[0]);
            rows.bind(3, afterTime);
            rows.bind(4, afterId);
            int index = 5;
            for (size_t i = 1; i < pieces.size(); ++i)
                rows.bind(index++, pieces[i]);
            rows.bind(index, m_searchBatch);
            int64_t read = 0;
            while (rows.step()) {
                ++read;
                // Moved on before the name is checked. If rejected rows didn't advance the
                // position, a batch without a match would be read again forever.
                afterTime = rows.integer(3);
                afterId = rows.integer(0);
                // A name can hold every piece in another order or apart, so the index alone
                // doesn't prove a match. Both sides must be folded the same way.
                if (foldForSearch(rows.text(1)).find(folded) == std::string::npos)
                    continue;
                // Only a match beyond a full list sets the flag, so exactly kMaxSearchResults
                // matches are reported as complete.
                if (found.size() == size_t(kMaxSearchResults)) {
                    truncated = true;
                    break;
                }
                found.emplace_back(FileRow::of(rows), rows.text(6));
            }
            // A short batch means the index has no more rows. A full one may have been the last,
            // which costs one further query that reads nothing. m_searchBatch must be above zero,
            // or this would stay true.
            more = read == m_searchBatch;
        }
    }
    json files = json::array();
    for (const auto& [file, category] : found) {
        json record = fileRecord(file);
        // Results can come from any category, so each record names its own.
        record["category"] = category;
        files.push_back(std::move(record));
    }
    return {{"files", std::move(files)}, {"truncated", truncated}};
}

// The enterprise condition gives another enterprise's file the same error as a missing one. The
// result describes where the file lies; the disk isn't looked at here.
StoredFile Archive::fileForDownload(const Caller& caller, int64_t fileId) {
    std::lock_guard lock(m_mutex);
    auto row = m_db.prepare("SELECT id, name, size FROM files WHERE id = ? AND enterprise_id = ?");
    if (!row.bindAll(fileId, caller.enterpriseId).step())
        throw ServiceError("文件不存在");
    return storedFile(row.integer(0), row.text(1), row.integer(2));
}

// The data folder may be shared by several instances: a file another instance is still writing was written to
// within the upload's idle timeout, so only files left untouched for an hour are taken for leftovers.
void Archive::removeTemporaryFiles() {
    // If the folder can't be opened, the iterator starts at its end and nothing is removed.
    std::error_code ignored;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(fs::path(m_data.dataDir()) / "tmp", ignored)) {
        std::error_code error;
        const auto written = fs::last_write_time(entry.path(), error);
        // A file that another instance has moved or removed since it was listed gives an error
        // here and is passed over.
        if (!error && written < cutoff)
            fs::remove(entry.path(), ignored);
    }
}

} // namespace velmora::server
