// The application context: the constant description of the program that the framework needs
// before it opens a window (identity, the main window, the asset scope, the window grants, the
// update and analytics settings, the embedded front end). Built once at start-up and read-only
// afterwards.
#pragma once
#include <string>
#include <vector>

#include "framework/frontend_assets.hpp"
#include "framework/web_host.hpp"

namespace vyx::framework {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release manifests ("latest.json"); empty: never checked
  std::string pubkey;                  // Base64 of a minisign public key file; empty: none
};

struct AnalyticsSettings {
  std::string app_key;   // the analytics application key; empty: events are dropped at the flush
  std::string endpoint;  // where events are posted; empty: events are dropped at the flush
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowConfig> windows;          // created at the first ready event
  std::vector<std::string> asset_scope;       // patterns with $HOME-style variables
  std::vector<std::string> capability_windows;  // windows the "default" capability covers
  UpdaterSettings updater;
  AnalyticsSettings analytics;
  // The fixed runtime folder of the Windows webview; never set on Linux, kept so that the
  // start-up keeps its step.
  std::string webview_fixed_runtime_path;
  const FrontendAssets* assets = nullptr;
};

// The program's context from its build settings. Never fails on the built-in constants.
AppContext build_app_context();

}  // namespace vyx::framework
