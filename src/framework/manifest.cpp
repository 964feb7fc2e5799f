/*
 * Supplies the constant program description used at start-up and converts a page's JSON window
 * options into a WindowConfig. Both routes end in the same struct: the main window is filled in by
 * hand here, while later windows go through window_config_from_json, which checks types and the
 * label before anything is created. The update and analytics values come from macros that default
 * to empty text, so a plain build still compiles and simply leaves those settings blank.
 */
#include "framework/manifest.hpp"

// Build settings (CMake cache variables); empty unless the build sets them.
#ifndef VYX_UPDATER_ENDPOINT
#define VYX_UPDATER_ENDPOINT ""
#endif
#ifndef VYX_UPDATER_PUBKEY
#define VYX_UPDATER_PUBKEY ""
#endif
#ifndef VYX_ANALYTICS_KEY
#define VYX_ANALYTICS_KEY ""
#endif
#ifndef VYX_ANALYTICS_ENDPOINT
#define VYX_ANALYTICS_ENDPOINT ""
#endif

namespace vyx::framework {

AppContext build_app_context() {
  AppContext c;
  c.product_name = "Vyx";
  c.version = "0.4.1";
  c.identifier = "com.vorenta.vyx";
  c.description = "An offline-first photo manager for large local libraries.";
  c.authors = {"Vorenta"};

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vyx";
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.visible = false;       // the interface shows it when its first screen is ready
  main.decorations = false;   // the interface draws its own title bar
  main.transparent = true;
  main.file_drop = false;     // drops are handled by the page
  main.zoom_hotkeys = true;
  c.windows.push_back(main);

  // The $ variables stay literal text here; nothing in this function expands them. The last four
  // patterns cover the usual mount points of external drives, which lie outside the home folder.
  c.asset_scope = {"$HOME/**",     "$PICTURES/**", "$VIDEOS/**", "$DOCUMENT/**",
                   "$DESKTOP/**",  "$DOWNLOAD/**", "$APPCACHE/**", "/Volumes/**",
                   "/media/**",    "/mnt/**",      "/run/media/**"};
  c.capability_windows = {"main", "settings", "montage", "imageviewer", "imageeditor"};

  // The test keeps the list empty when no endpoint is set; without it the list would hold one
  // empty string and no longer count as "no endpoints".
  if (std::string_view(VYX_UPDATER_ENDPOINT).size()) c.updater.endpoints = {VYX_UPDATER_ENDPOINT};
  c.updater.pubkey = VYX_UPDATER_PUBKEY;
  c.analytics.app_key = VYX_ANALYTICS_KEY;
  c.analytics.endpoint = VYX_ANALYTICS_ENDPOINT;
  // Only the address is stored, so the context does not own the assets and its copies share the
  // same object.
  c.assets = &embedded_frontend();
  return c;
}

// Starts from the defaults of WindowConfig and overwrites only the options present in the object.
// The first option of a wrong type ends the conversion with an error naming it; unknown keys are
// ignored.
Result<WindowConfig> window_config_from_json(const nlohmann::json& o) {
  if (!o.is_object()) return fail("window options must be an object");
  WindowConfig w;
  auto str = [&](const char* key, std::string& out) -> Status {
    // The contains test must come first, because operator[] on a const JSON object requires the
    // key to exist. A null counts as absent and keeps the default.
    if (!o.contains(key) || o[key].is_null()) return ok();
    if (!o[key].is_string()) return failf("invalid window option `{}`", key);
    out = o[key].get<std::string>();
    return ok();
  };
  auto num = [&](const char* key, auto& out) -> Status {
    if (!o.contains(key) || o[key].is_null()) return ok();
    if (!o[key].is_number()) return failf("invalid window option `{}`", key);
    // Fractions are cut off, not rounded: a width of 1200.9 becomes 1200.
    out = static_cast<int>(o[key].get<double>());
    return ok();
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    if (!o.contains(key) || o[key].is_null()) return ok();
    if (!o[key].is_boolean()) return failf("invalid window option `{}`", key);
    out = o[key].get<bool>();
    return ok();
  };
  VYX_TRY_STATUS(str("label", w.label));
  VYX_TRY_STATUS(str("url", w.url));
  VYX_TRY_STATUS(str("title", w.title));
  VYX_TRY_STATUS(num("width", w.width));
  VYX_TRY_STATUS(num("height", w.height));
  VYX_TRY_STATUS(num("minWidth", w.min_width));
  VYX_TRY_STATUS(num("minHeight", w.min_height));
  VYX_TRY_STATUS(num("maxWidth", w.max_width));
  VYX_TRY_STATUS(num("maxHeight", w.max_height));
  VYX_TRY_STATUS(num("x", w.x));
  VYX_TRY_STATUS(num("y", w.y));
  VYX_TRY_STATUS(flag("center", w.center));
  VYX_TRY_STATUS(flag("visible", w.visible));
  VYX_TRY_STATUS(flag("decorations", w.decorations));
  VYX_TRY_STATUS(flag("transparent", w.transparent));
  VYX_TRY_STATUS(flag("resizable", w.resizable));
  VYX_TRY_STATUS(flag("maximizable", w.maximizable));
  VYX_TRY_STATUS(flag("minimizable", w.minimizable));
  VYX_TRY_STATUS(flag("closable", w.closable));
  VYX_TRY_STATUS(flag("focus", w.focus));
  VYX_TRY_STATUS(flag("maximized", w.maximized));
  VYX_TRY_STATUS(flag("fullscreen", w.fullscreen));
  VYX_TRY_STATUS(flag("alwaysOnTop", w.always_on_top));
  VYX_TRY_STATUS(flag("skipTaskbar", w.skip_taskbar));
  VYX_TRY_STATUS(flag("zoomHotkeysEnabled", w.zoom_hotkeys));
  VYX_TRY_STATUS(flag("dragDropEnabled", w.file_drop));
  if (w.label.empty()) return fail("a window needs a label");
  for (char ch : w.label) {
    // The cast matters because isalnum is undefined for negative char values. "image-1" passes,
    // while "my window" is refused for its space.
    bool okch = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '/' || ch == ':' || ch == '_';
    if (!okch) return failf("invalid window label `{}`", w.label);
  }
  return w;
}

}  // namespace vyx::framework
