// Score keys and their sort. A column of scores is sorted as 64-bit items: the score's order key
// in the high bits, the position below. Radix passes order the items by their top 34 bits (a
// position needs at most 30); the caller settles the rest.
#ifndef VELNO_RADIX_SORT_H_
#define VELNO_RADIX_SORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace velno {

constexpr int kPositionBits = 30;
constexpr int kRadixBits = 9;
constexpr int kPasses = (64 - kPositionBits + kRadixBits - 1) / kRadixBits;
static_assert(kPasses == 4, "four radix passes cover the 34-bit prefix");
constexpr uint32_t kDigits = uint32_t{1} << kRadixBits;
// The digit counts of every pass, then the kDigits + 1 part boundaries of the top pass.
constexpr uint32_t kHistogramSize = (kPasses + 1) * kDigits + 1;
// Parts of a long column this short are finished by std::sort rather than by LSD passes.
constexpr uint32_t kPartSortMax = 256;

// The 34-bit prefixes of the keys of -Inf and +Inf, which no finite score shares.
constexpr uint64_t kNegativeInfinityPrefix = 0x000FFFFFFFFFFFFFull >> kPositionBits;
constexpr uint64_t kPositiveInfinityPrefix = 0xFFF0000000000000ull >> kPositionBits;

// Orders doubles as unsigned integers: -0.0 and 0.0 get the same key, -Inf the smallest and +Inf
// the largest. NaN never gets here.
inline uint64_t order_key(double v) {
  if (v == 0) v = 0.0;
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) != 0 ? ~u : (u | (uint64_t{1} << 63));
}

inline uint32_t digit(uint64_t item, int pass) {
  return static_cast<uint32_t>(item >> (kPositionBits + pass * kRadixBits)) & (kDigits - 1);
}

// Counts the digits of passes 0..passes-1 of items[0..n) into histogram[pass * kDigits + d].
inline void count_digits(const uint64_t* items, uint32_t n, int passes, uint32_t* histogram) {
  std::fill(histogram, histogram + passes * kDigits, 0u);
  for (uint32_t i = 0; i < n; ++i) {
    for (int pass = 0; pass < passes; ++pass) ++histogram[pass * kDigits + digit(items[i], pass)];
  }
}

// Moves items[0..n) to out in order of the pass's digit; `offset` holds the digit counts and is
// turned into end offsets.
inline void scatter(const uint64_t* items, uint32_t n, int pass, uint32_t* offset, uint64_t* out) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d < kDigits; ++d) {
    const uint32_t c = offset[d];
    offset[d] = sum;
    sum += c;
  }
  for (uint32_t i = 0; i < n; ++i) out[offset[digit(items[i], pass)]++] = items[i];
}

// Sorts items[0..n) by their prefix, with spare room for n items and kHistogramSize counters.
// Columns up to `std_sort_max` go to std::sort. Longer ones are split by the highest digit that
// varies (the digits above it are all equal), and each part, small enough to stay in cache, is
// finished by LSD passes over the lower digits, or by std::sort when short.
inline void sort_by_prefix(uint64_t* items, uint64_t* spare, uint32_t* histogram, uint32_t n,
                           uint32_t std_sort_max) {
  if (n <= std_sort_max) {
    std::sort(items, items + n);
    return;
  }
  uint64_t varies = 0;
  for (uint32_t i = 0; i < n; ++i) varies |= items[i] ^ items[0];
  varies >>= kPositionBits;
  if (varies == 0) return;  // one prefix throughout
  int top = 0;
  while (top + 1 < kPasses && (varies >> ((top + 1) * kRadixBits)) != 0) ++top;
  uint32_t* starts = histogram + kPasses * kDigits;
  uint32_t* top_counts = histogram + top * kDigits;
  std::fill(top_counts, top_counts + kDigits, 0u);
  for (uint32_t i = 0; i < n; ++i) ++top_counts[digit(items[i], top)];
  starts[0] = 0;
  for (uint32_t d = 0; d < kDigits; ++d) starts[d + 1] = starts[d] + top_counts[d];
  scatter(items, n, top, top_counts, spare);
  for (uint32_t d = 0; d < kDigits; ++d) {
    uint64_t* part = spare + starts[d];
    uint64_t* home = items + starts[d];
    const uint32_t size = starts[d + 1] - starts[d];
    if (size <= kPartSortMax) {
      std::sort(part, part + size);
      std::copy(part, part + size, home);
      continue;
    }
    count_digits(part, size, top, histogram);
    uint64_t* from = part;
    uint64_t* to = home;
    for (int pass = 0; pass < top; ++pass) {
      if (histogram[pass * kDigits + digit(from[0], pass)] == size) continue;
      scatter(from, size, pass, histogram + pass * kDigits, to);
      std::swap(from, to);
    }
    if (from != home) std::copy(from, from + size, home);
  }
}

}  // namespace velno

#endif  // VELNO_RADIX_SORT_H_
