// The statements a connection keeps for reuse: a kept statement answers like a fresh one,
// carries nothing of its last use (bindings, a half-read result, a failure), follows schema
// changes made elsewhere, stays bounded and outlives nothing it depends on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "t_sqlite/sqlite.hpp"
#include "testkit.hpp"

namespace vyx::sqlite {
namespace {

class StatementCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    conn = open_conn();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, size INTEGER);"
                          "INSERT INTO t (name, size) VALUES ('a', 1), ('b', 2), ('c', NULL), ('d', 4);"));
  }

  Connection open_conn() const {
    auto c = Connection::open((dir / "cache.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c);
    (void)c->busy_timeout(0);
    return std::move(*c);
  }

  // Every row of a statement as "name:size" texts.
  static std::vector<std::string> rows_of(Statement& st) {
    auto rows = try_rows(st);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : std::vector<std::string>{};
  }
  static Result<std::vector<std::string>> try_rows(Statement& st) {
    return collect<std::string>(st, [](const Row& r) -> Result<std::string> {
      std::string out;
      for (int i = 0; i < r.column_count(); ++i) {
        auto v = r.get<std::optional<std::string>>(i);
        if (!v) {
          auto n = r.get<std::optional<std::int64_t>>(i);
          if (!n) return fail(n.error());
          out += (i ? ":" : "") + (*n ? std::to_string(**n) : "null");
        } else {
          out += (i ? ":" : "") + v->value_or("null");
        }
      }
      return out;
    });
  }

  testkit::TempDir dir;
  Connection conn;
};

TEST_F(StatementCacheTest, ReuseAnswersLikeAFreshStatementAndCarriesNothingOver) {
  const std::string sql = "SELECT name, size FROM t WHERE (?1 IS NULL OR size >= ?1) AND (?2 IS NULL OR name <> ?2) "
                          "ORDER BY id";
  struct Case {
    std::optional<std::int64_t> min_size;
    std::optional<std::string> not_name;
  };
  // Each case binds fewer parameters than the one before may have: a binding left from the
  // previous use would change the rows.
  const std::vector<Case> cases = {{2, "d"}, {std::nullopt, std::nullopt}, {1, std::nullopt}, {std::nullopt, "a"}};
  sqlite3_stmt* first = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "min " << c.min_size.value_or(-1) << " not " << c.not_name.value_or("-"));
    Statement fresh = *conn.prepare(sql);
    if (c.min_size) {
      ASSERT_TRUE(fresh.bind(1, *c.min_size));
    }
    if (c.not_name) {
      ASSERT_TRUE(fresh.bind(2, *c.not_name));
    }
    auto cached = conn.prepare_cached(sql);
    ASSERT_TRUE(cached) << cached.error();
    if (!first) first = (*cached)->get();
    EXPECT_EQ((*cached)->get(), first);  // the same statement each time
    if (c.min_size) {
      ASSERT_TRUE((*cached)->bind(1, *c.min_size));
    }
    if (c.not_name) {
      ASSERT_TRUE((*cached)->bind(2, *c.not_name));
    }
    EXPECT_EQ(rows_of(**cached), rows_of(fresh));
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);

  // A use that stopped after its first row: the next one starts from the first row again.
  {
    auto half = conn.prepare_cached(sql);
    ASSERT_TRUE(half);
    ASSERT_TRUE((*half)->step().value());
  }
  auto again = conn.prepare_cached(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(rows_of(**again), (std::vector<std::string>{"a:1", "b:2", "c:null", "d:4"}));
}

TEST_F(StatementCacheTest, AHalfReadStatementGivenBackHoldsNoLock) {
  {
    auto half = conn.prepare_cached("SELECT id FROM t");
    ASSERT_TRUE(half);
    ASSERT_TRUE((*half)->step().value());
  }
  // Another connection can take the database for itself: the read was ended when given back.
  Connection other = open_conn();
  EXPECT_TRUE(other.exec("BEGIN EXCLUSIVE; UPDATE t SET size = 9 WHERE id = 1; COMMIT"));
}

TEST_F(StatementCacheTest, ATextInUseGetsASecondStatement) {
  const std::string sql = "SELECT name FROM t WHERE id = ?1";
  auto outer = conn.prepare_cached(sql);
  ASSERT_TRUE(outer);
  ASSERT_TRUE((*outer)->bind(1, 1));
  ASSERT_TRUE((*outer)->step().value());
  {
    auto inner = conn.prepare_cached(sql);
    ASSERT_TRUE(inner);
    EXPECT_NE((*inner)->get(), (*outer)->get());
    ASSERT_TRUE((*inner)->bind(1, 2));
    EXPECT_EQ(rows_of(**inner), std::vector<std::string>{"b"});
  }
  // The outer one still reads its own row.
  EXPECT_EQ((*outer)->row().get<std::string>(0).value(), "a");
  EXPECT_EQ(conn.cached_statement_count(), 1u);
}

TEST_F(StatementCacheTest, SchemaChangesMadeElsewhereAreFollowed) {
  auto count_columns = [&]() -> Result<std::vector<std::string>> {
    VYX_TRY(CachedStatement st, conn.prepare_cached("SELECT * FROM t WHERE id = 1"));
    return try_rows(*st);
  };
  ASSERT_EQ(count_columns().value(), std::vector<std::string>{"1:a:1"});

  Connection other = open_conn();
  ASSERT_TRUE(other.exec("ALTER TABLE t ADD COLUMN note TEXT DEFAULT 'n'"));
  EXPECT_EQ(count_columns().value(), std::vector<std::string>{"1:a:1:n"});

  // A dropped table fails with the text a fresh prepare gives, and the failed statement is not
  // kept: the table made again is read at once.
  ASSERT_TRUE(other.exec("DROP TABLE t"));
  auto gone = count_columns();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), conn.prepare("SELECT * FROM t WHERE id = 1").error());
  ASSERT_TRUE(other.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, label TEXT); INSERT INTO t VALUES (1, 'x')"));
  EXPECT_EQ(count_columns().value(), std::vector<std::string>{"1:x"});
}

TEST_F(StatementCacheTest, AFailedStepIsNotKept) {
  const std::string sql = "INSERT INTO t (id, name) VALUES (?1, 'dup')";
  {
    auto st = conn.prepare_cached(sql);
    ASSERT_TRUE((*st)->bind(1, 1));
    ASSERT_FALSE((*st)->run());  // the id is taken
  }
  EXPECT_EQ(conn.cached_statement_count(), 0u);
  EXPECT_EQ(execute_cached(conn, sql, 10).value(), 1);
  EXPECT_EQ(conn.cached_statement_count(), 1u);
}

TEST_F(StatementCacheTest, StaysBoundedAndKeepsTheMostRecent) {
  const auto text = [](int k) { return "SELECT " + std::to_string(k) + " FROM t LIMIT 1"; };
  std::vector<sqlite3_stmt*> handles;
  for (int k = 0; k < 100; ++k) {
    auto st = conn.prepare_cached(text(k));
    ASSERT_TRUE(st);
    handles.push_back((*st)->get());
  }
  EXPECT_EQ(conn.cached_statement_count(), 64u);
  auto recent = conn.prepare_cached(text(99));
  EXPECT_EQ((*recent)->get(), handles[99]);
  EXPECT_EQ((*recent)->step().value(), true);
  EXPECT_EQ((*recent)->row().get<int>(0).value(), 99);
}

TEST_F(StatementCacheTest, AHandleMayOutliveItsConnection) {
  auto st = conn.prepare_cached("SELECT name FROM t ORDER BY id");
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->step().value());
  Connection moved = std::move(conn);  // the cache moves with the connection
  EXPECT_EQ(moved.cached_statement_count(), 0u);
  moved.close();  // finalizes what it kept; the handle finalizes its own when dropped
  EXPECT_EQ(moved.cached_statement_count(), 0u);
}

}  // namespace
}  // namespace vyx::sqlite
