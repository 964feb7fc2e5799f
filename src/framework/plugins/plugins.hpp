// The eight plug-ins of the program, in registration order: usage analytics, window state,
// shell open, OS information, file system, dialogs, process exit and restart, signed updates.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/application.hpp"

namespace vyx::framework {

// --- usage analytics -------------------------------------------------------------------------
// Events are posted to the endpoint from a sender thread as they come. Without both an
// application key and an endpoint nothing is ever contacted: events wait in the queue and the
// flush drops them. The flush waits at most its timeout.
class AnalyticsPlugin : public Plugin {
 public:
  // Posts one JSON body; returns whether the service took it.
  using Sender = std::function<bool(const std::string& endpoint, const std::string& body,
                                    std::chrono::milliseconds timeout)>;
  explicit AnalyticsPlugin(AnalyticsSettings settings, Sender sender = {});
  ~AnalyticsPlugin() override;

  std::string_view name() const override { return "analytics"; }
  bool invoke(Application&, std::string_view command, Invocation&) override;

  void track(std::string event, nlohmann::json props = nlohmann::json::object());
  // Sends what is queued, waiting at most `timeout`; unsent events are dropped.
  void flush(std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool enabled() const { return !settings_.app_key.empty() && !settings_.endpoint.empty(); }
  std::size_t queued() const;

  static Sender curl_sender();

 private:
  void run();
  AnalyticsSettings settings_;
  Sender sender_;
  std::string session_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool sending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// --- window state ----------------------------------------------------------------------------
// Size, position, maximized, decorations and full screen of every window, kept in
// ".window-state.json" in the application's data folder; restored when a window is made, saved
// when it is asked to close and at exit. Visibility is neither saved nor restored.
class WindowStatePlugin : public Plugin {
 public:
  explicit WindowStatePlugin(std::filesystem::path file);
  std::string_view name() const override { return "window-state"; }
  void on_window_created(Application&, std::string_view label) override;
  void on_window_event(Application&, std::string_view label, const WindowEvent&) override;
  void on_exit(Application&) override;
  void save(Application&, std::string_view label);

 private:
  std::filesystem::path file_;
  nlohmann::json state_ = nlohmann::json::object();
};
std::filesystem::path default_window_state_file();

// --- dialogs ---------------------------------------------------------------------------------
// How dialogs are shown; the GTK host brings its own, the loopback host answers "cancelled".
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // open/save: options of the page ({multiple, directory, filters, defaultPath, title}); answers
  // the chosen path(s) or null.
  virtual void open(const nlohmann::json& options, Reply reply) = 0;
  virtual void save(const nlohmann::json& options, Reply reply) = 0;
  // message/ask/confirm: answers true/false ("message" answers true when acknowledged).
  virtual void message(std::string_view kind, const nlohmann::json& options, Reply reply) = 0;
};
std::unique_ptr<DialogProvider> make_cancelling_dialogs();

// --- process ---------------------------------------------------------------------------------
struct ProcessControl {
  bool restart_requested = false;
};

// --- shell -----------------------------------------------------------------------------------
using UriLauncher = std::function<Status(const std::string& uri)>;
UriLauncher gio_launcher();
// Only links of the forms "http(s)://…", "mailto:…", "tel:…" are opened.
bool shell_open_allowed(std::string_view uri);

std::unique_ptr<Plugin> make_analytics_plugin(const AnalyticsSettings& settings);
std::unique_ptr<Plugin> make_window_state_plugin();
std::unique_ptr<Plugin> make_shell_plugin(UriLauncher launcher);
std::unique_ptr<Plugin> make_os_plugin();
std::unique_ptr<Plugin> make_fs_plugin(std::vector<std::filesystem::path> roots);
std::unique_ptr<Plugin> make_dialog_plugin(std::shared_ptr<DialogProvider> provider);
std::unique_ptr<Plugin> make_process_plugin(std::shared_ptr<ProcessControl> control);
std::unique_ptr<Plugin> make_updater_plugin(UpdaterSettings settings, std::string current_version);

// What a host brings to the plug-ins.
struct PluginEnvironment {
  std::shared_ptr<DialogProvider> dialogs;
  UriLauncher launcher;
  std::shared_ptr<ProcessControl> process = std::make_shared<ProcessControl>();
};

// Registers the eight plug-ins in their order, then the framework's own modules.
void add_program_plugins(Application& app, const PluginEnvironment& env);

}  // namespace vyx::framework
