// The multilingual model's download job over a 512 MiB file from the loopback release server
// (download, verification by SHA-256, the events), beside `curl -o` of the same address followed
// by `sha256sum`, in one run. The job's throughput should reach 0.8 of the two tools' combined
// one. The file is random bytes: the job ends at the proof that the model loads, after all of
// the work measured here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "release_server.hpp"
#include "t_ai/download/model_download.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void write_random(const fs::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(7);
  std::string block(1 << 20, '\0');
  for (std::size_t done = 0; done < bytes; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      auto v = rng();
      std::memcpy(block.data() + i, &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main() {
  constexpr std::size_t kBytes = 512ull << 20;
  vyx::testkit::TempDir tmp;
  const fs::path release = tmp / "release";
  fs::create_directories(release);
  write_random(release / "text_model.onnx", kBytes);
  vyx::testkit::write_file(release / "tokenizer.json", "{}");
  auto model_sum = vyx::ai::sha256_file(release / "text_model.onnx");
  auto tok_sum = vyx::ai::sha256_file(release / "tokenizer.json");
  if (!model_sum || !tok_sum) return 1;
  vyx::testkit::write_file(release / "sha256sums.txt",
                           *model_sum + "  text_model.onnx\n" + *tok_sum + "  tokenizer.json\n");
  vyx::testkit::ReleaseServer server(release);
  if (server.port() == 0) return 1;

  vyx::ai::DownloadSettings s;
  s.metadata_url = server.metadata_url();
  s.download_base = server.download_base();
  s.pinned_model = vyx::ai::PinnedFile{*model_sum, kBytes};
  s.pinned_tokenizer = vyx::ai::PinnedFile{*tok_sum, 2};
  s.model_dir = tmp / "models" / "multilingual";
  auto downloads = std::make_shared<vyx::ai::ModelDownloads>(s);
  std::size_t events = 0;
  vyx::ai::DownloadJob job{downloads, nullptr, nullptr, [&](const vyx::ai::DownloadProgress&) { ++events; }};
  auto t0 = Clock::now();
  auto done = vyx::ai::download_multilingual_model(job);
  const double job_s = seconds_since(t0);
  const std::string expected_end = "Downloaded tokenizer is invalid: ";
  if (done || !done.error().text().starts_with(expected_end)) {
    std::printf("the job ended unexpectedly: %s\n", done ? "success" : done.error().text().c_str());
    return 1;
  }

  const std::string url = server.download_base() + "text_model.onnx";
  const std::string out = (tmp / "curl.bin").string();
  t0 = Clock::now();
  if (std::system(("curl -s -o " + out + " " + url).c_str()) != 0) return 1;
  const double curl_s = seconds_since(t0);
  t0 = Clock::now();
  if (std::system(("sha256sum " + out + " > /dev/null").c_str()) != 0) return 1;
  const double sha_s = seconds_since(t0);

  const double mib = static_cast<double>(kBytes) / (1 << 20);
  const double job_rate = mib / job_s, tools_rate = mib / (curl_s + sha_s);
  std::printf("download job: %.0f MiB in %.2f s (%.0f MiB/s), %zu events\n", mib, job_s, job_rate, events);
  std::printf("curl -o + sha256sum: %.2f s + %.2f s (%.0f MiB/s)\n", curl_s, sha_s, tools_rate);
  std::printf("ratio %.2f (goal >= 0.80)\n", job_rate / tools_rate);
  return 0;
}
