// Two start-up steps that belong to the Windows webview and runtime, kept in their places:
// - the fixed webview runtime folder: when the manifest names one, the variable
//   WEBVIEW2_BROWSER_EXECUTABLE_FOLDER is set to the executable's folder joined with it (an
//   absolute path replaces the folder); with none, an inherited value stays. WebKitGTK has no
//   such runtime, so the program's manifest never names one;
// - the check for the x64 Visual C++ runtime: nothing to check on Linux, always present.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace vyx::startup {

inline constexpr const char* kWebviewRuntimeVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

Status apply_webview_runtime_folder(const std::string& fixed_runtime_path,
                                    const std::optional<std::filesystem::path>& executable);

bool visual_cpp_runtime_present();

}  // namespace vyx::startup
