#include "t_protocol/preview_sources.hpp"

#include <mutex>

#include "t_protocol/recent_raw_previews.hpp"
#include "t_sqlite/raw_pair_partner.hpp"

namespace vyx::protocol {

namespace {

constexpr std::string_view kNotAvailable = "not available";

PreviewSources defaults() {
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

std::mutex& sources_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const PreviewSources>& current() {
  static std::shared_ptr<const PreviewSources> s = std::make_shared<const PreviewSources>(defaults());
  return s;
}

template <class F>
void keep_unless_empty(F& into, F from) {
  if (from) into = std::move(from);
}

}  // namespace

void set_preview_sources(PreviewSources in) {
  std::lock_guard lock(sources_mutex());
  PreviewSources s = *current();
  keep_unless_empty(s.make_raw_preview_blocking, std::move(in.make_raw_preview_blocking));
  keep_unless_empty(s.read_raw_preview_cache, std::move(in.read_raw_preview_cache));
  keep_unless_empty(s.find_raw_pair_companion, std::move(in.find_raw_pair_companion));
  keep_unless_empty(s.resolve_preview_source, std::move(in.resolve_preview_source));
  keep_unless_empty(s.load_editable_image_sync, std::move(in.load_editable_image_sync));
  keep_unless_empty(s.get_cached_preview_bytes, std::move(in.get_cached_preview_bytes));
  current() = std::make_shared<const PreviewSources>(std::move(s));
}

void reset_preview_sources() {
  std::lock_guard lock(sources_mutex());
  current() = std::make_shared<const PreviewSources>(defaults());
}

std::shared_ptr<const PreviewSources> preview_sources() {
  std::lock_guard lock(sources_mutex());
  return current();
}

}  // namespace vyx::protocol
