#pragma once

#include "db/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::server {

// File names are found by any part of them through an index of their one- and two-character pieces
// ("file_name_grams"): a query's pieces narrow the files to a few candidates by index lookups, and each candidate's
// folded name is then checked for the query as a whole. Works alike on SQLite and PostgreSQL.

// The text with full-width ASCII forms made ASCII and letters folded to lower case (ASCII, Latin-1, Greek,
// Cyrillic); everything else, Chinese included, as it stands. Text that is not UTF-8 is returned unchanged.
std::string foldForSearch(const std::string& text);

// The distinct pieces indexed for a folded name: every character and every pair of neighbouring characters.
std::vector<std::string> namePieces(const std::string& folded);

// The pieces a folded query is looked up by: its character when it has one, else its pairs.
std::vector<std::string> queryPieces(const std::string& folded);

// Adds one file's name to the index (inside the caller's transaction).
void indexFileName(Database& db, int64_t enterpriseId, int64_t fileId, const std::string& name);

// Indexes every file not yet indexed; used once when the index is made.
void indexAllFileNames(Database& db);

} // namespace velmora::server
