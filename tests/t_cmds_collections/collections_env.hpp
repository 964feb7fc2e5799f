// The collection commands' test library: the scripted query library with its collection 1
// "Best" (a.jpg, c.mp4, "50%_off sale.png") and two more seeded here, each with updated_at 0
// so that a test sees which collection a command touched:
//   2 "Window": a.jpg x-y.jpg (in /lib/Photos), c.mp4 d.CR3 e.heic f.mov (the Live Photo video
//               of e.heic) in /lib/Photos/2024/trip, and g.jpg (in the album's excluded folder)
//   3 "Hidden": g.jpg (excluded by its album) and h.jpg (in a folder excluded from search)
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::collections_test {

using json::Value;
using Names = std::vector<std::string>;

class CollectionLibrary : public db::test::FixtureLibrary {
 public:
  CollectionLibrary();
  std::int64_t scalar(const std::string& sql) const;
  // Names of file ids (a JSON array), in order.
  Value names_of(const Value& ids) const;
};

class CollectionsTest : public ::testing::Test {
 protected:
  Value ok(const std::string& command, Value args = Value::object());
  std::string error(const std::string& command, Value args = Value::object());
  std::int64_t updated_at(std::int64_t collection) const;
  Value ids(const Names& names) const;
  static Value params(const db::QueryParams& p);

  CollectionLibrary lib;
  cmds::TestTransport transport;
};

}  // namespace vyx::collections_test
