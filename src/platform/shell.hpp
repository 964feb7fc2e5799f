// Handing files and links to the desktop: show a folder, or a file selected in its folder, in
// the file manager; open a link with the desktop's handler for its scheme; and find the name
// under which the desktop lists a program.
//
// On this desktop the file manager is reached over D-Bus (org.freedesktop.FileManager1), with
// the folder's default handler when no file manager answers there; links go through GIO's
// default handlers; program names come from .desktop entries. Nothing here waits for the
// program it starts. The program's services hold a `DesktopShell`; tests and the loopback host
// hand a `FakeShell`, which records what would have been opened.
#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace vyx::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the folder in the file manager.
  virtual Status show_folder(const std::filesystem::path& dir) = 0;
  // Opens the item's folder with the item selected (also for an item that does not exist).
  virtual Status show_item(const std::filesystem::path& item) = 0;
  // Opens a URI with the handler of its scheme; the error is the desktop's text.
  virtual Status open_uri(const std::string& uri) = 0;
  // The name the desktop lists the program under: the Name of a .desktop file given itself,
  // or of the installed entry that runs this executable; none when there is no such entry.
  virtual std::optional<std::string> app_display_name(const std::string& app_path) const = 0;
};

// The desktop's own (GIO and the session bus). Call it on the thread that runs the main loop:
// the file manager's answer arrives there.
class DesktopShell final : public Shell {
 public:
  Status show_folder(const std::filesystem::path& dir) override;
  Status show_item(const std::filesystem::path& item) override;
  Status open_uri(const std::string& uri) override;
  std::optional<std::string> app_display_name(const std::string& app_path) const override;
};

// Test fake: records each request; answers `fail_with` as the error when it is set.
class FakeShell final : public Shell {
 public:
  struct Request {
    std::string action;  // "show_folder", "show_item" or "open_uri"
    std::string target;
  };

  Status show_folder(const std::filesystem::path& dir) override;
  Status show_item(const std::filesystem::path& item) override;
  Status open_uri(const std::string& uri) override;
  std::optional<std::string> app_display_name(const std::string& app_path) const override;

  void fail_with(std::optional<std::string> error);
  // The name answered for one program path (others: none).
  void set_app_name(const std::string& app_path, std::string name);
  std::vector<Request> requests() const;

 private:
  Status record(std::string action, std::string target);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::optional<std::string> error_;
  std::vector<std::pair<std::string, std::string>> names_;
};

}  // namespace vyx::platform
