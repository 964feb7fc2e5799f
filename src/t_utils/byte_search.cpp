#include "t_utils/byte_search.hpp"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyx::utils {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// The same test as below, thirty-two places at a time, on processors that have AVX2: `p` is
// left at the first place not tested.
__attribute__((target("avx2"))) std::size_t find_wide(const std::uint8_t* base, std::size_t n, std::string_view needle,
                                                      std::size_t& p) {
  const std::size_t m = needle.size();
  const __m256i want_first = _mm256_set1_epi8(needle[0]);
  const __m256i want_last = _mm256_set1_epi8(needle[m - 1]);
  for (; p + 31 + m <= n; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + p + m - 1));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, want_first), _mm256_cmpeq_epi8(b, want_last))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
      if (m == 2 || std::memcmp(base + at + 1, needle.data() + 1, m - 2) == 0) return at;
    }
  }
  return n;
}

bool has_wide_search() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}
#endif

}  // namespace

std::size_t find_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle, std::size_t from) {
  const std::size_t n = hay.size(), m = needle.size();
  if (m > n || from > n - m) return n;
  if (m == 0) return from;
  const auto first = static_cast<std::uint8_t>(needle[0]);
  const std::uint8_t* base = hay.data();
  std::size_t p = from;
#if defined(__x86_64__) && defined(__GNUC__)
  if (m > 1 && has_wide_search())
    if (const std::size_t at = find_wide(base, n, needle, p); at != n) return at;
#endif
#ifdef __SSE2__
  // Sixteen places at a time: a place is compared whole only where both the first and the last
  // byte of the needle stand, which in image data is about once in 64 KiB. A memchr on the first
  // byte alone stopped every 256 bytes there.
  if (m > 1) {
    const __m128i want_first = _mm_set1_epi8(static_cast<char>(first));
    const __m128i want_last = _mm_set1_epi8(needle[m - 1]);
    for (; p + 15 + m <= n; p += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + m - 1));
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = p + static_cast<std::size_t>(__builtin_ctz(mask));
        if (m == 2 || std::memcmp(base + at + 1, needle.data() + 1, m - 2) == 0) return at;
      }
    }
  }
#endif
  for (; p <= n - m;) {
    const void* hit = std::memchr(base + p, first, n - m + 1 - p);
    if (!hit) return n;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (std::memcmp(base + p + 1, needle.data() + 1, m - 1) == 0) return p;
    ++p;
  }
  return n;
}

std::size_t find_last_byte_pattern(std::span<const std::uint8_t> hay, std::string_view needle) {
  const std::size_t n = hay.size(), m = needle.size();
  if (m == 0 || m > n) return n;
  const auto first = static_cast<std::uint8_t>(needle[0]);
  const std::uint8_t* base = hay.data();
  // Candidates start below `limit`; each miss moves it down to the byte that missed.
  for (std::size_t limit = n - m + 1; limit > 0;) {
    const void* hit = ::memrchr(base, first, limit);
    if (!hit) return n;
    const std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (std::memcmp(base + p + 1, needle.data() + 1, m - 1) == 0) return p;
    limit = p;
  }
  return n;
}

}  // namespace vyx::utils
