// The fuzz driver: `fuzz_vyx <target> [--seconds S] [--iterations N] [--seed B] [--corpus DIR]
// [--replay B:I] [--seeds-only] [--mutations-only] [--timeout S]`. Iteration I of base seed B
// always makes the same input, so a failure is reproduced with --replay B:I. Without --seconds or
// --iterations a run makes the target's own count of inputs. --timeout is the CPU time one input
// may take.
#include "harness.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vyx::fuzz {
namespace {

std::map<std::string, void (*)(Target&)>& registry() {
  static std::map<std::string, void (*)(Target&)> r;
  return r;
}

// What a signal handler or the watchdog prints about the input being run.
std::atomic<std::uint64_t> g_base{0};
std::atomic<std::int64_t> g_iter{-1};  // -1: a seed, index in g_seed_index
std::atomic<std::int64_t> g_seed_index{0};
// When the current input started: the process's CPU time, stored before the wall time (the
// watchdog reads them the other way round, so a wall time it sees is never older than the CPU
// time beside it). 0 between inputs.
std::atomic<std::int64_t> g_started_cpu_ms{0};
std::atomic<std::int64_t> g_started_ms{0};
std::atomic<bool> g_done{false};
char g_target[64];

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The CPU time of the whole process, decoder threads included: what a looping input burns, and
// the same on a loaded machine as on a quiet one, where wall time can be many times longer.
std::int64_t cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// An input that waits instead of computing (a lock never released) uses no CPU: it is ended when
// its wall time passes this many times the limit.
constexpr std::int64_t kWallFactor = 5;

void start_input() {
  g_started_cpu_ms = cpu_ms();
  g_started_ms = now_ms();
}

void print_current(const char* why) {
  char buf[256];
  int n;
  if (g_iter.load() < 0)
    n = std::snprintf(buf, sizeof buf, "\n[fuzz] %s: target %s, seed input #%lld\n", why, g_target,
                      static_cast<long long>(g_seed_index.load()));
  else
    n = std::snprintf(buf, sizeof buf, "\n[fuzz] %s: target %s, reproduce with --replay %llu:%lld\n", why, g_target,
                      static_cast<unsigned long long>(g_base.load()), static_cast<long long>(g_iter.load()));
  if (n > 0) (void)!write(2, buf, static_cast<std::size_t>(n));
}

void on_signal(int sig) {
  print_current(strsignal(sig));
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

extern "C" void on_sanitizer_death() { print_current("sanitizer report"); }

void put_int(std::string& s, std::size_t at, std::uint64_t v, int width, bool big) {
  for (int i = 0; i < width && at + i < s.size(); ++i) {
    int shift = big ? (width - 1 - i) * 8 : i * 8;
    s[at + i] = static_cast<char>((v >> shift) & 0xFF);
  }
}

void mutate_once(std::string& s, Rng& r, const Target& t, const std::vector<std::string>& pool) {
  static constexpr std::uint64_t kBoundaries[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                                  0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, ~0ull};
  std::size_t n = s.size();
  switch (r.below(10)) {
    case 0:  // bit flip
      if (n) s[r.below(n)] ^= static_cast<char>(1u << r.below(8));
      break;
    case 1:  // random byte
      if (n) s[r.below(n)] = static_cast<char>(r.below(256));
      break;
    case 2: {  // boundary value in a 1/2/4/8-byte field, either byte order; or the input's size
      if (!n) break;
      static constexpr int kWidths[] = {1, 2, 4, 8};
      int w = kWidths[r.below(4)];
      std::uint64_t v = r.chance(20) ? n - r.below(n) : kBoundaries[r.below(std::size(kBoundaries))];
      put_int(s, r.below(n), v, w, r.chance(50));
      break;
    }
    case 3:  // truncation
      if (n) s.resize(r.below(n));
      break;
    case 4: {  // erase a range
      if (!n) break;
      std::size_t at = r.below(n), len = 1 + r.below(std::min<std::size_t>(n - at, 64));
      s.erase(at, len);
      break;
    }
    case 5: {  // duplicate a range
      if (!n) break;
      std::size_t at = r.below(n), len = 1 + r.below(std::min<std::size_t>(n - at, 256));
      std::string piece = s.substr(at, len);
      std::size_t copies = 1 + r.below(r.chance(10) ? 64 : 3);
      std::string rep;
      for (std::size_t i = 0; i < copies; ++i) rep += piece;
      s.insert(r.below(n + 1), rep);
      break;
    }
    case 6: {  // splice with another seed
      if (pool.empty()) break;
      const std::string& o = pool[r.below(pool.size())];
      if (o.empty()) break;
      std::size_t from = r.below(o.size()), len = 1 + r.below(o.size() - from);
      std::size_t at = r.below(n + 1);
      if (r.chance(50)) s = s.substr(0, at) + o.substr(from, len);
      else s.insert(at, o.substr(from, len));
      break;
    }
    case 7:
    case 8: {  // dictionary token, inserted or written over
      if (t.dictionary.empty()) break;
      const std::string& tok = t.dictionary[r.below(t.dictionary.size())];
      std::size_t at = r.below(n + 1);
      if (r.chance(50) || at + tok.size() > n) s.insert(at, tok);
      else s.replace(at, tok.size(), tok);
      break;
    }
    default:  // format-aware
      if (t.custom) t.custom(s, r);
      else if (n) s[r.below(n)] = static_cast<char>(kBoundaries[r.below(std::size(kBoundaries))]);
      break;
  }
  if (s.size() > t.max_size) s.resize(t.max_size);
}

std::string make_input(const Target& t, const std::vector<std::string>& pool, std::uint64_t base, std::int64_t iter) {
  Rng r(base * 0x100000001B3ull ^ static_cast<std::uint64_t>(iter));
  std::string s = pool.empty() ? std::string() : pool[r.below(pool.size())];
  std::size_t rounds = 1 + r.below(r.chance(20) ? 32 : 6);
  for (std::size_t i = 0; i < rounds; ++i) mutate_once(s, r, t, pool);
  return s;
}

std::vector<std::string> read_corpus(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: fuzz_vyx <target> [--seconds S] [--iterations N] [--seed B] [--corpus DIR] "
                       "[--replay B:I] [--seeds-only] [--mutations-only] [--timeout S]\ntargets:");
  for (const auto& [name, _] : registry()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

void check(bool condition, std::string_view message) {
  if (condition) return;
  std::fprintf(stderr, "\n[fuzz] check failed: %.*s\n", static_cast<int>(message.size()), message.data());
  print_current("check failed");
  std::abort();
}

bool register_target(void (*define)(Target&), const char* name) {
  registry()[name] = define;
  return true;
}

}  // namespace vyx::fuzz

extern "C" void __sanitizer_set_death_callback(void (*)()) __attribute__((weak));

int main(int argc, char** argv) {
  using namespace vyx::fuzz;
  if (argc < 2) return usage();
  auto it = registry().find(argv[1]);
  if (it == registry().end()) return usage();
  Target t;
  t.name = it->first;
  it->second(t);
  std::snprintf(g_target, sizeof g_target, "%s", t.name.c_str());

  double seconds = -1;
  std::int64_t iterations = -1;
  std::uint64_t base = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  std::string corpus;
  bool seeds_only = false, mutations_only = false;
  std::int64_t replay = -1;
  double timeout = 10;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seconds") seconds = std::atof(value().c_str());
    else if (a == "--iterations") iterations = std::atoll(value().c_str());
    else if (a == "--seed") base = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--corpus") corpus = value();
    else if (a == "--seeds-only") seeds_only = true;
    else if (a == "--mutations-only") mutations_only = true;
    else if (a == "--timeout") timeout = std::atof(value().c_str());
    else if (a == "--replay") {
      std::string v = value();
      auto colon = v.find(':');
      if (colon == std::string::npos) return usage();
      base = std::strtoull(v.substr(0, colon).c_str(), nullptr, 10);
      replay = std::atoll(v.substr(colon + 1).c_str());
    } else {
      return usage();
    }
  }

  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, on_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_sanitizer_death);

  std::vector<std::string> pool = t.seeds ? t.seeds() : std::vector<std::string>{};
  if (!corpus.empty())
    for (auto& s : read_corpus(corpus)) pool.push_back(std::move(s));
  g_base = base;

  // The watchdog ends the run when one input takes more CPU time than the timeout, or stalls.
  std::thread watchdog([timeout] {
    const auto limit_ms = static_cast<std::int64_t>(timeout * 1000);
    while (!g_done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::int64_t started = g_started_ms.load();
      if (!started) continue;
      std::int64_t started_cpu = g_started_cpu_ms.load();
      const char* why = cpu_ms() - started_cpu > limit_ms                  ? "input timed out"
                        : now_ms() - started > kWallFactor * limit_ms ? "input stalled"
                                                                        : nullptr;
      if (why) {
        print_current(why);
        std::_Exit(3);
      }
    }
  });

  if (replay >= 0) {
    g_iter = replay;
    std::string input = make_input(t, pool, base, replay);
    std::fprintf(stderr, "[fuzz] replaying %llu:%lld (%zu bytes)\n", static_cast<unsigned long long>(base),
                 static_cast<long long>(replay), input.size());
    start_input();
    t.run(input);
    g_done = true;
    watchdog.join();
    std::fprintf(stderr, "[fuzz] no failure\n");
    return 0;
  }

  if (seconds < 0 && iterations < 0) iterations = t.inputs;

  // Every seed first, as a regression test (CTest runs them as a test of their own).
  for (std::size_t i = 0; !mutations_only && i < pool.size(); ++i) {
    g_iter = -1;
    g_seed_index = static_cast<std::int64_t>(i);
    start_input();
    t.run(pool[i]);
  }
  std::int64_t done = 0;
  if (!seeds_only) {
    auto deadline = now_ms() + static_cast<std::int64_t>(seconds * 1000);
    for (std::int64_t iter = 0; iterations < 0 ? now_ms() < deadline : iter < iterations; ++iter) {
      std::string input = make_input(t, pool, base, iter);
      g_iter = iter;
      start_input();
      t.run(input);
      ++done;
    }
  }
  g_started_ms = 0;
  g_done = true;
  watchdog.join();
  std::fprintf(stderr, "[fuzz] %s: %zu seeds and %lld mutated inputs (base seed %llu), no failure\n", t.name.c_str(),
               mutations_only ? std::size_t{0} : pool.size(), static_cast<long long>(done),
               static_cast<unsigned long long>(base));
  return 0;
}
