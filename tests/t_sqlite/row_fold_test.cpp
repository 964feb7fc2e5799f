// A row fold reads a statement's rows in one step: it must hand over every row with the values
// the statement's own columns hold, keep the numbers of the statement's parameters, stop where
// its callback says so, and bring back the callback's exceptions and the statement's failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "t_sqlite/row_fold.hpp"
#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::sqlite {
namespace {

class RowFoldTest : public testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open((dir / "fold.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c);
    conn = std::move(*c);
    ASSERT_TRUE(install_row_fold(conn));
    ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size);"
                          "INSERT INTO t (name, size) VALUES ('a', 1), ('b', 2.5), (NULL, NULL), ('d', x'0102'),"
                          " ('e', 9223372036854775807);"));
  }

  // Each row as SQLite's quote() of its values, through the fold or by steps.
  static std::string quoted(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER:
        return std::to_string(sqlite3_value_int64(v));
      case SQLITE_FLOAT:
        return std::to_string(sqlite3_value_double(v));
      case SQLITE_TEXT:
        return "'" + std::string(reinterpret_cast<const char*>(sqlite3_value_text(v))) + "'";
      case SQLITE_BLOB:
        return "blob" + std::to_string(sqlite3_value_bytes(v));
      default:
        return "NULL";
    }
  }
  std::vector<std::string> stepped(const std::string& sql, const std::vector<Value>& values) {
    std::vector<std::string> out;
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st && st->bind_values(values));
    while (st && *st->step()) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st->get()); ++i) row += quoted(sqlite3_column_value(st->get(), i)) + ";";
      out.push_back(row);
    }
    return out;
  }
  Result<bool> folded(const std::string& sql, int columns, const std::vector<Value>& values,
                      std::vector<std::string>& out, std::size_t stop_after = SIZE_MAX) {
    VYX_TRY(Statement st, conn.prepare(row_fold_sql(sql, columns, static_cast<int>(values.size()))));
    VYX_TRY_STATUS(st.bind_values(values));
    auto visit = [&](sqlite3_value** v) {
      std::string row;
      for (int i = 0; i < columns; ++i) row += quoted(v[i]) + ";";
      out.push_back(row);
      return out.size() < stop_after;
    };
    return run_row_fold(st, static_cast<int>(values.size()), visit);
  }

  testkit::TempDir dir;
  Connection conn;
};

TEST_F(RowFoldTest, HandsOverEveryRowAsTheStatementsColumnsHoldIt) {
  struct Case {
    const char* sql;
    int columns;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {"SELECT id, name, size FROM t ORDER BY id", 3, {}},
      // Anonymous and numbered parameters of the statement keep their numbers.
      {"SELECT id, size FROM t WHERE id > ? AND (name IS NULL OR name <> ?) ORDER BY id", 2, {std::int64_t{1}, "d"}},
      {"SELECT name FROM t WHERE id >= ?2 AND id <= ?1 ORDER BY id", 1, {std::int64_t{4}, std::int64_t{2}}},
      {"SELECT id FROM t WHERE id > 99", 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows;
    auto done = folded(c.sql, c.columns, c.values, rows);
    ASSERT_TRUE(done) << c.sql << ": " << done.error();
    EXPECT_TRUE(*done) << c.sql;
    EXPECT_EQ(rows, stepped(c.sql, c.values)) << c.sql;
  }
}

TEST_F(RowFoldTest, StopsWhereItsCallbackSaysAndBringsBackFailures) {
  std::vector<std::string> rows;
  auto stopped = folded("SELECT id FROM t ORDER BY id", 1, {}, rows, 2);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(rows, (std::vector<std::string>{"1;", "2;"}));  // nothing after the stop

  // An exception of the callback leaves SQLite and is thrown again to the caller.
  auto st = conn.prepare(row_fold_sql("SELECT id FROM t", 1, 0));
  ASSERT_TRUE(st);
  auto throwing = [](sqlite3_value**) -> bool { throw std::runtime_error("out of room"); };
  EXPECT_THROW((void)run_row_fold(*st, 0, throwing), std::runtime_error);

  // The statement's own failure is its text; a statement reused after a stop reads from the start.
  rows.clear();
  auto failed = folded("SELECT abs(-9223372036854775807 - size) FROM t WHERE id = 1", 1, {}, rows);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("integer overflow"), std::string::npos) << failed.error();
  int seen = 0;
  auto count = [&](sqlite3_value**) { return ++seen != 2; };
  EXPECT_FALSE(*run_row_fold(*st, 0, count));
  seen = 0;
  auto all = [&](sqlite3_value**) { return ++seen > 0; };
  EXPECT_TRUE(*run_row_fold(*st, 0, all));
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace vyx::sqlite
