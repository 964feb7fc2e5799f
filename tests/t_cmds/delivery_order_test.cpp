// Events and channel messages of records leave the command layer as the record's own JSON text,
// keys in declared order, byte for byte; free JSON values keep arriving as before.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "t_cmds/bodies.hpp"
#include "t_cmds/test_transport.hpp"

namespace vyx::cmds {
namespace {

// A progress record whose declared order is not the sorted one.
struct Progress {
  // Sorted keys would run `albumName`, `current`, `file`, `total`, so a pass through a sorting
  // JSON value would show in the text.
  std::int64_t total = 0;
  std::int64_t current = 0;
  std::string album_name;
  std::optional<std::string> file;
};

}  // namespace
}  // namespace vyx::cmds

template <>
struct vyx::json::Record<vyx::cmds::Progress> {
  using T = vyx::cmds::Progress;
  static constexpr std::string_view name = "Progress";
  // This tuple sets the keys and the order they are written in. `album_name` goes out as
  // `albumName`, and an empty `file` is written as null.
  static constexpr auto fields = std::make_tuple(required("total", &T::total), required("current", &T::current),
                                                 required("albumName", &T::album_name), optional("file", &T::file));
};

namespace vyx::cmds {
namespace {

// The static flag makes registration happen once, on the first call. Registering again would be a
// second body for the same command. The static object also outlives each transport built on it.
const Bodies& ordered_bodies() {
  static Bodies b;
  static bool registered = [] {
    // The paths and preview bytes are not used, but must be declared for the body to match its
    // command.
    b.on("start_file_drag", [](Call& call, std::vector<std::string>, std::vector<std::uint8_t>, Channel ch) {
      ch.send_record(Progress{3, 1, "Trip", std::nullopt});
      ch.send_record(std::vector<Progress>{{2, 2, "B", "x.jpg"}});
      // A free value is not a record: `b` goes in first, yet the text comes out sorted as
      // `{"a":2,"b":1}`.
      ch.send(json::Value{{"b", 1}, {"a", 2}});
      call.emit_record("index_progress", Progress{10, 4, "Trip", "a.jpg"});
      call.emit("albums-refreshed", json::Value{{"refreshFolders", true}, {"albums", json::Value::array()}});
      return 0;
    });
    return true;
  }();
  (void)registered;
  return b;
}

TEST(Delivery, RecordsKeepTheirKeyOrderOnChannelsAndEvents) {
  TestTransport t(ordered_bodies());
  // The channel travels as an ordinary argument. Its number 9 must come back on all three
  // messages.
  auto a = t.call("start_file_drag", {{"paths", json::Value::array()}, {"preview", json::Value::array()},
                                      {"onEvent", TestTransport::channel_arg(9)}});
  ASSERT_TRUE(a.ok) << a.json;

  auto messages = t.recorded().channel_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, R"({"total":3,"current":1,"albumName":"Trip","file":null})");
  EXPECT_EQ(messages[1].text, R"([{"total":2,"current":2,"albumName":"B","file":"x.jpg"}])");
  EXPECT_EQ(messages[2].text, R"({"a":2,"b":1})");
  // The message is also kept in parsed form, which has to agree with the text.
  EXPECT_EQ(messages[0].message["albumName"], "Trip");
  for (const auto& m : messages) EXPECT_EQ(m.channel, 9u);

  auto events = t.recorded().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "index_progress");
  EXPECT_EQ(events[0].text, R"({"total":10,"current":4,"albumName":"Trip","file":"a.jpg"})");
  EXPECT_EQ(events[0].payload["current"], 4);
  // `emit` sorts the keys of a free value, while `emit_record` above keeps the declared order.
  EXPECT_EQ(events[1].text, R"({"albums":[],"refreshFolders":true})");
}

}  // namespace
}  // namespace vyx::cmds
