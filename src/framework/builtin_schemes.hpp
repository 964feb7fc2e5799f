// The two schemes every host serves itself: the app scheme (the embedded front end, with the
// fallback to index.html) and the asset scheme (a local file, only inside the asset scope).
// Plain functions, so both hosts answer the same bytes.
#pragma once
#include <string_view>

#include "framework/asset_scope.hpp"
#include "framework/frontend_assets.hpp"
#include "framework/scheme.hpp"

namespace vyx::framework {

// `path` is the request path as sent ("/assets/index-abc.js", "/settings").
SchemeResponse serve_app_path(const FrontendAssets* assets, std::string_view path);

// `encoded` is the percent-encoded absolute file path (the asset URL after its prefix).
// 403 outside the scope, 404 when the file cannot be read.
SchemeResponse serve_asset_path(const AssetScope& scope, std::string_view encoded);

}  // namespace vyx::framework
