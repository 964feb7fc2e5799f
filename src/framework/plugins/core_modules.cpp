/*
 * Implements the commands with which pages query the program, send events, manage windows and
 * handle path text, plus the argument helpers those commands share. A call arrives at a plug-in's
 * invoke with the command name; the body reads its arguments through payload_object, arg and
 * string_arg and answers through the invocation's reply. The return value of invoke says only
 * whether the command was recognised, so a body that answers with an error still counts as
 * handled. Window work is passed on to the application's host, whose results go back through
 * answer.
 */
#include "framework/plugins/core_modules.hpp"

#include <filesystem>

#include "platform/folders.hpp"

namespace vyx::framework {

using nlohmann::json;
namespace fs = std::filesystem;

// The static empty object lets callers look up keys without testing the payload first, and gives
// the returned reference something that outlives the call. Otherwise the reference points into the
// invocation's payload and must not be kept beyond it.
const json& payload_object(const Invocation& inv) {
  static const json empty = json::object();
  const json* j = inv.payload.json();
  return j && j->is_object() ? *j : empty;
}

// Gives nullptr only for a missing key. A key that is present with the value null yields a pointer
// to a JSON null, so callers still have to check the type.
const json* arg(const Invocation& inv, const char* key) {
  const json& o = payload_object(inv);
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// After nullopt the reply has already been used, so the caller must return without answering
// again. A present null is reported as "expected a string", a missing key as "missing field".
std::optional<std::string> string_arg(Invocation& inv, const char* key) {
  const json* v = arg(inv, key);
  if (v && v->is_string()) return v->get<std::string>();
  inv.reply.error_message(fmt::format("invalid args `{}` for command `{}`: {}", key, inv.command,
                                      v ? "expected a string" : "missing field"));
  return std::nullopt;
}

namespace {

// The window a command addresses: its `label` argument, else the calling window.
std::string target_label(const Invocation& inv) {
  const json* l = arg(inv, "label");
  return l && l->is_string() ? l->get<std::string>() : inv.webview_label;
}

void create_window(Application& app, Invocation& inv) {
  const json& o = payload_object(inv);
  // Accepts the window options either nested or flat: {"options": {"label": "settings"}} and
  // {"label": "settings"} give the same window. If "options" is present but not an object, the
  // outer object is read instead.
  const json& options = o.contains("options") && o["options"].is_object() ? o["options"] : o;
  auto config = window_config_from_json(options);
  if (!config) return inv.reply.error_message(config.error());
  // Reached only with a converted config, so a bad option or label is answered as an error before
  // the host is asked for anything.
  auto made = app.host()->create_window(*config);
  if (!made) return inv.reply.error_message(made.error());
  inv.reply.ok_null();
}

}  // namespace

void answer(Invocation& inv, const Result<json>& r) {
  if (r) inv.reply.ok(*r);
  else inv.reply.error_message(r.error());
}

// Searches the table from the front, so the first entry wins if a name is listed twice. True means
// a body ran, whether it answered with a value or an error.
bool TablePlugin::invoke(Application& app, std::string_view command, Invocation& inv) {
  for (auto& [n, body] : bodies_)
    if (n == command) {
      body(app, inv);
      return true;
    }
  return false;
}

std::unique_ptr<Plugin> make_app_module() {
  // Makes a command body from a pointer to a string member of the context. The member is read when
  // the command runs, so nothing is copied while the table is built.
  auto text = [](std::string AppContext::*field) {
    return [field](Application& app, Invocation& inv) { inv.reply.ok(app.context().*field); };
  };
  return std::make_unique<TablePlugin>(
      "app", std::vector<std::pair<std::string, TablePlugin::Body>>{
                 {"name", text(&AppContext::product_name)},
                 {"version", text(&AppContext::version)},
                 {"identifier", text(&AppContext::identifier)},
                 {"framework_version", text(&AppContext::version)},
                 {"bundle_type", [](Application&, Invocation& inv) { inv.reply.ok_null(); }},
             });
}

std::unique_ptr<Plugin> make_event_module() {
  // One factory serves both commands: emit leaves the target unset, while emit_to refuses to send
  // unless it finds a window label.
  auto emit = [](bool to_target) {
    return [to_target](Application& app, Invocation& inv) {
      auto event = string_arg(inv, "event");
      if (!event) return;
      const json* payload = arg(inv, "payload");
      std::optional<std::string> target;
      if (to_target) {
        const json* t = arg(inv, "target");
        // The target may be the label itself, "main", or an object such as {"label": "main"}. In
        // the object case a missing label falls back to a JSON null, which fails the string test
        // and leads to the error.
        if (t && t->is_string()) target = t->get<std::string>();
        else if (t && t->is_object() && t->value("label", json()).is_string()) target = (*t)["label"].get<std::string>();
        else return inv.reply.error_message(fmt::format("invalid args `target` for command `{}`: expected a window label", inv.command));
      }
      // A missing payload is sent as JSON null, so an event without data is still emitted.
      app.host()->emit(*event, payload ? *payload : json(nullptr), target);
      inv.reply.ok_null();
    };
  };
  // Subscriptions are kept in the page, so these two commands only need a successful answer for
  // the page's call to complete.
  auto nothing = [](Application&, Invocation& inv) { inv.reply.ok_null(); };
  return std::make_unique<TablePlugin>(
      "event", std::vector<std::pair<std::string, TablePlugin::Body>>{
                   {"emit", emit(false)}, {"emit_to", emit(true)}, {"listen", nothing}, {"unlisten", nothing}});
}

std::unique_ptr<Plugin> make_window_module() {
  class WindowModule : public Plugin {
   public:
    std::string_view name() const override { return "window"; }
    bool invoke(Application& app, std::string_view command, Invocation& inv) override {
      if (command == "create") {
        create_window(app, inv);
      } else if (command == "get_all_windows") {
        inv.reply.ok(app.host()->window_labels());
      } else {
        // Every other name goes to the host unchanged, with the full payload as its arguments.
        // This module therefore never reports a command as unknown; a failure can only come back
        // as the host's error.
        answer(inv, app.host()->window_call(target_label(inv), command, payload_object(inv)));
      }
      return true;
    }
  };
  return std::make_unique<WindowModule>();
}

std::unique_ptr<Plugin> make_webview_module() {
  class WebviewModule : public Plugin {
   public:
    std::string_view name() const override { return "webview"; }
    bool invoke(Application& app, std::string_view command, Invocation& inv) override {
      // Most names here are translated to the host's window operations, for example "webview_size"
      // to "inner_size". Unlike the window module, an unlisted name returns false instead of being
      // forwarded.
      if (command == "create_webview_window") create_window(app, inv);
      else if (command == "get_all_webviews") inv.reply.ok(app.host()->window_labels());
      else if (command == "webview_close") answer(inv, app.host()->window_call(target_label(inv), "close", json::object()));
      // The page's next print (window.print()): the paper is A4 without margins, in this orientation.
      else if (command == "print") answer(inv, app.host()->window_call(target_label(inv), "set_print_orientation", payload_object(inv)));
      else if (command == "set_webview_focus") answer(inv, app.host()->window_call(target_label(inv), "set_focus", json::object()));
      else if (command == "webview_size") answer(inv, app.host()->window_call(target_label(inv), "inner_size", json::object()));
      else if (command == "webview_position") answer(inv, app.host()->window_call(target_label(inv), "inner_position", json::object()));
      else return false;
      return true;
    }
  };
  return std::make_unique<WebviewModule>();
}

std::unique_ptr<Plugin> make_path_module() {
  // Wraps a path function as a command body that reads the `path` argument. If it is missing,
  // string_arg has already answered, so the body does nothing more. The wrapped functions work on
  // the text alone and do not touch the disk.
  auto path_op = [](auto fn) {
    return [fn](Application&, Invocation& inv) {
      auto p = string_arg(inv, "path");
      if (p) inv.reply.ok(fn(fs::path(*p)));
    };
  };
  return std::make_unique<TablePlugin>(
      "path",
      std::vector<std::pair<std::string, TablePlugin::Body>>{
          {"basename", path_op([](const fs::path& p) { return p.filename().string(); })},
          {"dirname", path_op([](const fs::path& p) { return p.parent_path().string(); })},
          {"extname", path_op([](const fs::path& p) {
             auto e = p.extension().string();
             // Drops the leading dot: "a/photo.jpg" gives "jpg". The empty test is needed because
             // substr(1) on an empty string throws.
             return e.empty() ? e : e.substr(1);
           })},
          {"is_absolute", path_op([](const fs::path& p) { return p.is_absolute(); })},
          {"normalize", path_op([](const fs::path& p) { return p.lexically_normal().string(); })},
          {"join", [](Application&, Invocation& inv) {
             const json* paths = arg(inv, "paths");
             if (!paths || !paths->is_array()) return inv.reply.error_message("invalid args `paths` for command `plugin:path|join`: expected a sequence");
             // Joins with the rules of std::filesystem: "a" and "b" give "a/b" on Linux, but an
             // absolute element replaces what was collected before it. Elements that are not
             // strings are skipped.
             fs::path out;
             for (const auto& p : *paths)
               if (p.is_string()) out /= p.get<std::string>();
             inv.reply.ok(out.string());
           }},
          {"resolve_directory", [](Application&, Invocation& inv) {
             auto dir = platform::app_data_dir();
             if (!dir) return inv.reply.error_message(dir.error());
             inv.reply.ok(dir->string());
           }},
      });
}

void add_core_modules(Application& app) {
  app.add_plugin(make_app_module());
  app.add_plugin(make_event_module());
  app.add_plugin(make_window_module());
  app.add_plugin(make_webview_module());
  app.add_plugin(make_path_module());
}

}  // namespace vyx::framework
