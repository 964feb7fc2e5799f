// The shared bounded mutation fuzzer. libFuzzer and AFL++ cannot build our code with this
// toolchain, so every parser of outside bytes gets a target here instead: seeds, a
// deterministic mutator (bit flips, boundary values in length/offset/count fields, truncation,
// splices, dictionary and format-aware inserts), a per-input watchdog, and the seed of the
// failing input printed so that `--replay` reproduces it.
//
// A target lives in its own file under targets/, named like the target, and registers itself:
//
//   VYX_FUZZ_TARGET(xmp_parse) {
//     t.seeds = [] { return std::vector<std::string>{...}; };
//     t.run = [](std::string_view input) { ... fuzz::check(cond, "what broke"); };
//   }
//
// A target's extra link dependencies go in targets/<name>.cmake: list(APPEND fuzz_deps ...).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::fuzz {

// A small deterministic generator (splitmix64).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 when n is 0.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t s_;
};

struct Target {
  std::string name;
  std::function<std::vector<std::string>()> seeds;
  // Runs one input. It must not crash, hang or leak; invariants are checked with `check`.
  std::function<void(std::string_view)> run;
  // Tokens inserted or overwritten by the mutator (format keywords, markup pieces).
  std::vector<std::string> dictionary;
  // An optional format-aware mutation applied now and then.
  std::function<void(std::string&, Rng&)> custom;
  std::size_t max_size = 1 << 20;
  // Mutated inputs of a run without --seconds or --iterations (CTest's): a count rather than a
  // time, so that a loaded machine does the same work as a quiet one, the sanitizer build the same
  // as the optimised one, and a failure found once is found again with the same base seed. Set so
  // that a target takes a few CPU seconds under the sanitizers: about 0.1 ms an input for most
  // parsers there, far more for a target whose inputs decode pictures or allocate large buffers.
  std::int64_t inputs = 20000;
};

// Aborts the run with the message and the current input's seed.
void check(bool condition, std::string_view message);

bool register_target(void (*define)(Target&), const char* name);

}  // namespace vyx::fuzz

#define VYX_FUZZ_TARGET(ident)                                                                   \
  static void vyx_fuzz_define_##ident(::vyx::fuzz::Target& t);                                   \
  [[maybe_unused]] static const bool vyx_fuzz_registered_##ident =                               \
      ::vyx::fuzz::register_target(&vyx_fuzz_define_##ident, #ident);                            \
  static void vyx_fuzz_define_##ident([[maybe_unused]] ::vyx::fuzz::Target& t)
