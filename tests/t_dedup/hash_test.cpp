// Content hashes against the reference tool (b3sum), at the sizes where a 64 KiB read or a
// 1 KiB BLAKE3 chunk ends, and through a whole scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "dedup_library.hpp"
#include "t_dedup/file_hash.hpp"

namespace vyx::dedup {
namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::string s(n + 8, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, 8);
  }
  s.resize(n);
  return s;
}

// b3sum's digests of the paths, in order.
std::vector<std::string> b3sum(const std::vector<fs::path>& paths) {
  std::string cmd = "b3sum --no-names --num-threads 1";
  for (const auto& p : paths) cmd += " '" + p.string() + "'";
  std::vector<std::string> out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.push_back(s);
  }
  ::pclose(pipe);
  return out;
}

std::vector<std::size_t> boundary_sizes() {
  std::vector<std::size_t> sizes{1, 2, 40u << 20};
  for (std::size_t unit : {std::size_t{1024}, std::size_t{65536}, std::size_t{1} << 20})
    for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
      for (int d : {-1, 0, 1}) sizes.push_back(unit * k + d);
  return sizes;
}

TEST(ContentHash, MatchesTheReferenceAtEveryBoundaryAndThroughTheScan) {
  if (std::system("b3sum --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
  test::DedupLibrary lib;
  std::vector<fs::path> paths;
  std::vector<std::int64_t> ids;
  std::uint32_t seed = 1;
  for (std::size_t size : boundary_sizes()) {
    // Two files of each size, so that every one is a candidate: a copy pair and a stranger.
    const std::string content = random_bytes(size, seed++);
    for (int copy = 0; copy < 3; ++copy) {
      const std::string name = "f" + std::to_string(size) + "_" + std::to_string(copy);
      ids.push_back(lib.file(name, copy < 2 ? content : random_bytes(size, seed++)));
      paths.push_back(lib.path_of(ids.back()));
    }
  }
  const auto expected = b3sum(paths);
  ASSERT_EQ(expected.size(), paths.size());

  std::vector<std::uint8_t> buffer;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto got = hash_file_content(paths[i], buffer);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected[i]) << paths[i];
  }
  EXPECT_EQ(buffer.size(), kHashReadSize);

  auto status = lib.scan();
  EXPECT_EQ(status.state, "finished");
  EXPECT_EQ(status.total, ids.size());
  auto stored = lib.hashes();
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(stored[ids[i]], expected[i]) << paths[i];
  // One group per size: the two copies.
  EXPECT_EQ(status.groups, boundary_sizes().size());
}

}  // namespace
}  // namespace vyx::dedup
