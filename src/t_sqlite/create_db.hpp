// Brings the current library's database to schema 24: checks an existing file for damage
// before anything writes to it (a damaged file is marked and refused, never touched), creates
// the base schema, runs the migrations and the objects that follow them.
#pragma once
#include "core/error.hpp"

namespace vyx::db {

Status create_db();

// Whether the current library's database is marked damaged; false when its path cannot be
// resolved (with a line on stderr). Never fails.
bool is_database_corrupted();

}  // namespace vyx::db
