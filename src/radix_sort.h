// Score keys and the sort of a part of a column. A column is sorted as runs of records with a
// 64-bit sort key: for the call's shared orders an item (the high bits of the score's order key
// above, the position in the low bits, which no pass looks at); for a case sorted on its own the
// full key with the position's value beside it, or, where they fit, the key's low bits above the
// value in one word. Every pass is stable, so items of equal key stay in position order.
#ifndef VELNO_RADIX_SORT_H_
#define VELNO_RADIX_SORT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velno {

// A digit takes at most 11 bits: 2048 counters and as many write streams stay in cache.
constexpr int kRadixBits = 11;
constexpr uint32_t kDigits = uint32_t{1} << kRadixBits;
// The LSD passes sort this many bits more than log2 of the part's size, so that few records
// share the bits sorted and an insertion pass finishes the rest.
constexpr int kSpareBits = 4;
// Splits of long parts can nest this deep (each takes 11 of the 64 bits), and each has its digit
// counts; an LSD sort of a cached part then keeps at most as many counters for all its passes
// (at most 6 passes of 11 bits; narrower digits take more passes of far fewer counters).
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

// A run of items: the item is its own sort key.
struct ItemRun {
  typedef uint64_t Record;
  uint64_t* item;
  uint64_t key(uint32_t i) const { return item[i]; }
  Record get(uint32_t i) const { return item[i]; }
  void set(uint32_t i, Record r) const { item[i] = r; }
  ItemRun from(uint32_t s) const { return {item + s}; }
};

// A run of keys, each with a byte beside it.
struct KeyByteRun {
  struct Record {
    uint64_t key;
    uint8_t byte;
  };
  uint64_t* keys;
  uint8_t* bytes;
  uint64_t key(uint32_t i) const { return keys[i]; }
  Record get(uint32_t i) const { return {keys[i], bytes[i]}; }
  void set(uint32_t i, Record r) const {
    keys[i] = r.key;
    bytes[i] = r.byte;
  }
  KeyByteRun from(uint32_t s) const { return {keys + s, bytes + s}; }
};

// One stable pass of a[0..n) into b by the digit (key >> shift) & mask; counts[d] holds the
// number of records with digit d and ends as the end of part d.
template <typename Run>
void scatter(const Run& a, const Run& b, uint32_t n, int shift, uint32_t mask, uint32_t* counts) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d <= mask; ++d) {
    const uint32_t c = counts[d];
    counts[d] = sum;
    sum += c;
  }
  for (uint32_t i = 0; i < n; ++i) b.set(counts[(a.key(i) >> shift) & mask]++, a.get(i));
}

// Stable LSD passes over the key bits [low, high) of a[0..n), with b as scratch, skipping the
// digits every record shares; says whether the result ended in b. A digit has about as many
// values as the run has records, so that clearing its counters costs little.
template <typename Run>
bool lsd_passes(const Run& a, const Run& b, uint32_t n, int low, int high, uint32_t* counts) {
  const int width = 32 - __builtin_clz(n);
  const int most = std::min(kRadixBits, std::max(4, width));
  const int passes = (high - low + most - 1) / most;
  const int bits = (high - low + passes - 1) / passes;
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  const uint32_t digits = mask + 1;
  std::fill(counts, counts + passes * digits, 0u);
  if (passes == 1) {
    for (uint32_t i = 0; i < n; ++i) ++counts[(a.key(i) >> low) & mask];
  } else if (passes == 2) {
    uint32_t* second = counts + digits;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t key = a.key(i);
      ++counts[(key >> low) & mask];
      ++second[(key >> (low + bits)) & mask];
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t key = a.key(i);
      for (int p = 0; p < passes; ++p) ++counts[p * digits + ((key >> (low + p * bits)) & mask)];
    }
  }
  bool in_b = false;
  for (int p = 0; p < passes; ++p) {
    const int shift = low + p * bits;
    uint32_t* c = counts + p * digits;
    if (c[(a.key(0) >> shift) & mask] == n) continue;
    if (in_b) {
      scatter(b, a, n, shift, mask, c);
    } else {
      scatter(a, b, n, shift, mask, c);
    }
    in_b = !in_b;
  }
  return in_b;
}

// Insertion sort of a[0..n) by key, for runs almost in order; gives up after about 8 moves per
// record and returns false, leaving a permutation of the run.
template <typename Run>
bool insertion_sort(const Run& a, uint32_t n) {
  uint64_t budget = 8 * uint64_t{n} + 64;
  uint64_t previous = a.key(0);
  for (uint32_t i = 1; i < n; ++i) {
    const uint64_t key = a.key(i);
    if (previous <= key) {
      previous = key;
      continue;
    }
    const typename Run::Record r = a.get(i);
    uint32_t j = i;
    for (; j > 0 && a.key(j - 1) > key; --j) a.set(j, a.get(j - 1));
    a.set(j, r);
    if (i - j > budget) return false;
    budget -= i - j;
    previous = a.key(i);
  }
  return true;
}

// Sorts a[0..n), whose keys differ in no bit from `high` up, by the bits [low_bit, high), with
// b[0..n) as scratch, and hands them to emit(run, n): the top bits [cut, high) by LSD passes, the
// rest by an insertion pass; when too many records agree on the top bits, every bit by LSD
// passes. `counts` has room for the counters of the passes (see lsd_passes).
template <typename Run, typename Emit>
void sort_cached_part(const Run& a, const Run& b, uint32_t n, int low_bit, int high,
                      uint32_t* counts, Emit& emit) {
  const int width = 32 - __builtin_clz(n);
  const int cut = std::max(low_bit, high - width - kSpareBits);
  bool in_b = lsd_passes(a, b, n, cut, high, counts);
  if (cut > low_bit && !insertion_sort(in_b ? b : a, n)) {
    in_b = in_b != lsd_passes(in_b ? b : a, in_b ? a : b, n, low_bit, high, counts);
  }
  const Run& sorted = in_b ? b : a;
  emit(sorted, n);
}

// Sorts the part a[0..n) by the key bits from low_bit up, with b[0..n) as scratch, and hands the
// sorted records to emit(run, count), in order, in one or more runs, each of them a range of
// keys of its own. Parts up to cached_part_max records are sorted by LSD passes, which stay in
// cache; longer ones are split on their top bits first. `counts` has room for kHistogramSize
// counters.
template <typename Run, typename Emit>
void sort_part(const Run& a, const Run& b, uint32_t n, int low_bit, uint32_t cached_part_max,
               uint32_t* counts, Emit& emit) {
  uint64_t varies = 0;
  const uint64_t first = a.key(0);
  for (uint32_t i = 1; i < n; ++i) varies |= a.key(i) ^ first;
  varies &= ~((uint64_t{1} << low_bit) - 1);
  if (varies == 0) {
    emit(a, n);  // one key, in position order
    return;
  }
  const int high = 64 - __builtin_clzll(varies);  // one past the highest bit that varies
  if (n <= std::min(kInsertionSortMax, cached_part_max / 4) && insertion_sort(a, n)) {
    emit(a, n);
    return;
  }
  if (n > cached_part_max) {
    const int shift = std::max(low_bit, high - kRadixBits);
    const uint32_t mask = (uint32_t{1} << (high - shift)) - 1;
    std::fill(counts, counts + mask + 1, 0u);
    for (uint32_t i = 0; i < n; ++i) ++counts[(a.key(i) >> shift) & mask];
    scatter(a, b, n, shift, mask, counts);
    uint32_t start = 0;
    for (uint32_t d = 0; d <= mask; ++d) {
      const uint32_t end = counts[d];
      if (end > start) {
        sort_part(b.from(start), a.from(start), end - start, low_bit, cached_part_max,
                  counts + kDigits, emit);
      }
      start = end;
    }
    return;
  }
  sort_cached_part(a, b, n, low_bit, high, counts, emit);
}

}  // namespace velno

#endif  // VELNO_RADIX_SORT_H_
