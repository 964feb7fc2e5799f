// The one database path known to be damaged. While a path is marked, no pooled connection to it
// is handed out; only database creation sets and clears the mark. Paths compare byte for byte.
#pragma once
#include <string>

namespace vyx::db {

bool is_database_marked_corrupted(const std::string& path);
// Stores the path, replacing whatever was marked before.
void mark_database_corrupted(const std::string& path);
// Empties the marker when it holds exactly this path; a mark for another path stays.
void clear_database_corrupted_mark(const std::string& path);

}  // namespace vyx::db
