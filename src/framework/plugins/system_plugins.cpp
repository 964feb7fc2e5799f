// Shell open, OS information, file system (the program's own folders only), process exit and
// restart, dialogs through a provider.
#include <gio/gio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "platform/glib_handles.hpp"
#include "framework/plugins/core_modules.hpp"
#include "framework/plugins/plugins.hpp"
#include "platform/folders.hpp"

namespace vyx::framework {

using nlohmann::json;
namespace fs = std::filesystem;

// --- shell -----------------------------------------------------------------------------------

bool shell_open_allowed(std::string_view uri) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_match(uri.begin(), uri.end(), pattern);
}

// Hands the URI to the desktop's default handler through GIO. The allow list is not applied here,
// so a caller has to check the URI first, as the "open" command below does.
UriLauncher gio_launcher() {
  return [](const std::string& uri) -> Status {
    platform::GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, platform::out(error)))
      return fail(platform::error_text(error));
    return ok();
  };
}

std::unique_ptr<Plugin> make_shell_plugin(UriLauncher launcher) {
  return std::make_unique<TablePlugin>(
      "shell", std::vector<std::pair<std::string, TablePlugin::Body>>{
                   {"open", [launcher](Application&, Invocation& inv) {
                      auto path = string_arg(inv, "path");
                      if (!path) return;
                      // The check comes before the launcher is touched, so a refused address never
                      // reaches it, whichever launcher was passed in.
                      if (!shell_open_allowed(*path))
                        return inv.reply.error_message(fmt::format("Scoped shell IO error: the URL `{}` is not allowed to be opened", *path));
                      // Calling an empty std::function would throw, so a missing launcher is
                      // turned into an error reply.
                      if (!launcher) return inv.reply.error_message("no launcher");
                      auto opened = launcher(*path);
                      if (!opened) return inv.reply.error_message(opened.error());
                      inv.reply.ok_null();
                    }}});
}

// --- os --------------------------------------------------------------------------------------

namespace {
// Takes the first usable variable in the order of the list and rewrites it as a language tag. With
// only LANG set to "de_DE.UTF-8", the text is cut at the dot to "de_DE" and becomes "de-DE".
std::string bcp47_locale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (!v || !*v) continue;
    std::string s(v);
    // These two values name no language, so the next variable gets its chance.
    if (s == "C" || s == "POSIX") continue;
    // Without a "." or "@" the search yields npos, and substr then keeps the whole text.
    s = s.substr(0, s.find_first_of(".@"));
    for (auto& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return "en-US";
}
}  // namespace

std::unique_ptr<Plugin> make_os_plugin() {
  // Turns a function without arguments into a command body. The function runs on every call, so a
  // host name changed while the program runs is seen by the next call.
  auto value = [](std::function<json()> fn) {
    return [fn](Application&, Invocation& inv) { inv.reply.ok(fn()); };
  };
  return std::make_unique<TablePlugin>(
      "os", std::vector<std::pair<std::string, TablePlugin::Body>>{
                {"arch", value([] {
                   // Zeroed first, so that a failing uname leaves an empty name instead of
                   // undefined bytes.
                   utsname u{};
                   uname(&u);
                   std::string m = u.machine;
                   // Both names mean the same architecture; the interface gets one spelling for
                   // it.
                   return json(m == "amd64" ? "x86_64" : m);
                 })},
                {"exe_extension", value([] { return json(""); })},
                {"family", value([] { return json("unix"); })},
                {"hostname", value([] {
                   char name[256] = {};
                   // One byte is held back, so the zero at the end of the buffer survives even
                   // when a long name is cut.
                   gethostname(name, sizeof name - 1);
                   return json(std::string(name));
                 })},
                {"locale", value([] { return json(bcp47_locale()); })},
                {"os_type", value([] { return json("linux"); })},
                {"platform", value([] { return json("linux"); })},
                {"version", value([] {
                   utsname u{};
                   uname(&u);
                   // This is the release of the running kernel, not the version of the
                   // distribution.
                   return json(std::string(u.release));
                 })},
            });
}

// --- fs --------------------------------------------------------------------------------------

namespace {
// Inside one of the roots, judged on the normalised text and again with links resolved.
Result<fs::path> scoped_path(const std::vector<fs::path>& roots, const std::string& text) {
  // Normalising folds "." and ".." away before any comparison: "/data/app/../x" becomes "/data/x"
  // and is then judged as that.
  fs::path p = fs::path(text).lexically_normal();
  // Compares path components rather than characters. Against the root "/data/app",
  // "/data/app/sub/f" gives "sub/f" and is inside, while "/data/apple" gives "../apple" and is
  // not, although the text begins alike. The root itself gives "." and counts as inside.
  auto inside = [&](const fs::path& candidate) {
    for (const auto& r : roots) {
      auto rel = candidate.lexically_relative(r);
      if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
  };
  std::error_code ec;
  // Resolves links in the part of the path that exists and appends the rest, so a folder that
  // "mkdir" is about to create can be judged too. A link within a root that points elsewhere
  // passes the test on the text but fails the one on the resolved path.
  fs::path real = fs::weakly_canonical(p, ec);
  if (!p.is_absolute() || !inside(p) || (!ec && !inside(real)))
    return failf("forbidden path: {}", text);
  return p;
}
}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(std::vector<fs::path> roots) {
  // Wraps each file command so that its body runs only with a path scoped_path has accepted; the
  // refusal is answered here. A new command that takes a path should be built through this wrapper
  // as well.
  auto with_path = [roots](std::function<void(Invocation&, const fs::path&)> body) {
    return [roots, body](Application&, Invocation& inv) {
      auto text = string_arg(inv, "path");
      if (!text) return;
      auto p = scoped_path(roots, *text);
      if (!p) return inv.reply.error_message(p.error());
      body(inv, *p);
    };
  };
  // Reads the whole file into memory, in binary mode and without conversion; both read commands
  // share it and differ only in how they encode the result.
  auto read_all = [](const fs::path& p) -> Result<std::string> {
    std::ifstream in(p, std::ios::binary);
    if (!in) return failf("failed to open file at path: {}", p.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  return std::make_unique<TablePlugin>(
      "fs",
      std::vector<std::pair<std::string, TablePlugin::Body>>{
          {"exists", with_path([](Invocation& inv, const fs::path& p) {
             std::error_code ec;
             // With the error code, a path that cannot be examined answers false instead of
             // throwing.
             inv.reply.ok(fs::exists(p, ec));
           })},
          {"mkdir", with_path([](Invocation& inv, const fs::path& p) {
             std::error_code ec;
             // Creates missing parents as well, and a folder that already exists is not an error.
             fs::create_directories(p, ec);
             if (ec) return inv.reply.error_message(ec.message());
             inv.reply.ok_null();
           })},
          {"read_dir", with_path([](Invocation& inv, const fs::path& p) {
             std::error_code ec;
             // Starts as an array, so an empty folder answers [] and not null.
             json entries = json::array();
             // If the folder cannot be opened, the iterator equals its end, the loop is skipped
             // and the error is answered below. The folder and file flags follow links while the
             // link flag does not, so a link to a folder has both isDirectory and isSymlink set.
             for (const auto& e : fs::directory_iterator(p, ec))
               entries.push_back({{"name", e.path().filename().string()},
                                  {"isDirectory", e.is_directory()},
                                  {"isFile", e.is_regular_file()},
                                  {"isSymlink", e.is_symlink()}});
             if (ec) return inv.reply.error_message(ec.message());
             inv.reply.ok(entries);
           })},
          {"read_file", with_path([read_all](Invocation& inv, const fs::path& p) {
             auto bytes = read_all(p);
             if (!bytes) return inv.reply.error_message(bytes.error());
             // Bytes travel as a JSON array of numbers: a file holding "Hi" answers [72,105].
             inv.reply.ok(json(std::vector<std::uint8_t>(bytes->begin(), bytes->end())));
           })},
          {"read_text_file", with_path([read_all](Invocation& inv, const fs::path& p) {
             auto text = read_all(p);
             if (!text) return inv.reply.error_message(text.error());
             inv.reply.ok(json(*text));
           })},
      });
}

// --- dialogs ---------------------------------------------------------------------------------

namespace {
// Stands in when no dialog provider is given: each call is answered at once, as if the user had
// cancelled, and nothing is shown.
class CancellingDialogs final : public DialogProvider {
 public:
  void open(const json&, Reply reply) override { reply.ok_null(); }
  void save(const json&, Reply reply) override { reply.ok_null(); }
  // A plain message only has to be acknowledged, so it answers true; "ask" and "confirm" answer
  // false, which counts as a no.
  void message(std::string_view kind, const json&, Reply reply) override { reply.ok(kind == "message"); }
};
}  // namespace

std::unique_ptr<DialogProvider> make_cancelling_dialogs() { return std::make_unique<CancellingDialogs>(); }

std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogProvider> provider) {
  auto kind = [provider](std::string name) {
    return [provider, name](Application&, Invocation& inv) {
      const json& o = payload_object(inv);
      // Options may be nested under "options" or be the payload itself; a nested value that is not
      // an object is ignored in favour of the whole payload.
      const json& options = o.contains("options") && o["options"].is_object() ? o["options"] : o;
      // The reply is moved into the provider, which then has to answer it; inv.reply must not be
      // used after this. The message kinds get the whole payload instead of the options, and the
      // name tells the provider which of the three was asked for.
      if (name == "open") provider->open(options, std::move(inv.reply));
      else if (name == "save") provider->save(options, std::move(inv.reply));
      else provider->message(name, o, std::move(inv.reply));
    };
  };
  return std::make_unique<TablePlugin>(
      "dialog", std::vector<std::pair<std::string, TablePlugin::Body>>{
                    {"open", kind("open")}, {"save", kind("save")}, {"message", kind("message")},
                    {"ask", kind("ask")}, {"confirm", kind("confirm")}});
}

// --- process ---------------------------------------------------------------------------------

std::unique_ptr<Plugin> make_process_plugin(std::shared_ptr<ProcessControl> control) {
  return std::make_unique<TablePlugin>(
      "process",
      std::vector<std::pair<std::string, TablePlugin::Body>>{
          {"exit", [](Application& app, Invocation& inv) {
             const json* code = arg(inv, "code");
             // A missing code, or one that is not an integer such as "3" or 1.5, ends the process
             // with 0.
             int c = code && code->is_number_integer() ? code->get<int>() : 0;
             // Answered before the exit is requested, because exit ends the event loop.
             inv.reply.ok_null();
             app.host()->exit(c);
           }},
          {"restart", [control](Application& app, Invocation& inv) {
             // The flag is set before the exit, so whoever shares this ProcessControl can tell a
             // restart from a plain exit; the exit code is 0 in either case by default. The
             // control pointer must not be null here.
             control->restart_requested = true;
             inv.reply.ok_null();
             app.host()->exit(0);
           }},
      });
}

// --- registration ----------------------------------------------------------------------------

void add_program_plugins(Application& app, const PluginEnvironment& env) {
  app.add_plugin(make_analytics_plugin(app.context().analytics));
  app.add_plugin(make_window_state_plugin());
  app.add_plugin(make_shell_plugin(env.launcher));
  app.add_plugin(make_os_plugin());
  std::vector<fs::path> roots;
  // Without a data folder the list stays empty, no path is inside a root, and the file commands
  // refuse every path.
  if (auto dir = platform::app_data_dir()) roots.push_back(*dir);
  app.add_plugin(make_fs_plugin(roots));
  // A missing provider is replaced here, so the dialog bodies can use theirs without a null check.
  app.add_plugin(make_dialog_plugin(env.dialogs ? env.dialogs : std::shared_ptr<DialogProvider>(make_cancelling_dialogs())));
  app.add_plugin(make_process_plugin(env.process));
  app.add_plugin(make_updater_plugin(app.context().updater, app.context().version));
  add_core_modules(app);
}

}  // namespace vyx::framework
