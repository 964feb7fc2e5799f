/*
 * Cuts request text into parts, turns parts into numbers and fetches the file row a request names.
 * The parsers work on views and report bad input as an empty optional. The file step reads the
 * database and answers with an error.
 */
#include "t_protocol/request_parts.hpp"

#include <charconv>

#include "t_config/config_store.hpp"
#include "t_config/library_ops.hpp"
#include "t_sqlite/file_rows.hpp"

namespace vyx::protocol {

namespace {

template <class I>
std::optional<I> parse_number(std::string_view s) {
  // One sign is dropped here because from_chars accepts no leading plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // "+5" is 5
  I v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text: "12x" stops after "12" and gives none.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// The parts are views into the given text, which must outlive them. Empty text gives one empty
// part.
std::vector<std::string_view> split_parts(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<std::int64_t> parse_signed(std::string_view text) { return parse_number<std::int64_t>(text); }
std::optional<std::uint32_t> parse_unsigned32(std::string_view text) { return parse_number<std::uint32_t>(text); }

Result<db::AFile> load_requested_file(const std::string& library_id, std::int64_t file_id) {
  VYX_TRY(std::string current, config::load_current_library_id());
  // Checked before the row is read, so an id from an outdated URL is never looked up.
  if (current != library_id) return fail(ErrorCode::library_changed, std::string(config::kLibraryChanged));
  VYX_TRY(auto file, db::load_file(file_id));
  if (!file) return fail("File not found");
  return std::move(*file);
}

}  // namespace vyx::protocol
