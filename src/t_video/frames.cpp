/*
 * Grabs one frame of a video or image with ffmpeg and returns it as JPEG bytes. A request is first
 * probed with ffprobe to learn the primary image, container, codec and duration; these settle the
 * stream selector, the seek time and the first seek mode. Each attempt turns a FrameGrab into
 * arguments, runs ffmpeg under a time-out and returns either the bytes or an error text. That text
 * decides whether an output seek is tried before the last attempt without seeking.
 */
#include "t_video/frames.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/process.hpp"
#include "t_image/decode.hpp"
#include "t_image/encode.hpp"
#include "t_image/resize.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"
#include "t_video/ffprobe.hpp"

namespace vyx::video {
namespace {

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return text.find(n) != std::string::npos; });
}

// A missing or non-string member becomes empty text, so the comparisons made on it simply do not
// match.
std::string lower_string_member(const json::Node* n) {
  return n && n->kind == json::Node::Kind::String ? utils::unicode_lower(n->string) : std::string();
}

std::optional<std::uint64_t> probe_duration(const json::Node& probe) {
  const json::Node* format = member(probe, "format");
  const json::Node* d = format ? member(*format, "duration") : nullptr;
  if (!d || d->kind != json::Node::Kind::String) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(d->string.c_str(), &end);
  // The whole text must be a number. Writing the test as !(v >= 0) rejects NaN together with
  // negatives.
  if (end == d->string.c_str() || *end != '\0' || !(v >= 0)) return std::nullopt;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// The extension keeps its dot here, unlike the forms compared in the ffprobe code.
bool is_rgbe_extension(const std::filesystem::path& path) {
  auto e = utils::ascii_lower(path.extension().string());
  return e == ".hdr" || e == ".rgbe";
}

// Radiance HDR: decoded by the image module, fitted into size × size, encoded as JPEG.
std::optional<FrameBytes> rgbe_picture(const std::filesystem::path& path, std::uint32_t size) {
  auto img = image::decode_image_file(path);
  if (!img || img->width() == 0 || img->height() == 0) return std::nullopt;
  // The cap of 1.0 keeps small pictures at their own size.
  double scale = std::min(1.0, std::min(double(size) / img->width(), double(size) / img->height()));
  // Very thin pictures would round down to nothing: 4096 × 2 into 512 scales by 0.125 to 512 ×
  // 0.25, and the height is raised to 1.
  auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(img->width() * scale));
  auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(img->height() * scale));
  auto fitted = image::resize_lanczos3(*img, w, h);
  if (!fitted) return std::nullopt;
  auto jpeg = image::encode_jpeg(*fitted);
  if (!jpeg) return std::nullopt;
  return FrameBytes(jpeg->begin(), jpeg->end());
}

// Fits the frame into size × size, keeping its shape; a frame already inside stays as it is (the
// bounds never exceed the input's own, as with image thumbnails, which are never enlarged).
std::string fit_square_filter(std::uint32_t size) {
  // The escaped commas stay inside min(); a bare comma would end the filter. With size 512, a 1920
  // × 1080 frame gets a 512 × 512 box and comes out as 512 × 288.
  return fmt::format("scale=w=min({0}\\,iw):h=min({0}\\,ih):force_original_aspect_ratio=decrease", size);
}

}  // namespace

// Splits the duration into hundreds and remainder: 3725 s at 10 percent is 37 × 10 plus 25 × 10 /
// 100, giving 372.
std::uint64_t frame_seek_time(std::optional<std::uint64_t> duration, std::optional<std::uint8_t> percent) {
  if (!duration || *duration < 11) return 0;
  std::uint64_t p = std::clamp<std::uint64_t>(percent.value_or(10), 1, 99);
  // duration × p / 100 without overflow for the largest durations
  std::uint64_t t = *duration / 100 * p + *duration % 100 * p / 100;
  // A result of 0 would mean no seek to the caller; 11 s at 1 percent rounds to 0 and is raised to
  // 1.
  return std::max<std::uint64_t>(t, 1);
}

std::string frame_thread_count() {
  cpu_set_t set;
  // When the affinity mask cannot be read, the lower count is used.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return "2";
  return CPU_COUNT(&set) >= 9 ? "4" : "2";
}

// The place of -ss matters: before -i ffmpeg seeks in the input, after it ffmpeg decodes and
// discards frames up to that time. The second is slower but does not depend on seeking in the
// file.
std::vector<std::string> frame_grab_args(const FrameGrab& g) {
  std::vector<std::string> a;
  if (g.seek == SeekMode::input) a.insert(a.end(), {"-ss", std::to_string(g.seek_time)});
  a.insert(a.end(), {"-i", side_program_path_arg(g.path)});
  if (g.seek == SeekMode::output) a.insert(a.end(), {"-ss", std::to_string(g.seek_time)});
  // A stream group can only feed a complex filter graph, so its scaled output is labelled and
  // mapped by that label. A plain stream is mapped directly and scaled with -vf.
  if (g.selector.starts_with("["))
    a.insert(a.end(), {"-filter_complex", g.selector + g.scale + "[thumb]", "-map", "[thumb]"});
  else
    a.insert(a.end(), {"-map", g.selector, "-vf", g.scale});
  a.insert(a.end(), {"-vframes", "1", "-an", "-sn", "-c:v", "mjpeg", "-f", "image2", "-threads", g.threads, "pipe:1"});
  return a;
}

Result<FrameBytes> extract_video_frame(const FrameGrab& grab, const ProgramFolder& folder) {
  platform::ChildCommand cmd{get_ffmpeg_program(folder), frame_grab_args(grab), platform::Stdio::capture,
                             platform::Stdio::capture};
  auto child = platform::ChildProcess::spawn(cmd);
  if (!child) return fail(child.error());
  auto out = child->wait_with_output(std::chrono::steady_clock::now() + std::chrono::seconds(grab.timeout_seconds));
  if (!out) {
    if (out.error().kind == platform::WaitFailure::timed_out)
      return failf("thumbnail extraction timed out after {}s", grab.timeout_seconds);
    return fail(out.error().message);
  }
  // Standard error is returned whole because probe_heif_or_mov searches it for seek failures.
  if (out->exit_code != 0) return fail(utils::utf8_lossy(out->err));
  // ffmpeg can exit with 0 without writing a frame, for instance after a seek past the last one;
  // calling that a failure lets the next attempt run.
  if (out->out.empty()) return fail("thumbnail extraction produced empty output");
  return FrameBytes(out->out.begin(), out->out.end());
}

Result<std::optional<FrameBytes>> probe_heif_or_mov(const FrameRequest& req, const ProgramFolder& folder) {
  VYX_TRY_STATUS(utils::ensure_not_online_only(req.path));
  auto probed = run_ffprobe_with_timeout(req.path, folder);
  std::optional<json::Node> probe;
  if (probed) probe = std::move(*probed);
  const bool heif = is_heif_extension(req.path);
  // Only HEIF needs the probe to choose its image. Other files go on with the first video stream
  // and an unknown container and codec.
  if (heif && !probe) return fail("Cannot probe HEIF primary image");

  std::string selector = "0:v:0";
  if (heif) {
    VYX_TRY(HeifPrimary primary, parse_heif_tile_grid(*probe));
    selector = primary.selector;
  }
  std::string format_name, video_codec;
  if (probe) {
    const json::Node* format = member(*probe, "format");
    format_name = lower_string_member(format ? member(*format, "format_name") : nullptr);
    if (const json::Node* streams = member(*probe, "streams"); streams && streams->kind == json::Node::Kind::Array)
      for (const auto& s : streams->items) {
        const json::Node* type = member(s, "codec_type");
        if (type && type->kind == json::Node::Kind::String && type->string == "video") {
          video_codec = lower_string_member(member(s, "codec_name"));
          break;
        }
      }
  }
  // A duration given by the caller takes precedence over the probed one.
  auto duration = req.known_duration;
  if (!duration && probe) duration = probe_duration(*probe);

  FrameGrab grab{SeekMode::none, frame_seek_time(duration, req.seek_percent), req.path, frame_thread_count(),
                 fit_square_filter(req.size), selector, 20};
  // ffprobe names this family with a comma-separated list that contains "mov", hence a substring
  // search.
  const bool mov = format_name.find("mov") != std::string::npos;
  // HEVC in a MOV-family file starts with the output seek; a seek time of 0 leaves seeking off.
  if (grab.seek_time != 0) grab.seek = (probe && mov && video_codec == "hevc") ? SeekMode::output : SeekMode::input;
  auto first = extract_video_frame(grab, folder);
  if (first) return std::optional<FrameBytes>(std::move(*first));
  std::string error = first.error();

  std::string lower = utils::unicode_lower(error);
  // Repeats the grab with an output seek only if an input seek was tried and the error suggests
  // seeking was at fault. A missing moov atom is excluded because ffmpeg also reports it as
  // invalid data, and no seek mode can make up for the lost index.
  if (grab.seek_time != 0 && grab.seek != SeekMode::output && lower.find("moov atom not found") == std::string::npos &&
      contains_any(lower, {"could not seek", "error while seeking", "partial file", "invalid data found when processing input",
                           "non monotonically increasing dts"}) &&
      probe && (mov || video_codec == "hevc")) {
    FrameGrab second = grab;
    second.seek = SeekMode::output;
    if (auto r = extract_video_frame(second, folder)) return std::optional<FrameBytes>(std::move(*r));
    else error = r.error();
  }
  // Copies the first grab; with seeking off, frame_grab_args ignores the seek time that is still
  // set.
  FrameGrab last = grab;
  last.seek = SeekMode::none;
  last.timeout_seconds = 15;
  if (auto r = extract_video_frame(last, folder)) return std::optional<FrameBytes>(std::move(*r));
  else error = r.error();
  if (is_rgbe_extension(req.path))
    if (auto picture = rgbe_picture(req.path, req.size)) return picture;
  std::fprintf(stderr, "FFmpeg total thumbnail failure for %s. Err: %s\n", req.path.string().c_str(), error.c_str());
  // Total failure is an empty optional, not an error, so callers must check both levels of the
  // result.
  return std::optional<FrameBytes>();
}

Result<std::optional<FrameBytes>> extract_video_thumbnail_blocking(const FrameRequest& request, const ProgramFolder& folder) {
  return probe_heif_or_mov(request, folder);
}

}  // namespace vyx::video
