// Fixture scripts of tests/fixtures/t_sqlite, applied to databases by the tests.
#pragma once
#include <string>

#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::db::test {

std::string fixture_sql(const std::string& name);

// A new database at schema 24 (through create_db) holding the scripted fixture library.
void load_fixture_library();

}  // namespace vyx::db::test
