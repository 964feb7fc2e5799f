// Person portraits and face detection, timed.
//
// render_face_crop on 24 MP JPEG originals (6000 x 4000, orientation 1 and 6) of a library, each
// portrait made afresh, beside `vips crop`, `resize` (lanczos3) and `jpegsave` Q=75 of the same
// region; and detect_and_embed_faces on a 512 x 384 thumbnail with the stand-in models, split
// into the detector's input preparation and the rest (inference, decoding, filters, embedding);
// then the face job's image pass over 200 photos with 512 x 384 thumbnails of one face each:
// the images per second from its first progress event to its "clustering" one.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "face_library.hpp"
#include "t_face/detect.hpp"
#include "t_face/face_crop.hpp"
#include "t_face/face_index_job.hpp"
#include "t_image/encode.hpp"
#include "testkit.hpp"

namespace {

using namespace vyx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

image::Image pattern(std::uint32_t w, std::uint32_t h) {
  image::Image p(image::Layout::rgb8, w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.row(y) + 3 * x;
      px[0] = std::uint8_t(x * 7 + y), px[1] = std::uint8_t(y * 5), px[2] = std::uint8_t((x ^ y) * 3);
    }
  return p;
}

int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
  constexpr int kRounds = 5;
  faces::test::FaceLibrary lib;
  testkit::TempDir dir;
  const auto folder = lib.folder(lib.album(dir.path().string()), dir.path().string());
  {
    auto jpeg = image::encode_jpeg_baseline(pattern(6000, 4000), 90);
    if (!jpeg) return 1;
    for (const char* name : {"o1.jpg", "o6.jpg"})
      std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    run(fmt::format("exiftool -q -overwrite_original -Orientation=6 -n '{}'", (dir.path() / "o6.jpg").string()));
  }
  // A face box of 1000 x 1000 in the stored frame: a 1400 x 1400 crop reduced to 200 x 200.
  const std::string box = R"({"confidence":0.9,"height":1000,"width":1000,"x":2000,"y":1500})";
  for (auto [name, orientation, w, h] : {std::tuple{"o1.jpg", 1, 6000, 4000}, std::tuple{"o6.jpg", 6, 4000, 6000}}) {
    const auto id = lib.image(folder, name);
    lib.exec(fmt::format("UPDATE afiles SET width = {}, height = {}, e_orientation = {} WHERE id = {}", w, h, orientation, id));
    const auto person = lib.person(name);
    lib.exec(fmt::format("INSERT INTO faces (file_id, bbox, person_id, created_at) VALUES ({}, '{}', {}, 1)", id, box, person));
    auto started = Clock::now();
    std::size_t bytes = 0;
    for (int i = 0; i < kRounds; ++i) {
      auto r = face::render_face_crop(lib.raw(), person, std::nullopt);
      if (r && *r) bytes = (*r)->size();
    }
    const double ours = seconds_since(started) / kRounds;
    const fs::path src = dir.path() / name, v1 = dir.path() / "crop.v", v2 = dir.path() / "small.v", out = dir.path() / "out.jpg";
    started = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      // The same region of the stored frame (libvips does not turn it upright unless asked).
      run(fmt::format("vips crop '{}' '{}' 1800 1300 1400 1400 && vips resize '{}' '{}' {} --kernel lanczos3 && "
                      "vips jpegsave '{}' '{}' --Q 75",
                      src.string(), v1.string(), v1.string(), v2.string(), 200.0 / 1400.0, v2.string(), out.string()));
    }
    const double vips = seconds_since(started) / kRounds;
    fmt::print("portrait from a 24 MP original, orientation {}: ours {:.1f} ms ({} bytes), vips crop+resize+jpegsave {:.1f} ms ({:.2f}x)\n",
               orientation, ours * 1000, bytes, vips * 1000, ours / vips);
  }

  // Detection on a 512 x 384 thumbnail with one painted face.
  const fs::path models = dir.path() / "models";
  if (run(fmt::format("/usr/bin/python3 '{}' '{}' > /dev/null", VYX_FACE_MODELS_SCRIPT, models.string())) != 0) return 1;
  ai::ort::Environment onnx({VYX_ONNXRUNTIME_BENCH_LIBRARY});
  face::FaceState state;
  if (auto s = face::load_face_models_from(onnx, state, models / "models"); !s) {
    fmt::print("models: {}\n", s.error());
    return 1;
  }
  image::Image thumb(image::Layout::rgb8, 512, 384);
  for (std::uint32_t y = 24; y < 56; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) thumb.row(y)[3 * x + 1] = std::uint8_t((x * 37 + y * 91) % 251);
  for (std::uint32_t y = 40; y < 48; ++y)
    for (std::uint32_t x = 48; x < 56; ++x) thumb.row(y)[3 * x] = 220;
  (void)face::detect_and_embed_faces(state, thumb);  // warm
  constexpr int kDetections = 50;
  auto started = Clock::now();
  for (int i = 0; i < kDetections; ++i) (void)face::detector_input(thumb, face::detector_geometry(512, 384));
  const double prep = seconds_since(started) / kDetections;
  started = Clock::now();
  std::size_t found = 0;
  for (int i = 0; i < kDetections; ++i)
    if (auto r = face::detect_and_embed_faces(state, thumb)) found = r->faces.size();
  const double whole = seconds_since(started) / kDetections;
  fmt::print("detect_and_embed_faces on a 512 x 384 thumbnail ({} face): {:.2f} ms, of which preparation {:.2f} ms and "
             "inference, decoding and embedding {:.2f} ms\n",
             found, whole * 1000, prep * 1000, (whole - prep) * 1000);

  // The image pass: each photo a stored thumbnail (and its original beside it).
  constexpr int kImages = 200;
  auto thumb_jpeg = image::encode_jpeg_baseline(thumb, 90);
  if (!thumb_jpeg) return 1;
  lib.exec("BEGIN");
  for (int i = 0; i < kImages; ++i) {
    const std::string name = fmt::format("p{}.jpg", i);
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(thumb_jpeg->data()), thumb_jpeg->size());
    const auto id = lib.image(folder, name, 0);
    lib.exec(fmt::format("UPDATE afiles SET width = 512, height = 384 WHERE id = {}", id));
    if (!sqlite::execute(lib.raw(), "INSERT INTO athumbs (file_id, error_code, thumb_data) VALUES (?1, 0, ?2)", id,
                         sqlite::Value{*thumb_jpeg}))
      return 1;
  }
  lib.exec("COMMIT");
  face::FaceIndexStates states{std::make_shared<face::FaceState>(), std::make_shared<cmds::FaceIndexCancellation>(),
                               std::make_shared<cmds::FaceIndexingStatus>(), std::make_shared<cmds::FaceIndexProgressState>()};
  face::FaceIndexEnv env;
  env.onnx = std::shared_ptr<ai::ort::Environment>(&onnx, [](auto*) {});
  std::mutex mutex;
  Clock::time_point first{}, clustering{};
  env.emit = [&](std::string_view event, std::string payload) {
    if (event != "face_index_progress") return;
    std::lock_guard lock(mutex);
    if (first == Clock::time_point{}) first = Clock::now();
    if (payload.find("clustering") != std::string::npos && clustering == Clock::time_point{}) clustering = Clock::now();
  };
  env.load_models = [&](ai::ort::Environment& o, face::FaceState& s) { return face::load_face_models_from(o, s, models / "models"); };
  env.random = std::make_shared<std::mt19937_64>(5);
  states.status->running = true;
  const auto job = Clock::now();
  face::run_face_index_job(0.42f, states, env);
  const double total = seconds_since(job);
  const double pass = std::chrono::duration<double>(clustering - first).count();
  auto stored = sqlite::query_value<std::int64_t>(lib.raw(), "SELECT COUNT(*) FROM faces");
  fmt::print("face job's image pass over {} photos with 512 x 384 thumbnails: {:.2f} s, {:.1f} images/s ({} faces "
             "stored; the whole job with clustering and portraits {:.2f} s)\n",
             kImages, pass, kImages / pass, stored ? *stored : -1, total);
}
