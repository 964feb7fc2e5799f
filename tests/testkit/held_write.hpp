// A second connection that holds a database's write lock for a while and then commits, for the
// tests of writes that must wait for another connection's open write instead of failing with
// "database is locked". Apart from testkit.hpp so that tests without a database do not include
// SQLite.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "t_sqlite/sqlite.hpp"

namespace vyx::testkit {

class HeldWrite {
 public:
  // Runs `change` on `other` inside BEGIN IMMEDIATE and commits it `hold` later on a thread of
  // its own.
  HeldWrite(sqlite::Connection other, std::string_view change,
            std::chrono::milliseconds hold = std::chrono::milliseconds(300))
      : other_(std::move(other)) {
    begin(change, hold);
  }
  // The same on a connection of its own to the database file at `path`.
  HeldWrite(const std::string& path, int open_flags, std::string_view change,
            std::chrono::milliseconds hold = std::chrono::milliseconds(300)) {
    auto opened = sqlite::Connection::open(path, open_flags);
    if (!opened) {
      failure_ = "cannot open " + path + ": " + opened.error().text;
      return;
    }
    other_ = std::move(*opened);
    begin(change, hold);
  }
  HeldWrite(const HeldWrite&) = delete;
  HeldWrite& operator=(const HeldWrite&) = delete;
  ~HeldWrite() { (void)finish(); }

  // Empty while the lock is held (or once it was); otherwise why it could not be taken.
  const std::string& failure() const { return failure_; }

  // Waits for the commit; its failure, empty when it committed.
  std::string finish() {
    if (committer_.joinable()) committer_.join();
    return commit_failure_;
  }

 private:
  void begin(std::string_view change, std::chrono::milliseconds hold) {
    if (auto begun = other_.exec("BEGIN IMMEDIATE; " + std::string(change)); !begun) {
      failure_ = begun.error();
      return;
    }
    committer_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      if (auto committed = other_.exec("COMMIT"); !committed) commit_failure_ = committed.error();
    });
  }

  sqlite::Connection other_;
  std::string failure_;
  std::string commit_failure_;
  std::thread committer_;
};

}  // namespace vyx::testkit
