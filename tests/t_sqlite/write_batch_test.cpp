// A write batch: the steps of its thread run on its one connection inside its transaction and
// commit together, each step's own transaction becomes a savepoint that rolls back alone, other
// threads and other libraries keep their own connections, and nothing of an uncommitted or
// broken batch survives.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "db_env.hpp"
#include "t_sqlite/write_batch.hpp"

namespace vyx::db {
namespace {

using test::DbEnv;

class WriteBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    sqlite::Connection c = env.raw();
    ASSERT_TRUE(c.exec("CREATE TABLE t (name TEXT PRIMARY KEY)"));
  }
  // A step written to commit on its own: a pooled connection and a transaction of its own.
  static Status write_step(const std::string& name, bool keep = true) {
    VYX_TRY(PooledConnection c, open_pooled_connection());
    VYX_TRY(sqlite::Transaction tx, sqlite::begin_immediate(c.connection_mut()));
    VYX_TRY_STATUS(sqlite::execute(*c, "INSERT INTO t (name) VALUES (?1)", name));
    if (keep) VYX_TRY_STATUS(tx.commit());
    return ok();
  }
  // The committed names, read on a connection of the test's own.
  std::string committed() const {
    sqlite::Connection c = env.raw();
    auto names = sqlite::query_optional<std::optional<std::string>>(c, "SELECT group_concat(name) FROM (SELECT name FROM t ORDER BY name)");
    return names && *names && **names ? ***names : "";
  }

  DbEnv env;
};

TEST_F(WriteBatchTest, StepsShareTheBatchConnectionAndCommitTogether) {
  WriteBatch batch;
  ASSERT_TRUE(batch.begin());
  EXPECT_FALSE(batch.begin());  // one at a time
  WriteBatch second;
  EXPECT_FALSE(second.begin());
  ASSERT_TRUE(write_step("a"));
  ASSERT_TRUE(write_step("b"));
  {
    auto one = open_pooled_connection(), two = open_pooled_connection();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->connection().get(), two->connection().get());
  }
  EXPECT_EQ(active_db_operations(), 1u);  // the batch's own, whatever its steps open
  // Another thread has a connection of its own and sees nothing uncommitted.
  std::string elsewhere = "not run";
  std::thread([&] {
    auto c = open_pooled_connection();
    elsewhere = c ? std::to_string(*sqlite::query_value<std::int64_t>(**c, "SELECT COUNT(*) FROM t")) : c.error();
  }).join();
  EXPECT_EQ(elsewhere, "0");
  EXPECT_EQ(committed(), "");
  ASSERT_TRUE(batch.commit());
  EXPECT_FALSE(batch.open());
  EXPECT_EQ(committed(), "a,b");
  EXPECT_EQ(active_db_operations(), 0u);
  // The connection went back to the pool as the pool configures it.
  auto c = open_pooled_connection();
  ASSERT_TRUE(c);
  EXPECT_TRUE(sqlite3_get_autocommit(c->connection().get()));
  EXPECT_EQ(*sqlite::query_value<int>(**c, "PRAGMA temp_store"), 0);
  // A new batch can begin on this thread.
  ASSERT_TRUE(batch.begin());
}

// Each case: what a unit does inside the batch, and the committed names.
TEST_F(WriteBatchTest, AUnitOrAStepRollsBackAlone) {
  struct Case {
    std::string name;
    std::function<void(WriteBatch&)> unit;
    std::string kept;
  };
  const Case cases[] = {
      {"a unit kept", [](WriteBatch& b) {
         auto sp = b.savepoint();
         ASSERT_TRUE(sp);
         ASSERT_TRUE(write_step("u1"));
         ASSERT_TRUE(write_step("u2"));
         ASSERT_TRUE(sp->commit());
       }, "before,u1,u2"},
      {"a unit dropped", [](WriteBatch& b) {
         auto sp = b.savepoint();
         ASSERT_TRUE(sp);
         ASSERT_TRUE(write_step("u1"));
         ASSERT_TRUE(write_step("u2"));
       }, "before"},
      {"a step dropped inside a kept unit", [](WriteBatch& b) {
         auto sp = b.savepoint();
         ASSERT_TRUE(sp);
         ASSERT_TRUE(write_step("u1"));
         ASSERT_TRUE(write_step("u2", false));
         ASSERT_TRUE(sp->commit());
       }, "before,u1"},
      {"a failed statement inside a unit", [](WriteBatch& b) {
         auto sp = b.savepoint();
         ASSERT_TRUE(sp);
         ASSERT_TRUE(write_step("u1"));
         EXPECT_FALSE(write_step("before"));  // the primary key refuses it
         ASSERT_TRUE(sp->commit());
       }, "before,u1"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(env.raw().exec("DELETE FROM t"));
    WriteBatch batch;
    ASSERT_TRUE(batch.begin());
    ASSERT_TRUE(write_step("before"));
    c.unit(batch);
    EXPECT_TRUE(batch.intact()) << c.name;
    ASSERT_TRUE(batch.commit()) << c.name;
    EXPECT_EQ(committed(), c.kept) << c.name;
  }
}

TEST_F(WriteBatchTest, NothingOfAnUncommittedOrBrokenBatchSurvives) {
  {
    WriteBatch batch;
    ASSERT_TRUE(batch.begin());
    ASSERT_TRUE(write_step("dropped"));
  }
  EXPECT_EQ(committed(), "");
  // SQLite itself may end the transaction (a full disk, an I/O error): the batch sees it, and a
  // unit's savepoint then has nothing to go back to.
  WriteBatch batch;
  ASSERT_TRUE(batch.begin());
  {
    auto sp = batch.savepoint();
    ASSERT_TRUE(sp);
    ASSERT_TRUE(write_step("lost"));
    auto c = open_pooled_connection();
    ASSERT_TRUE(c && c->connection_mut().exec("ROLLBACK"));
    EXPECT_FALSE(batch.intact());
  }
  EXPECT_FALSE(batch.savepoint());
  (void)batch.commit();
  EXPECT_EQ(committed(), "");
  EXPECT_TRUE(write_step("after"));
  EXPECT_EQ(committed(), "after");
}

TEST_F(WriteBatchTest, AnotherLibraryGetsItsOwnConnection) {
  WriteBatch batch;
  ASSERT_TRUE(batch.begin());
  ASSERT_TRUE(write_step("old"));
  env.switch_to("other");
  {
    auto c = open_pooled_connection();
    ASSERT_TRUE(c);
    EXPECT_EQ(std::filesystem::path(c->path()).filename(), "other.db");
    EXPECT_TRUE(sqlite3_get_autocommit(c->connection().get()));
  }
  EXPECT_EQ(active_db_operations(), 1u);
  // The batch still commits into the library it began in, and its connection is closed rather
  // than kept for a library that is no longer current.
  ASSERT_TRUE(batch.commit());
  EXPECT_EQ(pooled_connection_count(), 1u);  // the other library's alone
  env.switch_to("default");
  EXPECT_EQ(committed(), "old");
}

}  // namespace
}  // namespace vyx::db
