#pragma once

#include "common/service.h"
#include "db/data.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace velmora::server {

inline constexpr int64_t kMaxUploadBytes = 52'428'800;

struct StoredFile {
    int64_t id = 0;
    std::string name;
    int64_t size = 0;
    std::string path; // on disk, under the data folder, named by id
};

// The enterprises' document archive: listings, uploads, moves and downloads.
class Archive {
  public:
    explicit Archive(Data& data) : m_data(data), m_db(data.db), m_mutex(data.mutex) {}

    Data& data() { return m_data; }

    void createFolders();
    // Uploads cut off by a crash leave partial files behind; called when serving starts and every hour after.
    // Removes those untouched for an hour (another instance sharing the data folder may be writing newer ones).
    void removeTemporaryFiles();
    std::string temporaryPath() const; // a new, unused name under tmp/ for an upload under way

    // A listing's whole answer, {"status":"ok","data":…}, as JSON text. Kept until the archive changes and shared,
    // so that a large listing is neither rebuilt nor copied for each request.
    // With `gzip`, the same answer compressed (made once per listing, on first demand).
    std::shared_ptr<const std::string> listFiles(const Caller& caller, const std::string& category,
                                                 const std::string& folder, bool gzip = false);
    void moveFile(const Caller& caller, int64_t fileId, const std::optional<std::string>& targetFolder);
    // Registers a file whose bytes already lie at tempPath (moved into place, or removed on failure).
    json addFile(const Caller& caller, const std::string& category, const std::string& folder,
                 const std::string& originalName, const std::string& rename, const std::string& tempPath, int64_t size);
    StoredFile fileForDownload(const Caller& caller, int64_t fileId);
    // The caller's files whose names hold the query (trimmed, 1 to 64 characters, matched literally and without
    // regard to case), newest first: {"files": [...], "truncated": bool}, at most kMaxSearchResults files, each a
    // listing's record plus its category and folder.
    json searchFiles(const Caller& caller, const std::string& query);
    static constexpr int kMaxSearchResults = 100;
    // How many candidates a search reads at a time (tests make it small to read across batches).
    void setSearchBatch(int64_t rows) { m_searchBatch = rows; }

    // For the web viewer, which has no session: a file found by id alone, with its access password.
    struct SharedFile {
        StoredFile file;
        std::string accessPassword;
    };
    std::optional<SharedFile> sharedFile(int64_t fileId);

  private:
    void checkFolder(const std::string& category, const std::string& folder) const;
    void dropStaleListings();
    std::string buildListing(const Caller& caller, const std::string& category, const std::string& folder);
    StoredFile storedFile(int64_t id, const std::string& name, int64_t size) const;

    Data& m_data;
    Database& m_db;
    std::recursive_mutex& m_mutex;
    struct Listing {
        std::shared_ptr<const std::string> plain;
        std::shared_ptr<const std::string> gzip;
    };
    std::map<std::tuple<int64_t, std::string, std::string>, Listing> m_listings;
    int64_t m_listingsVersion = -1;
    int64_t m_searchBatch = 128;
};

} // namespace velmora::server
