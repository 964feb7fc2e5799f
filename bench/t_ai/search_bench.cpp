// Image search over generated libraries of 100,000 and 1,000,000 files with 512-value
// embeddings, beside numpy over the same vectors: our search core (comparison, threshold,
// stable sort; ids out) through the warm copy and through the streamed statement, medians of 20
// warm runs each, numpy at the same thread count (one); the cold first search, one right after an
// embedding changed, the copy's memory, and at 100,000 the whole answer with its records.
//
// Goals: warm core at most 1.5 x numpy's time at both sizes; the whole answer under 100 ms at
// 100,000. VYX_BENCH_SEARCH_SIZES ("100000,1000000" by default) chooses the sizes. Then
// embed_file's throughput from stored 512-pixel thumbnails with the 512-value stand-in.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "../t_sqlite_query/library_generator.hpp"
#include "t_ai/embeddings/blob.hpp"
#include "t_ai/embeddings/embed_file.hpp"
#include "t_ai/encoders/onnx_session.hpp"
#include "t_ai/encoders/vision_encoder.hpp"
#include "t_ai/load_models.hpp"
#include "t_ai/search/compare.hpp"
#include "t_ai/search/eligible_rows.hpp"
#include "t_ai/search/search_copy.hpp"
#include "t_ai/search/search_similar.hpp"
#include "t_config/config_store.hpp"
#include "t_sqlite/db_paths.hpp"
#include "t_sqlite/pool.hpp"
#include "t_sqlite/sqlite.hpp"
#include "t_sqlite/thumbnail_rows.hpp"

namespace fs = std::filesystem;
using namespace vyx;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kDimension = 512;
constexpr int kRuns = 20;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

template <class F>
double median_ms(int runs, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Steady::now();
    run();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
}


// numpy over the copy's rows of the right length, scaled to length 1, and the query scaled so.
std::string run_numpy(const ai::EligibleRows& rows, std::span<const float> query, float threshold) {
  const fs::path dir = fs::temp_directory_path() / "vyx-bench-numpy";
  fs::create_directories(dir);
  std::ofstream matrix(dir / "matrix.f32", std::ios::binary);
  std::size_t n = 0;
  std::vector<float> v(kDimension);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto blob = rows.blob(i);
    if (blob.size() != kDimension * 4) continue;
    v = ai::embedding_from_blob(blob);
    const float norm = std::sqrt(rows.norms_sq[i]);
    if (norm == 0) continue;
    for (float& x : v) x /= norm;
    matrix.write(reinterpret_cast<const char*>(v.data()), kDimension * 4);
    ++n;
  }
  matrix.close();
  double qq = 0;
  for (float x : query) qq += double(x) * x;
  std::vector<float> q(query.begin(), query.end());
  for (float& x : q) x = static_cast<float>(x / std::sqrt(qq));
  std::ofstream(dir / "query.f32", std::ios::binary).write(reinterpret_cast<const char*>(q.data()), q.size() * 4);
  const std::string cmd = fmt::format(
      "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '{}/numpy_search.py' "
      "'{}' '{}' {} {} {} {}",
      VYX_BENCH_SOURCE_DIR, (dir / "matrix.f32").string(), (dir / "query.f32").string(), n, kDimension, threshold, kRuns);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  fs::remove_all(dir);
  return out;
}

double numpy_median(const std::string& out) {
  const auto at = out.find("numpy_median_ms ");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 16);
}

void bench_size(std::int64_t files, const ai::AiContext& ai) {
  auto lib = bench::open_generated_library_with_embeddings(files, kDimension);
  if (!lib) {
    fmt::print("{} files: {}\n", files, lib.error().text());
    return;
  }
  ai::SearchCopy copy;
  // The query: the vector of one stored file; the threshold keeps about 1,000 hits.
  std::vector<float> query;
  {
    auto c = db::open_pooled_connection();
    auto blob = sqlite::query_value<sqlite::Blob>(**c, "SELECT embeds FROM afiles WHERE embeds IS NOT NULL LIMIT 1 OFFSET 1000");
    query = ai::embedding_from_blob(*blob);
  }
  auto start = Steady::now();
  auto all = ai::search_hits(&copy, query, 0.0f, 0);
  const double cold = ms_since(start);
  if (!all) {
    fmt::print("{} files: {}\n", files, all.error().text());
    return;
  }
  const float threshold = all->size() > 1000 ? (*all)[1000].score : 0.0f;
  std::size_t kept = 0;
  const double copy_ms = median_ms(kRuns, [&] { kept = ai::search_hits(&copy, query, threshold, 0)->size(); });
  // A streamed run over a million rows takes tens of seconds: three runs there.
  const int stream_runs = files > 200000 ? 3 : kRuns;
  const double stream_ms = median_ms(stream_runs, [&] { (void)ai::search_hits(nullptr, query, threshold, 0); });
  // One embedding written by another connection: the next search reads the rows again.
  {
    auto c = sqlite::Connection::open(lib->db_path, db::kOpenFlags);
    (void)sqlite::execute(*c, "UPDATE afiles SET embeds = embeds WHERE id = (SELECT id FROM afiles WHERE embeds IS NOT NULL LIMIT 1)");
  }
  start = Steady::now();
  (void)ai::search_hits(&copy, query, threshold, 0);
  const double after_write = ms_since(start);

  auto rows = copy.rows(lib->db_path, ai::eligible_rows_sql(0));
  const std::string numpy_out = run_numpy(**rows, query, threshold);
  const double numpy_ms = numpy_median(numpy_out);

  fmt::print("{} files ({} eligible rows, {} kept):\n", files, (*rows)->size(), kept);
  fmt::print("  cold first search (copy read)        {:9.1f} ms\n", cold);
  fmt::print("  warm core through the copy (median)  {:9.2f} ms\n", copy_ms);
  fmt::print("  warm core streaming (median of {:2})   {:9.2f} ms\n", stream_runs, stream_ms);
  const std::string numpy_first = numpy_out.substr(0, numpy_out.find('\n'));
  fmt::print("  numpy, 1 thread (median)             {:9.2f} ms   {}\n", numpy_ms, numpy_first.empty() ? "numpy did not run" : numpy_first);
  fmt::print("  copy / numpy                         {:9.2f} x   (goal <= 1.5)\n", numpy_ms > 0 ? copy_ms / numpy_ms : -1);
  fmt::print("  first search after an embedding write {:8.1f} ms\n", after_write);
  fmt::print("  copy memory                          {:9.1f} MiB\n", copy.memory_bytes() / 1048576.0);

  if (files == 100000) {
    const std::string library = config::load_current_library_id().value_or("");
    ai::SearchRequest request{"", std::nullopt, threshold, 0};
    {
      auto c = db::open_pooled_connection();
      request.file_id = *sqlite::query_value<std::int64_t>(**c, "SELECT id FROM afiles WHERE embeds IS NOT NULL LIMIT 1 OFFSET 1000");
    }
    std::size_t records = 0;
    const double whole = median_ms(kRuns, [&] {
      ai::SearchContext ctx{ai, &copy};
      auto found = ai::search_similar_blocking(ctx, request, library);
      records = found ? found->size() : 0;
    });
    fmt::print("  whole search_similar_images answer   {:9.2f} ms   ({} records; goal < 100 ms)\n", whole, records);
  }
}

// embed_file from stored 512-pixel thumbnails with the 512-value vision stand-in: images per
// second over the image files of a generated library of 1,000 files, each given the same
// thumbnail bytes (a noisy 512 x 384 JPEG).
void bench_embedding_throughput(ai::ort::Environment& onnx, const fs::path& stand_ins) {
  auto lib = bench::open_generated_library(1000);
  if (!lib) return (void)fmt::print("embedding throughput: {}\n", lib.error().text());
  const fs::path jpeg = stand_ins / "thumb.jpg";
  if (std::system(fmt::format("convert -size 512x384 xc:orange -attenuate 0.5 +noise Gaussian '{}'", jpeg.string()).c_str()) != 0)
    return (void)fmt::print("embedding throughput: ImageMagick failed\n");
  std::ifstream in(jpeg, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int64_t> ids;
  {
    auto c = db::open_pooled_connection();
    (void)c->connection().exec("UPDATE afiles SET embeds = NULL");
    auto st = c->connection().prepare("SELECT id FROM afiles WHERE file_type = 1");
    while (*st->step()) ids.push_back(*st->row().get<std::int64_t>(0));
  }
  for (std::int64_t id : ids) {
    db::AThumb row;
    row.file_id = id;
    row.thumb_data = bytes;
    row.thumb_size = 512;
    (void)db::store_thumbnail_row(row);
  }
  // The 512-value vision stand-in with the text pair taken unproved (its vectors are shorter).
  ai::AiState state;
  startup::StartupState startup;
  if (auto text = ai::load_text_model({onnx, state, startup}, ai::ImageSearchModelVariant::Default); !text)
    return (void)fmt::print("embedding throughput: {}\n", text.error().text());
  auto vision = ai::create_onnx_session(onnx, stand_ins / "out/vision/dim512.onnx", "vision");
  if (!vision) return (void)fmt::print("embedding throughput: {}\n", vision.error().message);
  state.vision = std::make_shared<ai::VisionModel>(ai::VisionModel{std::move(*vision)});
  std::size_t made = 0;
  const auto start = Steady::now();
  for (std::int64_t id : ids)
    if (auto r = ai::embed_file(state, id); r && *r == ai::kEmbeddingSaved) ++made;
  const double seconds = ms_since(start) / 1000;
  fmt::print("embed_file from 512-pixel thumbnails: {} images in {:.2f} s, {:.1f} images/s\n", made, seconds,
             seconds > 0 ? made / seconds : 0);
}

}  // namespace

int main() {
  // The whole answer loads the models first: the 8-value stand-ins serve (the example's stored
  // vector is the query).
  const fs::path work = fs::temp_directory_path() / "vyx-bench-search-models";
  fs::create_directories(work);
  const std::string script = VYX_AI_MODELS_SCRIPT;
  if (std::system(fmt::format("/usr/bin/python3 '{}' '{}' > /dev/null", script, (work / "out").string()).c_str()) != 0) {
    fmt::print("make_ai_models.py failed\n");
    return 1;
  }
  fs::create_directories(work / "models");
  fs::copy_file(work / "out/models/vision_model.onnx", work / "models/vision_model.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(work / "out/text/masked.onnx", work / "models/text_model.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(work / "out/tokenizers/clip.json", work / "models/tokenizer.json", fs::copy_options::overwrite_existing);
  setenv("VYX_MODELS_DIR", (work / "models").c_str(), 1);
  ai::ort::Environment onnx({VYX_ONNXRUNTIME_BENCH_LIBRARY});
  ai::AiState state;
  startup::StartupState startup;
  ai::AiContext ai{onnx, state, startup};
  if (auto loaded = ai::load_ai_models(ai, false, 0); !loaded) fmt::print("models: {}\n", loaded.error().text());

  const char* sizes = std::getenv("VYX_BENCH_SEARCH_SIZES");
  std::stringstream list(sizes && *sizes ? sizes : "100000,1000000");
  for (std::string size; std::getline(list, size, ',');) bench_size(std::stoll(size), ai);
  bench_embedding_throughput(onnx, work);
  fs::remove_all(work);
  return 0;
}
