// Score keys and the sort of a part of a column. A column of scores is sorted as 64-bit items:
// the high bits of the score's order key above, the position in the low bits. Every pass is
// stable and none looks at the position bits, so items of equal key stay in position order.
#ifndef VELNO_RADIX_SORT_H_
#define VELNO_RADIX_SORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velno {

// A digit takes at most 11 bits: 2048 counters and as many write streams stay in cache.
constexpr int kRadixBits = 11;
constexpr uint32_t kDigits = uint32_t{1} << kRadixBits;
// The LSD passes sort this many bits more than log2 of the part's size, so that few items share
// the bits sorted and an insertion pass finishes the rest.
constexpr int kSpareBits = 4;
// Splits of long parts can nest this deep (each takes 11 of the 64 bits), and each has its digit
// counts; an LSD sort of a cached part keeps counts for as many passes.
constexpr int kRadixLevels = (64 + kRadixBits - 1) / kRadixBits;
constexpr uint32_t kHistogramSize = 2 * kRadixLevels * kDigits;
// Parts this short are finished by insertion sort alone (a quarter of the cached part size when
// that is smaller, so that limits for small tables reach every path).
constexpr uint32_t kInsertionSortMax = 32;

// Orders doubles as unsigned integers: -0.0 and 0.0 get the same key, -Inf the smallest and +Inf
// the largest. NaN never gets here.
inline uint64_t order_key(double v) {
  if (v == 0) v = 0.0;
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) != 0 ? ~u : (u | (uint64_t{1} << 63));
}

// Insertion sort that gives up after about 8 moves per item (many items that agree on the bits
// already sorted): std::sort then finishes, in the same order since the position bits come last.
inline void insertion_sort(uint64_t* items, uint32_t n) {
  uint64_t budget = 8 * uint64_t{n} + 64;
  for (uint32_t i = 1; i < n; ++i) {
    const uint64_t x = items[i];
    uint32_t j = i;
    for (; j > 0 && items[j - 1] > x; --j) items[j] = items[j - 1];
    items[j] = x;
    if (i - j > budget) {
      std::sort(items, items + n);
      return;
    }
    budget -= i - j;
  }
}

// One stable pass of items a[0..n) into b by the digit (item >> shift) & mask; counts[d] holds
// the number of items with digit d and ends as the end of part d.
inline void scatter(const uint64_t* a, uint64_t* b, uint32_t n, int shift, uint32_t mask,
                    uint32_t* counts) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d <= mask; ++d) {
    const uint32_t c = counts[d];
    counts[d] = sum;
    sum += c;
  }
  for (uint32_t i = 0; i < n; ++i) b[counts[(a[i] >> shift) & mask]++] = a[i];
}

// Sorts the part a[0..n) by the bits from low_bit up, with b[0..n) as scratch, and hands the
// sorted items to emit(items, count), in order, in one or more runs. Parts up to cached_part_max
// items are sorted by LSD passes, which stay in cache; longer ones are split on their top bits
// first. `counts` has room for kHistogramSize counters.
template <typename Emit>
void sort_part(uint64_t* a, uint64_t* b, uint32_t n, int low_bit, uint32_t cached_part_max,
               uint32_t* counts, Emit& emit) {
  uint64_t varies = 0;
  for (uint32_t i = 1; i < n; ++i) varies |= a[i] ^ a[0];
  varies &= ~((uint64_t{1} << low_bit) - 1);
  if (varies == 0) {
    emit(a, n);  // one key, in position order
    return;
  }
  if (n <= std::min(kInsertionSortMax, cached_part_max / 4)) {
    insertion_sort(a, n);
    emit(a, n);
    return;
  }
  const int high = 64 - __builtin_clzll(varies);  // one past the highest bit that varies
  if (n > cached_part_max) {
    const int shift = std::max(low_bit, high - kRadixBits);
    const uint32_t mask = (uint32_t{1} << (high - shift)) - 1;
    std::fill(counts, counts + mask + 1, 0u);
    for (uint32_t i = 0; i < n; ++i) ++counts[(a[i] >> shift) & mask];
    scatter(a, b, n, shift, mask, counts);
    uint32_t start = 0;
    for (uint32_t d = 0; d <= mask; ++d) {
      const uint32_t end = counts[d];
      if (end > start) {
        sort_part(b + start, a + start, end - start, low_bit, cached_part_max, counts + kDigits,
                  emit);
      }
      start = end;
    }
    return;
  }
  // LSD passes over the top bits [cut, high), skipping the digits every item shares.
  const int width = 32 - __builtin_clz(n);
  const int cut = std::max(low_bit, high - width - kSpareBits);
  const int passes = (high - cut + kRadixBits - 1) / kRadixBits;
  const int bits = (high - cut + passes - 1) / passes;
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  std::fill(counts, counts + passes * kDigits, 0u);
  for (uint32_t i = 0; i < n; ++i) {
    for (int p = 0; p < passes; ++p) ++counts[p * kDigits + ((a[i] >> (cut + p * bits)) & mask)];
  }
  uint64_t* from = a;
  uint64_t* to = b;
  for (int p = 0; p < passes; ++p) {
    const int shift = cut + p * bits;
    uint32_t* c = counts + p * kDigits;
    if (c[(from[0] >> shift) & mask] == n) continue;
    scatter(from, to, n, shift, mask, c);
    std::swap(from, to);
  }
  if (cut > low_bit) insertion_sort(from, n);
  emit(from, n);
}

}  // namespace velno

#endif  // VELNO_RADIX_SORT_H_
