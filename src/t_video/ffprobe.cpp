/*
 * Runs ffprobe on a media file, parses its JSON output into a node tree and reduces that tree to a
 * media summary. The path is checked for online-only state first, then the command line is built
 * from the extension, the child is waited for under a deadline, and its output is parsed. HEIF
 * files then take a short branch that yields only dimensions, while other files are read for size,
 * duration and tags. Tags are looked up in the container's map before the first video stream's.
 * The node helpers return pointers into the parsed tree, so the tree has to outlive them.
 */
#include "t_video/ffprobe.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/process.hpp"
#include "t_utils/dates.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/paths.hpp"
#include "t_utils/text.hpp"

namespace vyx::video {
namespace {

using json::Node;

// The leading dot is dropped, so "clip.MTS" gives "mts" and a name without an extension gives an
// empty string.
std::string extension_lower(const std::filesystem::path& path) {
  auto ext = path.extension().string();
  return ext.empty() ? std::string() : utils::ascii_lower(std::string_view(ext).substr(1));
}

// Accepts only nodes parsed as unsigned integers; a negative number, a float or a number inside a
// string gives nothing.
std::optional<std::uint64_t> as_unsigned(const Node* n) {
  if (n && n->kind == Node::Kind::UInt) return n->uint_value;
  return std::nullopt;
}

// Takes 1 and 1.0 alike; the text "1" does not count.
bool is_number_one(const Node* n) {
  return n && ((n->kind == Node::Kind::UInt && n->uint_value == 1) ||
               (n->kind == Node::Kind::Float && n->float_value == 1.0));
}

bool string_is(const Node* n, std::string_view s) { return n && n->kind == Node::Kind::String && n->string == s; }

// Needs no kind check between the two steps, because member() answers null for a node that is not
// an object.
const Node* path_member(const Node& n, std::string_view a, std::string_view b) {
  const Node* first = member(n, a);
  return first ? member(*first, b) : nullptr;
}

// std::from_chars does not accept a leading plus, which location texts carry, so one is removed
// first. The whole text must then be consumed: "12.5" parses, "12.5s" gives nothing. It also
// accepts "nan" and "inf", which callers have to handle.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Fractions are cut off, so "12.9" gives 12. A missing, unreadable, negative or NaN duration gives
// 0, which callers cannot tell from a clip shorter than one second.
std::uint64_t duration_seconds(const Node& probe) {
  const Node* d = path_member(probe, "format", "duration");
  if (!d || d->kind != Node::Kind::String) return 0;
  auto v = parse_decimal(d->string);
  if (!v || std::isnan(*v) || *v < 0) return 0;
  // The bound is 2 to the power 64. Converting a double at or above it to a 64-bit integer is
  // undefined, so such values, infinity included, are capped before the cast.
  if (*v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*v);
}

// The format tags' "creation_time" as local wall time, kept only when reading that local text
// back names the same instant (not inside a daylight-saving gap or overlap).
std::optional<std::string> local_creation_time(const TagMap& format) {
  auto it = format.find("creation_time");
  if (it == format.end() || !utils::exif_datetime_from_iso(it->second)) return std::nullopt;
  auto instant = utils::parse_date_to_timestamp(it->second);
  if (!instant) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(*instant);
  std::tm local{};
  if (!::localtime_r(&t, &local)) return std::nullopt;
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &local) == 0) return std::nullopt;
  // The formatted text carries no offset, so it is parsed again as a check; a text that maps to
  // another instant is dropped rather than stored an hour off.
  if (utils::parse_date_to_timestamp(buf) != instant) return std::nullopt;
  return std::string(buf);
}

}  // namespace

// The scan goes on after a match so that the last duplicate key wins. The result points into n and
// is valid only while n stays alive and unchanged.
const Node* member(const Node& n, std::string_view key) {
  if (n.kind != Node::Kind::Object) return nullptr;
  const Node* found = nullptr;
  for (const auto& m : n.members)
    if (m.key == key) found = &m.value;
  return found;
}

// Lower-casing lets the lookups below use one spelling. Keys that differ only in case fall
// together and the later one wins; a missing or non-object node gives an empty map.
TagMap tag_map(const Node* tags) {
  TagMap out;
  if (!tags || tags->kind != Node::Kind::Object) return out;
  for (const auto& m : tags->members)
    out[utils::unicode_lower(m.key)] = m.value.kind == Node::Kind::String ? m.value.string : std::string();
  return out;
}

bool is_mpeg_program_stream(const std::filesystem::path& path) {
  auto e = extension_lower(path);
  return e == "mpg" || e == "mpeg" || e == "vob";
}

bool is_heif_extension(const std::filesystem::path& path) {
  auto e = extension_lower(path);
  return e == "heic" || e == "heif" || e == "hif";
}

std::vector<std::string> ffprobe_args(const std::filesystem::path& path, const ProgramFolder& folder) {
  std::vector<std::string> a{"-v", "quiet"};
  // The option is added only when find_side_program finds ffprobe for this folder. Without it the
  // output lists no stream groups, and parse_heif_tile_grid can choose only among plain streams.
  if (is_heif_extension(path) && find_side_program(kFfprobeFile, folder)) a.push_back("-show_stream_groups");
  auto e = extension_lower(path);
  if (is_mpeg_program_stream(path) || e == "ts" || e == "mts" || e == "m2ts") {
    a.push_back("-skip_estimate_duration_from_pts");
    a.push_back("1");
  }
  for (const char* s : {"-probesize", "5000000", "-analyzeduration", "5000000", "-show_format", "-show_streams",
                        "-of", "json", "-threads", "1"})
    a.push_back(s);
  a.push_back(side_program_path_arg(path));
  return a;
}

// The child is polled in a loop against one deadline fixed at the start, so short slices never
// extend the time-out. A slice that runs out is not an error in itself: the loop waits again on
// the same child. Any other wait failure ends the call.
Result<Node> run_ffprobe_watched(const std::filesystem::path& path, std::uint64_t timeout_seconds,
                                 const std::function<bool()>& keep_going, const ProgramFolder& folder) {
  platform::ChildCommand cmd{get_ffprobe_program(folder), ffprobe_args(path, folder), platform::Stdio::capture,
                             platform::Stdio::null};
  auto child = platform::ChildProcess::spawn(cmd);
  if (!child) return failf("ffprobe failed to spawn: {}", child.error().message);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    // Without a watcher one wait covers the whole time-out; with one, slices of 100 ms.
    auto slice = keep_going ? std::min(deadline, clock::now() + std::chrono::milliseconds(100)) : deadline;
    auto out = child->wait_with_output(slice);
    if (out) {
      if (out->exit_code != 0)
        return failf("ffprobe exited with code {}: {}", out->exit_code, utils::utf8_lossy(out->err));
      return json::parse(out->out);
    }
    if (out.error().kind != platform::WaitFailure::timed_out)
      return failf("ffprobe execution failed: {}", out.error().message);
    // This test must stay ahead of keep_going(). Without a watcher the wait runs to the deadline,
    // so the function returns here; calling an empty std::function on the next line would throw.
    if (clock::now() >= deadline) return failf("ffprobe timed out after {}s", timeout_seconds);
    if (!keep_going()) return fail(ErrorCode::cancelled, std::string(kProbeCancelled));  // the handle kills ffprobe
  }
}

Result<Node> run_ffprobe_json(const std::filesystem::path& path, std::uint64_t timeout_seconds,
                              const ProgramFolder& folder) {
  // The empty function means no watcher, hence a single wait for the whole time-out.
  return run_ffprobe_watched(path, timeout_seconds, {}, folder);
}

Result<Node> run_ffprobe_with_timeout(const std::filesystem::path& path, const ProgramFolder& folder) {
  return run_ffprobe_json(path, 5, folder);
}

// Collects tile grids and independent video streams, then picks the first one marked default, or
// the sole candidate if none is marked. Several unmarked candidates are an error, since guessing
// could show the wrong image. The returned node points into probe, which must outlive it.
Result<HeifPrimary> parse_heif_tile_grid(const Node& probe) {
  struct Candidate {
    const Node* node;
    bool group;
  };
  std::vector<Candidate> candidates;
  if (const Node* groups = member(probe, "stream_groups"); groups && groups->kind == Node::Kind::Array)
    for (const auto& g : groups->items)
      if (string_is(member(g, "type"), "Tile Grid")) candidates.push_back({&g, true});
  // Streams marked dependent belong to another image. Counting them as candidates would defeat the
  // sole-candidate rule below.
  if (const Node* streams = member(probe, "streams"); streams && streams->kind == Node::Kind::Array)
    for (const auto& s : streams->items)
      if (string_is(member(s, "codec_type"), "video") && !is_number_one(path_member(s, "disposition", "dependent")))
        candidates.push_back({&s, false});
  const Candidate* chosen = nullptr;
  // Groups were added before streams, so a default grid wins over a default stream.
  for (const auto& c : candidates)
    if (is_number_one(path_member(*c.node, "disposition", "default"))) {
      chosen = &c;
      break;
    }
  if (!chosen && candidates.size() == 1) chosen = &candidates.front();
  if (!chosen) return fail("Cannot identify HEIF primary image");
  auto index = as_unsigned(member(*chosen->node, "index"));
  if (!index) return fail("Missing HEIF item index");
  // A plain stream is addressed by its own index: index 3 gives "0:3".
  if (!chosen->group) return HeifPrimary{fmt::format("0:{}", *index), chosen->node};
  const Node* components = member(*chosen->node, "components");
  const Node* first = components && components->kind == Node::Kind::Array && !components->items.empty()
                          ? &components->items.front() : nullptr;
  // Only a grid of two or more tiles is selected as a group; index 0 with 6 tiles gives "[0:g:0]".
  // The brackets matter, as frame_grab_args uses them to tell a group from a stream.
  if (first) {
    auto tiles = as_unsigned(member(*first, "nb_tiles"));
    if (tiles && *tiles > 1) return HeifPrimary{fmt::format("[0:g:{}]", *index), chosen->node};
  }
  // With one tile, or no usable tile count, the selector names the stream behind the first
  // subcomponent. The chosen node is still the group, so dimensions are read from there.
  const Node* subs = first ? member(*first, "subcomponents") : nullptr;
  const Node* sub = subs && subs->kind == Node::Kind::Array && !subs->items.empty() ? &subs->items.front() : nullptr;
  auto stream_index = sub ? as_unsigned(member(*sub, "stream_index")) : std::nullopt;
  if (!stream_index) return fail("Missing HEIF grid tile");
  return HeifPrimary{fmt::format("0:{}", *stream_index), chosen->node};
}

// The "rotate" tag is asked first and the display matrix only when the tag gives nothing. Missing
// dimensions come back as 0, which the HEIF branch of summary_from_probe refuses.
std::pair<std::uint32_t, std::uint32_t> read_video_rotation(const Node& stream) {
  auto w = static_cast<std::uint32_t>(as_unsigned(member(stream, "width")).value_or(0));
  auto h = static_cast<std::uint32_t>(as_unsigned(member(stream, "height")).value_or(0));
  std::optional<std::int64_t> rotation;
  if (const Node* rotate = path_member(stream, "tags", "rotate"); rotate && rotate->kind == Node::Kind::String) {
    std::int32_t r;
    const std::string& s = rotate->string;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), r);
    // A tag of 0 is treated as absent, so a display matrix can still supply the rotation.
    if (ec == std::errc() && p == s.data() + s.size() && r != 0) rotation = r;
  }
  if (!rotation)
    if (const Node* list = member(stream, "side_data_list"); list && list->kind == Node::Kind::Array)
      for (const auto& sd : list->items) {
        if (!string_is(member(sd, "side_data_type"), "Display Matrix")) continue;
        const Node* r = member(sd, "rotation");
        std::optional<std::int64_t> value;
        if (r && r->kind == Node::Kind::Int) value = r->int_value;
        if (r && r->kind == Node::Kind::UInt && r->uint_value <= std::uint64_t(INT64_MAX)) value = std::int64_t(r->uint_value);
        if (!value) continue;
        // The matrix angle has the opposite sign to the tag, so it is negated and brought into 0
        // to 359: -90 becomes 90, and 90 becomes 270. Both swap width and height.
        rotation = ((-*value) % 360 + 360) % 360;
        break;
      }
  if (rotation == 90 || rotation == 270) return {h, w};
  return {w, h};
}

// The specific key is tried in both maps before either alternative. A "com.apple.quicktime.make"
// on the stream therefore beats a plain "make" on the container.
std::optional<std::string> find_probe_tag(const TagMap& format, const TagMap* stream, std::string_view key,
                                          std::string_view alt1, std::string_view alt2) {
  const std::string_view one[] = {key};
  const std::string_view alts[] = {alt1, alt2};
  if (auto v = utils::first_probe_tag_value(format, one)) return v;
  if (stream)
    if (auto v = utils::first_probe_tag_value(*stream, one)) return v;
  if (auto v = utils::first_probe_tag_value(format, alts)) return v;
  if (stream)
    if (auto v = utils::first_probe_tag_value(*stream, alts)) return v;
  return std::nullopt;
}

// A date that does not parse counts as absent, which lets the caller go on to its next source.
std::optional<std::string> read_probe_creation_time(const TagMap& tags) {
  auto it = tags.find("com.apple.quicktime.creationdate");
  if (it == tags.end() || !utils::parse_date_to_timestamp(it->second)) return std::nullopt;
  return it->second;
}

// Callers pass a start one past the sign, so the sign itself is not tested. A number that runs to
// the end of the text gives end.
std::size_t scan_number_end(std::string_view text, std::size_t end, std::size_t start) {
  for (std::size_t i = start; i < end; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return i;
  return end;
}

// Splits signed numbers written back to back. For "+12.5-045.25+10/" the slash is removed, a is 5
// and b is 12, giving latitude 12.5, longitude -45.25 and altitude 10. The character at a or b is
// kept as the next number's sign; if longitude or altitude does not parse, the latitude is still
// returned.
std::optional<MediaLocation> read_quicktime_location(const TagMap& tags) {
  auto it = tags.find("location");
  if (it == tags.end()) it = tags.find("com.apple.quicktime.location.iso6709");
  if (it == tags.end()) return std::nullopt;
  std::string_view t = utils::trim(it->second);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.size() <= 1) return std::nullopt;
  std::size_t end = t.size();
  std::size_t a = scan_number_end(t, end, 1);
  // An a of 1 means no digit or point follows the first character, so there is no latitude to
  // read.
  if (a < 2) return std::nullopt;
  auto lat = parse_decimal(t.substr(0, a));
  if (!lat) return std::nullopt;
  MediaLocation loc{*lat, {}, {}};
  if (a != end) {
    std::size_t b = scan_number_end(t, end, a + 1);
    if (b > a + 1) {
      loc.longitude = parse_decimal(t.substr(a, b - a));
      if (loc.longitude && b != end) {
        std::size_t c = scan_number_end(t, end, b + 1);
        if (c > b + 1) loc.altitude = parse_decimal(t.substr(b, c - b));
      }
    }
  }
  return loc;
}

// Fails only when no usable image or video stream is found; missing tags just leave their fields
// empty. The path serves for its extension alone, and the file is not opened here.
Result<MediaProbeSummary> summary_from_probe(const Node& probe, const std::filesystem::path& path) {
  MediaProbeSummary s;
  if (is_heif_extension(path)) {
    VYX_TRY(HeifPrimary primary, parse_heif_tile_grid(probe));
    auto [w, h] = read_video_rotation(*primary.chosen);
    if (w == 0 || h == 0) return fail("Missing HEIF primary image dimensions");
    s.width = w;
    s.height = h;
    return s;
  }
  const Node* streams = member(probe, "streams");
  if (!streams || streams->kind != Node::Kind::Array) return fail("No streams found in video");
  const Node* video = nullptr;
  // The first video stream supplies size and tags; later ones are ignored.
  for (const auto& st : streams->items)
    if (string_is(member(st, "codec_type"), "video")) {
      video = &st;
      break;
    }
  if (!video) return fail("No video stream found");
  std::tie(s.width, s.height) = read_video_rotation(*video);
  s.duration = duration_seconds(probe);
  TagMap format = tag_map(path_member(probe, "format", "tags"));
  const Node* stream_tags_node = member(*video, "tags");
  std::optional<TagMap> stream_tags;
  if (stream_tags_node && stream_tags_node->kind == Node::Kind::Object) stream_tags = tag_map(stream_tags_node);
  // Null stands for a stream without a tag object, and the lookups below then skip it.
  const TagMap* st = stream_tags ? &*stream_tags : nullptr;

  s.location = read_quicktime_location(format);
  if (!s.location && st) s.location = read_quicktime_location(*st);
  const std::string_view id_keys[] = {"com.apple.quicktime.content.identifier", "content.identifier", "live-photo-info"};
  s.content_identifier = utils::first_probe_tag_value(format, id_keys);
  if (!s.content_identifier && st) s.content_identifier = utils::first_probe_tag_value(*st, id_keys);

  auto apple = read_probe_creation_time(format);
  if (!apple && st) apple = read_probe_creation_time(*st);
  // A date that parses but cannot be put into EXIF form is kept as written. The container's
  // creation_time is consulted only when neither map holds a usable Apple date.
  if (apple) s.creation_time = utils::exif_datetime_from_iso(*apple).value_or(*apple);
  else s.creation_time = local_creation_time(format);

  s.make = find_probe_tag(format, st, "com.apple.quicktime.make", "make", "camera_make");
  s.model = find_probe_tag(format, st, "com.apple.quicktime.model", "model", "camera_model");
  s.software = find_probe_tag(format, st, "com.apple.quicktime.software", "software", "encoder");
  return s;
}

Result<MediaProbeSummary> probe_video_summary(const std::filesystem::path& path, const ProgramFolder& folder) {
  // The refusal comes before ffprobe starts, so no child process is launched for an online-only
  // file.
  VYX_TRY_STATUS(utils::ensure_not_online_only(path));
  VYX_TRY(Node probe, run_ffprobe_json(path, 20, folder));
  return summary_from_probe(probe, path);
}

Result<MediaProbeSummary> probe_media_blocking(const std::filesystem::path& path, const ProgramFolder& folder) {
  return probe_video_summary(path, folder);
}

}  // namespace vyx::video
