// The command table: the names in comparison order with their kinds (against a golden list
// taken from the interface contract), and the soundness of every parameter declaration.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "t_cmds/bodies.hpp"
#include "t_cmds/command_table.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit.hpp"

using namespace vyx::cmds;

namespace {

std::string table_listing() {
  std::ostringstream out;
  int n = 0;
  for (const CommandSpec& c : command_table()) out << ++n << ' ' << c.name << ' ' << kind_name(c.kind) << '\n';
  return out.str();
}

// A parameter type in the table notation: scalars, json, {string}, records, [T], T?, channel, @State.
bool well_formed_type(std::string_view t) {
  if (t.ends_with('?')) t.remove_suffix(1);
  if (t.starts_with('@')) return t.size() > 1;
  while (t.starts_with('[') && t.ends_with(']')) t = t.substr(1, t.size() - 2);
  static const std::set<std::string_view> scalars = {"string", "bool", "i32", "i64", "u8", "u32",
                                                     "u64",    "f32",  "f64", "json", "{string}", "channel"};
  if (scalars.contains(t)) return true;
  return !t.empty() && std::isupper(static_cast<unsigned char>(t[0])) &&
         t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

}  // namespace

TEST(CommandTable, NamesAndKindsMatchTheGoldenListInOrder) {
  std::string golden = vyx::testkit::read_file(vyx::testkit::source_path("tests/t_cmds/golden/commands.txt"));
  EXPECT_EQ(table_listing(), golden);
}

TEST(CommandTable, CountsOfEachKind) {
  int at_once = 0, task = 0, job = 0;
  for (const CommandSpec& c : command_table()) {
    at_once += c.kind == Kind::at_once;
    task += c.kind == Kind::task;
    job += c.kind == Kind::job;
  }
  EXPECT_EQ(command_table().size(), 228u);
  EXPECT_EQ(at_once, 156);
  EXPECT_EQ(task, 70);
  EXPECT_EQ(job, 2);
}

TEST(CommandTable, ParametersAreWellFormedAndKeysDistinct) {
  for (const CommandSpec& c : command_table()) {
    std::set<std::string_view> keys;
    for (const ParamSpec& p : c.params) {
      EXPECT_FALSE(p.key.empty()) << c.name;
      EXPECT_TRUE(keys.insert(p.key).second) << c.name << " repeats " << p.key;
      EXPECT_TRUE(well_formed_type(p.type)) << c.name << " " << p.key << ": " << p.type;
    }
  }
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  ASSERT_NE(find_command("get_app_config"), nullptr);
  EXPECT_EQ(find_command("get_app_config")->name, "get_app_config");
  for (const char* name : {"Get_app_config", "GET_APP_CONFIG", "get_app_config ", " get_app_config",
                           "get_app_confi", "get_app_config\n", ""})
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  for (const CommandSpec& c : command_table()) EXPECT_EQ(find_command(c.name), &c);
}

TEST(CommandTable, EveryRegisteredBodyMatchesItsTableEntry) {
  // Bodies registered by the program's body files; a refused one would answer "not implemented".
  EXPECT_EQ(Bodies::global().problems(), std::vector<std::string>{});
}

TEST(CommandTable, BodiesInTheArchiveAreRegisteredBeforeMain) {
  // The module is linked whole, so a body file that nothing refers to still registers.
  ASSERT_NE(Bodies::global().find("check_gstreamer_available"), nullptr);
  vyx::cmds::TestTransport t;
  EXPECT_EQ(t.call("check_gstreamer_available").json, "true");
  // Every command of the table has its body: none answers "not implemented yet" any more.
  for (const CommandSpec& c : command_table()) EXPECT_NE(Bodies::global().find(c.name), nullptr) << c.name;
}
