#pragma once

#include "db/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::server {

// File names are found by any part of them through an index of their pieces of one to three characters
// ("file_name_grams", each with the file's time): a query of up to three characters is a piece itself, whose files
// are read newest first; a longer one is narrowed by its rarest three-character piece and the files holding every
// other one, by index lookups. Each candidate's folded name is then checked for the query as a whole. Works alike
// on SQLite and PostgreSQL.

inline constexpr size_t kLongestPiece = 3;

// The text with full-width ASCII forms made ASCII and letters folded to lower case (ASCII, Latin-1, Greek,
// Cyrillic); everything else, Chinese included, as it stands. Text that is not UTF-8 is returned unchanged.
std::string foldForSearch(const std::string& text);

// The distinct pieces indexed for a folded name: every run of one to kLongestPiece characters.
std::vector<std::string> namePieces(const std::string& folded);

// The pieces a folded query is looked up by: the query itself when it is no longer than kLongestPiece, else its
// runs of kLongestPiece characters.
std::vector<std::string> queryPieces(const std::string& folded);

// Adds one file's name to the index (inside the caller's transaction).
void indexFileName(Database& db, int64_t enterpriseId, int64_t fileId, int64_t modifiedAt, const std::string& name);

// Indexes every file not yet indexed; used once when the index is made.
void indexAllFileNames(Database& db);

} // namespace velmora::server
