// reveal_path over D-Bus, on a session bus of the test's own (the CTest entry runs it under
// dbus-run-session): a file manager service written here records the ShowItems and ShowFolders
// it receives; without one on the bus, the folder opens with its default handler, which is a
// recording script registered as this home's handler of folders.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/shell.hpp"
#include "t_cmds/test_transport.hpp"
#include "testkit/testkit.hpp"

namespace vyx::testing_shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
</interface></node>)";

struct Received {
  std::string method;
  std::vector<std::string> uris;
};

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* got = static_cast<std::vector<Received>*>(data);
  Received r{method, {}};
  GVariantIter* iter = nullptr;
  const gchar* startup = nullptr;
  // "&s" borrows the string from the message; a plain "s" would hand over a copy to free.
  g_variant_get(params, "(as&s)", &iter, &startup);
  for (const gchar* uri = nullptr; g_variant_iter_next(iter, "&s", &uri);) r.uris.emplace_back(uri);
  g_variant_iter_free(iter);
  got->push_back(std::move(r));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

bool pump_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string uri_of(const fs::path& p) {
  gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string s(u);
  g_free(u);
  return s;
}

class RevealOverDbus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VYX_OWN_SESSION_BUS")) GTEST_SKIP() << "needs a session bus of its own";
    file_ = dir_.path() / "photo one.jpg";
    std::ofstream(file_) << "x";
  }
  testkit::TempDir dir_;
  fs::path file_;
  cmds::TestTransport transport_;
};

TEST_F(RevealOverDbus, WithoutAFileManagerTheFolderOpensWithItsHandler) {
  // This home's handler of folders: a script that writes the URI it was given.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data_home && config_home);
  fs::path log = fs::path(data_home) / "opened.log";
  fs::remove(log);
  fs::create_directories(fs::path(data_home) / "applications");
  fs::create_directories(config_home);
  fs::path script = fs::path(data_home) / "open-folder";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" << log.string() << ".tmp\"\nmv \"" << log.string()
                        << ".tmp\" \"" << log.string() << "\"\n";
  ::chmod(script.c_str(), 0755);
  std::ofstream(fs::path(data_home) / "applications/vyx-test-folders.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << script.string()
      << " %u\nMimeType=inode/directory;\n";
  std::ofstream(fs::path(config_home) / "mimeapps.list")
      << "[Default Applications]\ninode/directory=vyx-test-folders.desktop\n";

  ASSERT_TRUE(transport_.call("reveal_path", {{"path", file_.string()}}).ok);
  ASSERT_TRUE(pump_until([&] { return fs::exists(log); }));
  std::ifstream in(log);
  std::string opened;
  std::getline(in, opened);
  // GIO hands a local folder to a %u handler as its path.
  EXPECT_TRUE(opened == uri_of(dir_.path()) || opened == dir_.path().string()) << opened;
}

TEST_F(RevealOverDbus, TheFileManagerIsAskedToShowTheItemOrTheFolder) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  std::vector<Received> got;
  GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                   &got, nullptr, nullptr);
  ASSERT_NE(object, 0u);
  bool owned = false;
  guint name = g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned, nullptr);
  ASSERT_TRUE(pump_until([&] { return owned; }));

  ASSERT_TRUE(transport_.call("reveal_path", {{"path", file_.string()}}).ok);
  ASSERT_TRUE(transport_.call("reveal_path", {{"path", dir_.path().string()}}).ok);
  ASSERT_TRUE(pump_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].method, "ShowItems");
  EXPECT_EQ(got[0].uris, std::vector<std::string>{uri_of(file_)});
  EXPECT_EQ(got[1].method, "ShowFolders");
  EXPECT_EQ(got[1].uris, std::vector<std::string>{uri_of(dir_.path())});

  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
}

}  // namespace
}  // namespace vyx::testing_shell
