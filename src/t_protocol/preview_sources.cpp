/*
 * Builds the table of functions behind preview answers: `defaults()` gives each member something
 * callable, and `completed()` lays the caller's functions over it. A new member has to be added to
 * both, or a caller's function for it is silently replaced by the default.
 */
#include "t_protocol/preview_sources.hpp"

#include "t_protocol/recent_raw_previews.hpp"
#include "t_sqlite/raw_pair_partner.hpp"

namespace vyx::protocol {

namespace {

constexpr std::string_view kNotAvailable = "not available";

template <class F>
void keep_unless_empty(F& into, F from) {
  // An empty `std::function` tests false, so the default already in `into` stays.
  if (from) into = std::move(from);
}

}  // namespace

PreviewSources PreviewSources::defaults() {
  PreviewSources s;
  s.make_raw_preview_blocking = [](const auto&, const auto&, rt::Permit, const auto&, bool) -> Result<RawPreviewImage> {
    return fail(std::string(kNotAvailable));
  };
  s.read_raw_preview_cache = [](const auto&) -> std::optional<RawPreviewImage> { return std::nullopt; };
  s.find_raw_pair_companion = [](std::int64_t id, const image::RawDisplayOptions& o) {
    return db::find_raw_pair_companion(id, o);
  };
  s.resolve_preview_source = [](const auto&, const auto&) -> Result<Bytes> { return fail(std::string(kNotAvailable)); };
  s.load_editable_image_sync = [](const auto&) -> Result<std::optional<Bytes>> {
    return fail(std::string(kNotAvailable));
  };
  // Without the image module's own source cache, the finished RAW previews are all there is.
  s.get_cached_preview_bytes = [](const std::filesystem::path& p, const image::RawDisplayOptions& o) {
    return recent_raw_preview_bytes(p.string(), o);
  };
  return s;
}

// Callable only on an rvalue because it moves the functions out of this table, which should not be
// used afterwards.
PreviewSources PreviewSources::completed() && {
  PreviewSources s = defaults();
  keep_unless_empty(s.make_raw_preview_blocking, std::move(make_raw_preview_blocking));
  keep_unless_empty(s.read_raw_preview_cache, std::move(read_raw_preview_cache));
  keep_unless_empty(s.find_raw_pair_companion, std::move(find_raw_pair_companion));
  keep_unless_empty(s.resolve_preview_source, std::move(resolve_preview_source));
  keep_unless_empty(s.load_editable_image_sync, std::move(load_editable_image_sync));
  keep_unless_empty(s.get_cached_preview_bytes, std::move(get_cached_preview_bytes));
  return s;
}

}  // namespace vyx::protocol
