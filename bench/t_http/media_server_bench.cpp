// The original-media server against static servers on the same 1 GiB file (in the page cache),
// in one run: busybox httpd (it answers ranges) and, for the whole-file read only, python's
// http.server (it ignores Range). Cases: (a) one whole-file GET, (b) 128 sequential 8 MiB
// ranges, (c) 2,000 random 64 KiB ranges with time to first byte, (d) 100 parallel connections
// of 4 MiB each. Printed: MB/s, requests/s and first-byte p50/p95 in ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "framework/asset_scope.hpp"
#include "t_http/media_server.hpp"
#include "testkit.hpp"
#include "../../tests/t_http/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vyx;
using Clock = std::chrono::steady_clock;

// 2^30 bytes is 1,024 blocks of 1 MiB when the file is written, and exactly 128 pieces of 8 MiB,
// so the sequential case covers it once from first to last byte.
constexpr std::uint64_t kMediaBenchFileSize = std::uint64_t{1} << 30;

// Binds a loopback socket to port 0, which makes the kernel pick an unused port, and reads the
// number back. The socket is closed before returning so that the child server can bind the number
// itself.
std::uint16_t media_bench_free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname reads the buffer size from len and writes the real size back, so it has to be set
  // beforehand.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Fetched {
  std::uint64_t bytes = 0;  // everything received, head included
  // Runs from just before the send to the first successful recv; the time to connect is left out.
  double first_byte_ms = 0;
  // True once at least one byte has come back. The status line is not parsed.
  bool ok = false;
};

// One request on its own connection, read until the server closes.
Fetched media_bench_get(std::uint16_t port, const std::string& path, const std::string& range = {}) {
  Fetched f;
  int fd = http::test::connect_loopback(port);
  if (fd < 0) return f;
  // "Connection: close" lets the loop below take the end of the stream as the end of the reply,
  // without parsing Content-Length.
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!range.empty()) req += "Range: bytes=" + range + "\r\n";
  req += "\r\n";
  auto start = Clock::now();
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // could end the whole benchmark process.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return f;
  }
  // One 1 MiB buffer per thread: the parallel case calls this from 100 threads at once, while
  // sequential calls on one thread reuse the same memory.
  static thread_local std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // 0 means the server closed the connection, a negative value an error; both end the read, and
    // what came before still counts.
    if (n <= 0) break;
    if (f.bytes == 0) f.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.bytes += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  f.ok = f.bytes > 0;
  return f;
}

// A static server as a child process, stopped (by its own pid) when this goes.
struct MediaBenchChild {
  // Stays -1 when the spawn fails; the benchmarks check for a positive pid before using the
  // server.
  pid_t pid = -1;
  std::uint16_t port = 0;
  // Spawns argv[0] from the PATH, then polls the port until it accepts a connection, so that a
  // server's start-up does not fall into a timing. The wait is at most 100 tries with 50 ms
  // pauses, about 5 seconds. The pointers in args refer to the strings of argv, which live until
  // the constructor ends.
  MediaBenchChild(std::vector<std::string> argv, std::uint16_t p) : port(p) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child go to /dev/null, so its request log does not mix with the
    // benchmark's table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 100 && pid > 0; ++i) {
      int fd = http::test::connect_loopback(port);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~MediaBenchChild() {
    // The guard matters: kill with pid -1 would signal every process the user may signal. The
    // waitpid after it reaps the child, so no zombie is left.
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Members are destroyed in reverse order, so the child servers stop first, then our server is
// released, and the directory they serve goes last.
struct MediaBenchSetup {
  testkit::TempDir dir;
  fs::path file;
  std::shared_ptr<http::MediaServer> ours;
  std::string our_path;
  std::unique_ptr<MediaBenchChild> busybox, python;

  MediaBenchSetup() {
    file = dir.path() / "big.bin";
    {
      std::ofstream out(file, std::ios::binary);
      // One random block, written over and over; the fixed seed gives the same file content on
      // every run.
      std::vector<char> block(1 << 20);
      std::mt19937 rng(5);
      for (auto& b : block) b = static_cast<char>(rng());
      for (std::uint64_t i = 0; i < kMediaBenchFileSize / block.size(); ++i) out.write(block.data(), block.size());
    }
    auto scope = std::make_shared<framework::AssetScope>();
    (void)scope->allow_directory(dir.path());
    http::MediaServerOptions o;
    // The lambda holds its own shared_ptr, so the scope outlives this constructor for as long as
    // the server keeps the callback.
    o.scope = [scope] { return std::shared_ptr<const framework::AssetScope>(scope); };
    auto started = http::MediaServer::start(o);
    if (started) ours = *started;
    our_path = ours ? ours->prefix() + http::encode_media_path(file.string()) : std::string();
    // Without busybox the pointer stays null, and its benchmarks are skipped instead of failing
    // the run.
    if (std::system("command -v busybox > /dev/null") == 0) {
      auto port = media_bench_free_port();
      busybox = std::make_unique<MediaBenchChild>(
          std::vector<std::string>{"busybox", "httpd", "-f", "-p", "127.0.0.1:" + std::to_string(port), "-h", dir.path().string()},
          port);
    }
    auto port = media_bench_free_port();
    python = std::make_unique<MediaBenchChild>(
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                                 dir.path().string()},
        port);
    media_bench_get(ours ? ours->port() : 0, our_path);  // into the page cache
  }
};

MediaBenchSetup& media_bench() {
  // Built on the first call, which media_bench_target makes before the timed loop, so writing the
  // file and starting the servers is not measured.
  static MediaBenchSetup s;
  return s;
}

// Which server a benchmark argument names: 0 ours, 1 busybox, 2 python.
bool media_bench_target(benchmark::State& state, std::uint16_t& port, std::string& path) {
  auto& s = media_bench();
  switch (state.range(0)) {
    case 0:
      // The comma expression calls SkipWithError, which returns nothing, and then yields false for
      // the caller to stop on.
      if (!s.ours) return state.SkipWithError("media server did not start"), false;
      port = s.ours->port();
      path = s.our_path;
      state.SetLabel("media server");
      return true;
    case 1:
      if (!s.busybox || s.busybox->pid <= 0) return state.SkipWithError("busybox not installed"), false;
      port = s.busybox->port;
      path = "/big.bin";
      state.SetLabel("busybox httpd");
      return true;
    default:
      if (!s.python || s.python->pid <= 0) return state.SkipWithError("python3 not available"), false;
      port = s.python->port;
      path = "/big.bin";
      state.SetLabel("python http.server");
      return true;
  }
}

// Takes the vector by value, so sorting leaves the caller's samples in order. With 2,000 samples
// and p = 0.5 the index is 1,000; the min keeps p = 1 inside the vector.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

void BM_MediaWholeFile(benchmark::State& state) {
  std::uint16_t port;
  std::string path;
  if (!media_bench_target(state, port, path)) return;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto f = media_bench_get(port, path);
    if (!f.ok) return state.SkipWithError("no answer");
    bytes += f.bytes;
  }
  // kIsRate divides the total by the elapsed time, which is wall time here because of UseRealTime.
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MediaWholeFile)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MediaSequentialRanges(benchmark::State& state) {
  std::uint16_t port;
  std::string path;
  if (!media_bench_target(state, port, path)) return;
  constexpr std::uint64_t piece = 8u << 20;
  std::uint64_t bytes = 0;
  std::vector<double> first;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < 128; ++i) {
      // Both ends of a byte range are inclusive, hence the -1: piece 0 is 0-8388607, and piece 127
      // ends at 1073741823, the file's last byte.
      auto f = media_bench_get(port, path, std::to_string(i * piece) + "-" + std::to_string((i + 1) * piece - 1));
      if (!f.ok) return state.SkipWithError("no answer");
      bytes += f.bytes;
      first.push_back(f.first_byte_ms);
    }
  }
  state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["ttfb_p50_ms"] = percentile(first, 0.5);
}
BENCHMARK(BM_MediaSequentialRanges)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MediaRandomRanges(benchmark::State& state) {
  std::uint16_t port;
  std::string path;
  if (!media_bench_target(state, port, path)) return;
  // Seeded anew for each server, so all of them get the same sequence of offsets.
  std::mt19937_64 rng(11);
  std::vector<double> first;
  std::uint64_t requests = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2000; ++i) {
      // The largest offset is the file size minus 65,537, so a full 64 KiB range always fits
      // inside the file.
      std::uint64_t at = rng() % (kMediaBenchFileSize - 65536);
      auto f = media_bench_get(port, path, std::to_string(at) + "-" + std::to_string(at + 65535));
      if (!f.ok) return state.SkipWithError("no answer");
      first.push_back(f.first_byte_ms);
      ++requests;
    }
  }
  state.counters["requests/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
  state.counters["ttfb_p50_ms"] = percentile(first, 0.5);
  state.counters["ttfb_p95_ms"] = percentile(first, 0.95);
}
BENCHMARK(BM_MediaRandomRanges)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MediaParallelConnections(benchmark::State& state) {
  std::uint16_t port;
  std::string path;
  if (!media_bench_target(state, port, path)) return;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < 100; ++c) {
      // c is captured by value because the loop changes it while the threads run. Each client
      // reads its own 4 MiB piece, together the first 400 MiB of the file.
      clients.emplace_back([&, c] {
        std::uint64_t at = std::uint64_t(c) * (4u << 20);
        auto f = media_bench_get(port, path, std::to_string(at) + "-" + std::to_string(at + (4u << 20) - 1));
        if (!f.ok) ++failed;
        bytes += f.bytes;
      });
    }
    for (auto& t : clients) t.join();
  }
  // The threads only count failures; the state is touched here, after every join, by the
  // benchmark's own thread.
  if (failed) state.SkipWithError("some connections got no answer");
  state.counters["MB/s"] = benchmark::Counter(double(bytes.load()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MediaParallelConnections)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
