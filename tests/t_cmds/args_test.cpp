// The argument rules every command shares, byte for byte: missing keys, wrong types, null,
// raw-bytes payloads, non-object payloads, optional arguments, channels, managed states, and the
// order in which parameters are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "t_cmds/bodies.hpp"
#include "t_cmds/states/all_states.hpp"
#include "t_cmds/test_transport.hpp"

using namespace vyx::cmds;
using vyx::Result;
using Json = vyx::json::Value;

namespace {

// Small bodies that echo what they read, for commands of each parameter shape.
const Bodies& echo_bodies() {
  // Both statics are set up on the first call and then shared by the tests, so the bodies are
  // registered once. The reference handed out stays valid until the program ends, which lets
  // transports and dispatchers use it freely.
  static Bodies b;
  static bool registered = [] {
    b.on("get_library_state", [](Call&, std::string id) { return id; });
    b.on("get_app_config", [](Call&) { return std::string("config"); });
    b.on("get_all_album_folders", [](Call&, std::optional<bool> include) -> Json {
      return include ? Json(*include) : Json("absent");
    });
    // The arithmetic shows which argument landed where: id 7 and file 9 give 7009, while swapped
    // arguments would give 9007.
    b.on("set_album_cover", [](Call&, std::int64_t id, std::int64_t file) { return id * 1000 + file; });
    // The narrow type is the point: 2147483648 is one more than a 32-bit signed integer holds and
    // must be refused while reading, not wrapped to a negative rating.
    b.on("set_file_rating", [](Call&, std::int64_t, std::int32_t rating) { return rating; });
    b.on("end_file_transfer_batch", [](Call&, std::uint64_t) {});
    // Returns the count, so an answer shows that the list was read. A byte list accepts Base64
    // text, but this list of strings must refuse the same text.
    b.on("reorder_libraries", [](Call&, std::vector<std::string> ids) { return ids.size(); });
    // Sends one message before returning, so the recorded messages also show how often this body
    // ran. The channel is the last parameter, hence the lists have to be valid before a bad
    // channel is reported.
    b.on("start_file_drag", [](Call&, std::vector<std::string> paths, std::vector<std::uint8_t>, Channel ch) {
      ch.send(Json("Preparing:x"));
      return paths.size();
    });
    b.on("import_file_bytes", [](Call&, std::vector<std::uint8_t> bytes, std::string, std::int64_t, std::string) {
      return bytes;
    });
    // The state is never used; naming it in the signature is what makes the dispatcher look it up
    // before the body can run.
    b.on("check_ai_status", [](Call&, State<AiState> state) { return std::string("AI Models Loading or Busy"); });
    return true;
  }();
  (void)registered;
  return b;
}

// One row of a table: a command, its payload and the exact text expected back. The label serves
// only to identify the row when an expectation fails.
struct Case {
  const char* what;
  const char* command;
  Json payload;
  bool ok;
  std::string answer;  // JSON text of the success body, or the error message
};

// A success is compared as raw JSON, so an expected string keeps its quotes, as in "\"default\"".
// A failure is compared by its message, without JSON quoting. If the outcome itself is wrong, the
// first check prints the answer that did arrive.
void expect_answer(const Case& c, const Answer& a) {
  EXPECT_EQ(a.ok, c.ok) << c.what << ": " << a.json;
  if (c.ok) {
    EXPECT_EQ(a.json, c.answer) << c.what;
  } else {
    EXPECT_EQ(a.error(), c.answer) << c.what;
  }
}

}  // namespace

// One transport serves the whole table, so messages sent by any row are still recorded when the
// loop ends.
TEST(ArgumentReading, TheSharedRulesAndTheirTexts) {
  const std::string ch = TestTransport::channel_arg(7);
  // Most failures name the key and the command around the reader's own message, but a malformed
  // channel text is reported bare. Keys such as fileId do not come from the echo bodies, which
  // give only types and order. In the payloads, braces around pairs make an object and braces
  // around plain values make a list: {{"a", 1}} is refused as a map, {"a", 1} for its second
  // element. The channel id 4294967296 is one past the largest unsigned 32-bit value.
  const std::vector<Case> cases = {
      {"empty object: the key is missing", "get_library_state", Json::object(), false,
       "invalid args `id` for command `get_library_state`: command get_library_state missing required key id"},
      {"null for a required string", "get_library_state", {{"id", nullptr}}, false,
       "invalid args `id` for command `get_library_state`: invalid type: null, expected a string"},
      {"number for a string", "get_library_state", {{"id", 5}}, false,
       "invalid args `id` for command `get_library_state`: invalid type: integer `5`, expected a string"},
      {"an array payload has no keys", "get_library_state", Json::array({"default"}), false,
       "invalid args `id` for command `get_library_state`: command get_library_state missing required key id"},
      {"a string payload has no keys", "get_library_state", Json("default"), false,
       "invalid args `id` for command `get_library_state`: command get_library_state missing required key id"},
      {"keys are compared exactly", "get_library_state", {{"Id", "default"}, {"id ", "x"}}, false,
       "invalid args `id` for command `get_library_state`: command get_library_state missing required key id"},
      {"extra members are ignored", "get_library_state", {{"id", "default"}, {"other", 1}}, true, "\"default\""},
      {"no arguments: an array payload still runs", "get_app_config", Json::array(), true, "\"config\""},
      {"no arguments: a null payload still runs", "get_app_config", nullptr, true, "\"config\""},
      {"optional: missing is absent", "get_all_album_folders", Json::object(), true, "\"absent\""},
      {"optional: null is absent", "get_all_album_folders", {{"includeExcluded", nullptr}}, true, "\"absent\""},
      {"optional: a value is read", "get_all_album_folders", {{"includeExcluded", true}}, true, "true"},
      {"optional: a wrong type still fails", "get_all_album_folders", {{"includeExcluded", "yes"}}, false,
       "invalid args `includeExcluded` for command `get_all_album_folders`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"parameters are read in order: the first bad one answers", "set_album_cover", {{"id", "7"}}, false,
       "invalid args `id` for command `set_album_cover`: invalid type: string \"7\", expected i64"},
      {"then the next one", "set_album_cover", {{"id", 7}}, false,
       "invalid args `fileId` for command `set_album_cover`: command set_album_cover missing required key fileId"},
      {"both read", "set_album_cover", {{"id", 7}, {"fileId", 9}}, true, "7009"},
      {"a fraction where an integer is expected", "set_album_cover", {{"id", 2.5}, {"fileId", 1}}, false,
       "invalid args `id` for command `set_album_cover`: invalid type: floating point `2.5`, expected i64"},
      {"an integer beyond i32", "set_file_rating", {{"fileId", 1}, {"rating", 2147483648LL}}, false,
       "invalid args `rating` for command `set_file_rating`: invalid value: integer `2147483648`, expected i32"},
      {"a negative u64", "end_file_transfer_batch", {{"batchId", -1}}, false,
       "invalid args `batchId` for command `end_file_transfer_batch`: invalid value: integer `-1`, expected u64"},
      {"a body that returns nothing answers null", "end_file_transfer_batch", {{"batchId", 3}}, true, "null"},
      {"a map where a list is expected", "reorder_libraries", {{"ids", {{"a", 1}}}}, false,
       "invalid args `ids` for command `reorder_libraries`: invalid type: map, expected a sequence"},
      {"a list element of the wrong type", "reorder_libraries", {{"ids", {"a", 1}}}, false,
       "invalid args `ids` for command `reorder_libraries`: invalid type: integer `1`, expected a string"},
      {"a channel", "start_file_drag", {{"paths", {"/a"}}, {"preview", {1}}, {"onEvent", ch}}, true, "1"},
      {"a channel that is not a string", "start_file_drag", {{"paths", Json::array()}, {"preview", Json::array()}, {"onEvent", 7}}, false,
       "invalid args `onEvent` for command `start_file_drag`: invalid type: integer `7`, expected a string"},
      {"a missing channel", "start_file_drag", {{"paths", Json::array()}, {"preview", Json::array()}}, false,
       "invalid args `onEvent` for command `start_file_drag`: command start_file_drag missing required key onEvent"},
      {"a channel id that is not decimal", "start_file_drag",
       {{"paths", Json::array()}, {"preview", Json::array()}, {"onEvent", "__CHANNEL__:abc"}}, false,
       "invalid channel value `__CHANNEL__:abc`, expected a string in the `__CHANNEL__:ID` format"},
      {"a channel id beyond u32", "start_file_drag",
       {{"paths", Json::array()}, {"preview", Json::array()}, {"onEvent", "__CHANNEL__:4294967296"}}, false,
       "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
      {"a channel without its id", "start_file_drag", {{"paths", Json::array()}, {"preview", Json::array()}, {"onEvent", "__CHANNEL__:"}},
       false, "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {"a channel without the prefix", "start_file_drag", {{"paths", Json::array()}, {"preview", Json::array()}, {"onEvent", "7"}}, false,
       "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"bytes as a list of numbers", "import_file_bytes", {{"bytes", {1, 2, 255}}, {"name", "a.jpg"}, {"folderId", 1}, {"folderPath", "/f"}},
       true, "[1,2,255]"},
      {"bytes as Base64 text", "import_file_bytes", {{"bytes", "AQL/"}, {"name", "a.jpg"}, {"folderId", 1}, {"folderPath", "/f"}}, true,
       "[1,2,255]"},
      {"bytes as text that is not Base64", "import_file_bytes", {{"bytes", "AQ*/"}, {"name", "a.jpg"}, {"folderId", 1}, {"folderPath", "/f"}},
       false, "invalid args `bytes` for command `import_file_bytes`: invalid Base64 text"},
      {"a string where a list of strings is expected stays refused", "reorder_libraries", {{"ids", "AQL/"}}, false,
       "invalid args `ids` for command `reorder_libraries`: invalid type: string \"AQL/\", expected a sequence"},
      {"a managed state is not read from the payload", "check_ai_status", {{"state", 1}}, true,
       "\"AI Models Loading or Busy\""},
  };
  TestTransport t(echo_bodies());
  for (const Case& c : cases) expect_answer(c, t.call(c.command, c.payload));

  // The channel's message went to the calling webview's channel 7.
  auto messages = t.recorded().channel_messages();
  // Exactly one, because a single row passes a valid channel. The other start_file_drag rows fail
  // while onEvent is read, so their body never runs and sends nothing.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].webview, "main");
  // The number comes from channel_arg(7) above, so the id in the argument text and the id the
  // message is delivered to are the same.
  EXPECT_EQ(messages[0].channel, 7u);
  EXPECT_EQ(messages[0].message, Json("Preparing:x"));
}

// A bytes payload has no keys to look up, so the first parameter that needs one fails whatever the
// bytes are. An empty byte list is still a bytes payload: the optional argument is refused with it
// and not taken as absent.
TEST(ArgumentReading, BytesPayloadFailsTheFirstJsonArgumentOnly) {
  TestTransport t(echo_bodies());
  Answer a = t.invoke_bytes("get_library_state", {1, 2, 3}).wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error(),
            "invalid args `id` for command `get_library_state`: command get_library_state expected a value for "
            "key id but the IPC call used a bytes payload");
  // Optional arguments refuse it too; a command without JSON arguments runs.
  EXPECT_EQ(t.invoke_bytes("get_all_album_folders", {}).wait().error(),
            "invalid args `includeExcluded` for command `get_all_album_folders`: command get_all_album_folders "
            "expected a value for key includeExcluded but the IPC call used a bytes payload");
  // The body takes no arguments, so nothing ever looks into the payload and its kind does not
  // matter.
  EXPECT_EQ(t.invoke_bytes("get_app_config", {1}).wait().json, "\"config\"");
  // A managed state is read before any JSON argument and needs no payload.
  EXPECT_TRUE(t.invoke_bytes("check_ai_status", {}).wait().ok);
}

// A name has to match exactly, including case and spaces. Finding no command is not an answer in
// itself: the dispatcher returns the call with its reply unused, and the host decides what to say.
TEST(ArgumentReading, UnknownNamesAreHandedBackForTheHostToAnswer) {
  TestTransport t(echo_bodies());
  EXPECT_EQ(t.call("Get_app_config").error(), "Command Get_app_config not found");
  // The trailing space is kept as part of the name, which is why the message has two spaces before
  // "not found".
  EXPECT_EQ(t.call("get_app_config ").error(), "Command get_app_config  not found");
  EXPECT_EQ(t.call("").error(), "Command  not found");

  // The dispatcher itself answers nothing for them: the call comes back with its reply pending.
  vyx::framework::StateRegistry states;
  // The test never drives this executor, so the reply to get_app_config further down has to be
  // given within the handle call itself.
  ManualExecutor exec;
  Dispatcher d(states, exec, echo_bodies());
  bool answered = false;
  vyx::framework::Invocation inv;
  inv.command = "GET_APP_CONFIG";
  // The callback records that a reply was given and ignores its content, so the flag would also
  // reveal an error sent by the dispatcher.
  inv.reply = vyx::framework::Reply("GET_APP_CONFIG", [&](bool, std::string) { answered = true; });
  // The invocation is moved in, so from here on the call and its reply are reached through the
  // returned value and no longer through inv.
  auto back = d.invoke(std::move(inv));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->command, "GET_APP_CONFIG");
  // A pending reply means the caller still owes an answer; dropping the call here would leave the
  // requester without one from this path.
  EXPECT_TRUE(back->reply.pending());
  EXPECT_FALSE(answered);
  // Answering through the returned call reaches the original callback, which shows that the reply
  // survived the trip through the dispatcher intact.
  back->reply.error_message("Command GET_APP_CONFIG not found");
  EXPECT_TRUE(answered);

  // Hosts that keep the call: false leaves it untouched, true takes it.
  std::string answer;
  // This one is passed by reference to handle, so the host keeps the object and can offer it
  // elsewhere after a refusal.
  vyx::framework::Invocation kept;
  kept.command = "get_app_configs";
  kept.reply = vyx::framework::Reply("get_app_configs", [&](bool, std::string text) { answer = text; });
  // One letter too many is enough for a refusal: a name that merely begins with a known command is
  // not accepted.
  EXPECT_FALSE(d.handle(kept));
  EXPECT_TRUE(kept.reply.pending());
  // Only the name changes. The same reply can be used again because the refused attempt left it
  // pending.
  kept.command = "get_app_config";
  EXPECT_TRUE(d.handle(kept));
  // Once the call is taken the reply is spent, so a host must not answer again after handle
  // returns true.
  EXPECT_FALSE(kept.reply.pending());
  EXPECT_EQ(answer, "\"config\"");
}

// Looking up a state comes before looking for a body: dedup_get_scan_status has none among the
// echo bodies, yet the missing state is what gets reported.
TEST(ArgumentReading, AStateTheApplicationDidNotRegister) {
  // Leaves the states out of the registry. In the first test the same command and body succeed
  // with them present, so the difference lies in the registration alone.
  TestTransport t(echo_bodies(), TestTransport::Runtime, /*with_states=*/false);
  EXPECT_EQ(t.call("check_ai_status").error(),
            "state not managed for field `state` on command `check_ai_status`. You must call `.manage()` before "
            "using this command");
  // The same for a command without a body yet, by the state's type name.
  EXPECT_EQ(t.call("dedup_get_scan_status").error(),
            "state not managed for field `state` on command `dedup_get_scan_status`. You must call `.manage()` "
            "before using this command");
}

// With no bodies registered, the commands still know their parameters, so a wrong payload is
// refused just as it will be once a body exists. The not-implemented text therefore also shows
// that the arguments before it were accepted.
TEST(ArgumentReading, CommandsWithoutABodyCheckTheirArgumentsThenSayNotImplemented) {
  Bodies none;
  TestTransport t(none);
  // Each row expects a failure, and the message tells how far reading got. An error inside a
  // record is reported under the outer key: an item without displayOrder is blamed on items. Null
  // stands for an absent optional argument, but an element inside an optional list must still have
  // the right type, so the "2" in fileIds fails. The state of save_library_state may be the number
  // 1, since only its presence is checked here.
  const std::vector<Case> cases = {
      {"no arguments", "get_album_visible_counts", Json::object(), false,
       "Command get_album_visible_counts is not implemented yet"},
      {"a task command", "get_library_info", {{"id", "default"}}, false,
       "Command get_library_info is not implemented yet"},
      {"its argument errors come first", "get_album", {{"albumId", "1"}}, false,
       "invalid args `albumId` for command `get_album`: invalid type: string \"1\", expected i64"},
      {"missing", "get_album", Json::object(), false,
       "invalid args `albumId` for command `get_album`: command get_album missing required key albumId"},
      {"a list of records checked by their reader", "reorder_albums", {{"items", {{{"id", 1}}}}}, false,
       "invalid args `items` for command `reorder_albums`: missing field `displayOrder`"},
      {"a record of the dispatcher's", "dedup_start_scan", {{"keepRules", {{"folderIds", Json::array()}}}}, false,
       "invalid args `keepRules` for command `dedup_start_scan`: missing field `preferFormat`"},
      {"optional keys may be null", "dedup_start_scan",
       {{"params", nullptr}, {"collectionId", nullptr}, {"fileIds", nullptr}, {"keepRules", nullptr}}, false,
       "Command dedup_start_scan is not implemented yet"},
      {"an optional list element of the wrong type", "dedup_start_scan", {{"fileIds", {1, "2"}}}, false,
       "invalid args `fileIds` for command `dedup_start_scan`: invalid type: string \"2\", expected i64"},
      {"a map of strings", "edit_file_metadata",
       {{"libraryId", "x"}, {"fileIds", {1}}, {"changes", {{"e_title", 5}}}}, false,
       "invalid args `changes` for command `edit_file_metadata`: invalid type: integer `5`, expected a string"},
      {"not a map", "edit_file_metadata", {{"libraryId", "x"}, {"fileIds", {1}}, {"changes", {"a"}}}, false,
       "invalid args `changes` for command `edit_file_metadata`: invalid type: sequence, expected a map"},
      {"channels too", "import_files",
       {{"libraryId", "x"}, {"filePaths", Json::array()}, {"folderId", 1}, {"folderPath", "/p"}, {"groupRawJpegPairs", false},
        {"onProgress", "__CHANNEL__:x"}},
       false, "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"a record read elsewhere is only required to be there", "save_library_state", {{"id", "x"}, {"state", 1}},
       false, "Command save_library_state is not implemented yet"},
  };
  // The rows do not depend on each other: no body runs, so a call leaves nothing behind that a
  // later one could see.
  for (const Case& c : cases) expect_answer(c, t.call(c.command, c.payload));
}
