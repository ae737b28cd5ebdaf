// Each score column sorted once per call, with its tie groups and infinity flags, and the layout
// of the sorted columns and rows. Every case's counts are passes over these orders.
#ifndef VELNO_SCORE_ORDER_H_
#define VELNO_SCORE_ORDER_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "radix_sort.h"

namespace velno {

// Entry flags of a sorted column: positions are below 2^30, which leaves the two top bits.
constexpr uint32_t kGroupStart = 1u << 31;  // score differs from the previous entry's
constexpr uint32_t kInfinite = 1u << 30;    // score is +Inf or -Inf
constexpr uint32_t kPositionMask = kInfinite - 1;

// Entry flags of a sorted row (attribute numbers are below 32) and of its length byte.
constexpr uint8_t kRowGroupStart = 0x80;
constexpr uint8_t kRowInfinite = 0x40;
constexpr uint8_t kRowAttributeMask = 0x1f;
constexpr uint8_t kRowUntied = 0x80;
// In row_size: the row's k scores (none NaN) are one group of equal finite scores, so that its
// attribute_pairs are its 1s times its 0s.
constexpr uint8_t kRowWholeGroup = 0x40;
// In row_size: the row has a tie group of equal infinite scores, whose inner pairs never count.
// Without one, a 0 meets every 1 sorted before it, its own group's too, and a 1 the 0s before it
// in its group.
constexpr uint8_t kRowInfiniteTie = 0x20;

// The most attributes a counted table has: M = 2^K must be a positive 32-bit value.
constexpr int kMaxAttributes = 30;

struct SortedScores {
  // Column a: the positions with a non-NaN score(., a), ascending, with group flags.
  uint32_t* columns = nullptr;      // m * k
  uint32_t* column_size = nullptr;  // k
  // The column's m scores (none NaN) are one group of equal finite scores: its position_pairs
  // are its 1s times its 0s, and no total_pairs count.
  bool* column_one_group = nullptr;  // k
  // Row j: the attributes with a non-NaN score(j, .), ascending, with group flags; row_size[j]
  // holds the length, kRowUntied, kRowWholeGroup and kRowInfiniteTie. Left out (null) when the call
  // does not sort its rows.
  uint8_t* rows = nullptr;      // m * k
  uint8_t* row_size = nullptr;  // m
};

// Whether score[0..cells) is one finite value throughout (a zero of either sign counts as one).
// Stops at the first score that differs, so that other tables pay for a comparison or two.
inline bool one_finite_score(const double* score, uint64_t cells) {
  if (cells == 0) return false;
  const double first = score[0];
  if (!std::isfinite(first)) return false;
  for (uint64_t c = 1; c < cells; ++c) {
    if (!(score[c] == first)) return false;
  }
  return true;
}

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kInfinityBits = 0x7FF0000000000000ull;

// Every NaN gets this key, above all others (and above the items of +Inf), so that NaN scores
// sort last, where the sorted runs leave them out.
constexpr uint64_t kNanKey = ~uint64_t{0};

// order_key() on the bits of a double, without branches, and kNanKey for NaN.
inline uint64_t order_key_of_bits(uint64_t u) {
  const bool nan = (u & ~kSignBit) > kInfinityBits;
  u = (u & ~kSignBit) == 0 ? 0 : u;
  const uint64_t key = u ^ (static_cast<uint64_t>(static_cast<int64_t>(u) >> 63) | kSignBit);
  return nan ? kNanKey : key;
}

inline uint64_t bits_of(const double* v) {
  uint64_t u;
  std::memcpy(&u, v, sizeof u);
  return u;
}

// A long column is first split into up to kDigits parts on a linear scale of keys taken from
// this many samples.
constexpr uint32_t kColumnSamples = 1024;

// The first split of a long column: part d holds the keys from base + d * 2^shift on (the last
// part the rest, NaN too), with the key range of a sample spread over the parts.
struct ColumnSplit {
  uint32_t parts;
  uint64_t base = 0;
  int shift = 0;

  // About part_items scores to a part.
  ColumnSplit(const double* col, uint32_t m, uint32_t part_items)
      : parts(parts_for(m, part_items)) {
    uint64_t lowest = ~uint64_t{0};
    uint64_t highest = 0;
    const uint32_t samples = std::min(kColumnSamples, m);
    for (uint32_t i = 0; i < samples; ++i) {
      const uint64_t key = order_key_of_bits(bits_of(col + uint64_t{i} * m / samples));
      if (key == kNanKey) continue;
      lowest = std::min(lowest, key);
      highest = std::max(highest, key);
    }
    const uint64_t span = lowest < highest ? highest - lowest : 1;
    shift = std::max(0, (64 - __builtin_clzll(span)) - __builtin_ctz(parts));
    // Parts start at multiples of 2^shift, so that the keys of a part differ in no higher bit.
    base = lowest <= highest ? lowest & ~((uint64_t{1} << shift) - 1) : 0;
  }

  static uint32_t parts_for(uint32_t m, uint32_t part_items) {
    uint32_t parts = 2;
    while (parts < kDigits && uint64_t{parts} * part_items * 2 <= m) parts *= 2;
    return parts;
  }

  // The part of a score with order key `key` (the last for NaN).
  uint32_t part_of(uint64_t key) const {
    const uint64_t above = key < base ? 0 : key - base;
    return static_cast<uint32_t>(std::min<uint64_t>(above >> shift, parts - 1));
  }
};

// The first pass of the split of column col[0..m): the order keys go to keys[0..m), where they
// wait for place_column_parts(), and counts[d] ends as the start of part d. note(j, u, key) sees
// every score.
template <typename Note>
void count_column_parts(const double* col, uint32_t m, const ColumnSplit& split, uint32_t* counts,
                        uint64_t* keys, Note note) {
  std::fill(counts, counts + split.parts, 0u);
  for (uint32_t j = 0; j < m; ++j) {
    const uint64_t u = bits_of(col + j);
    const uint64_t key = order_key_of_bits(u);
    keys[j] = key;
    ++counts[split.part_of(key)];
    note(j, u, key);
  }
  uint32_t sum = 0;
  for (uint32_t d = 0; d < split.parts; ++d) {
    const uint32_t c = counts[d];
    counts[d] = sum;
    sum += c;
  }
}

// The second pass: puts the records of the column into `to` part by part, record(j, key, part)
// for position j, and leaves counts[d] at the end of part d.
template <typename Run, typename Record>
void place_column_parts(uint32_t m, const ColumnSplit& split, uint32_t* counts,
                        const uint64_t* keys, const Run& to, Record record) {
  for (uint32_t j = 0; j < m; ++j) {
    const uint64_t key = keys[j];
    const uint32_t part = split.part_of(key);
    to.set(counts[part]++, record(j, key, part));
  }
}

// Writes the sorted items of a column as entries with their flags.
struct ColumnEntries {
  uint32_t* entries;
  int position_bits;
  uint64_t negative_infinity;  // high bits of the keys of -Inf and +Inf, which no other shares
  uint64_t positive_infinity;
  uint32_t size = 0;
  uint32_t tied = 0;            // entries whose score equals the one before
  uint64_t previous = kNanKey;  // no item's high bits

  void operator()(const ItemRun& run, uint32_t n) {
    const uint64_t* items = run.item;
    const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
    while (n > 0 && (items[n - 1] >> position_bits) == (kNanKey >> position_bits)) --n;
    uint32_t* out = entries + size;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t high = items[i] >> position_bits;
      const bool starts = high != previous;
      const bool infinite = high == negative_infinity || high == positive_infinity;
      out[i] = static_cast<uint32_t>(items[i] & position_mask) | (starts ? kGroupStart : 0) |
               (infinite ? kInfinite : 0);
      tied += !starts;
      previous = high;
    }
    size += n;
  }
};

// The groups of a column whose finite keys differ in the bits below the items' high bits, kept
// in low[position]: each run of entries with equal high bits is split by those. Gives the
// number of entries whose score equals the one before.
inline uint32_t settle_low_bits(uint32_t* entries, uint32_t n, const uint32_t* low) {
  auto low_of = [low](uint32_t e) { return low[e & kPositionMask]; };
  uint32_t tied = 0;
  for (uint32_t s = 0; s < n;) {
    uint32_t end = s + 1;
    while (end < n && (entries[end] & kGroupStart) == 0) ++end;
    if (end - s > 1 && (entries[s] & kInfinite) == 0) {
      const uint32_t first = low_of(entries[s]);
      bool same = true;
      for (uint32_t r = s + 1; r < end; ++r) same = same && low_of(entries[r]) == first;
      if (!same) {
        std::sort(entries + s, entries + end, [&](uint32_t x, uint32_t y) {
          return low_of(x) != low_of(y) ? low_of(x) < low_of(y)
                                        : (x & kPositionMask) < (y & kPositionMask);
        });
        for (uint32_t r = s; r < end; ++r) {
          entries[r] &= ~kGroupStart;
          if (r == s || low_of(entries[r]) != low_of(entries[r - 1])) entries[r] |= kGroupStart;
        }
      }
    }
    for (uint32_t r = s + 1; r < end; ++r) tied += (entries[r] & kGroupStart) == 0;
    s = end;
  }
  return tied;
}

// Counters for the split of a column and the sort of its parts, whatever their size.
constexpr uint32_t kColumnHistogramSize = kDigits + 1 + kHistogramSize;

// The most counters the LSD passes of a part of n records take when its keys vary in at most
// key_bits bits: one set of digits per pass, in digits of at most max(4, width of n) bits and
// kRadixBits, as lsd_passes chooses them.
inline uint32_t lsd_counters(uint32_t n, int key_bits) {
  const int width = 32 - __builtin_clz(n | 1);
  const int most = std::min(kRadixBits, std::max(4, width));
  uint32_t largest = 0;
  for (int range = 1; range <= key_bits; ++range) {
    const int passes = (range + most - 1) / most;
    const int bits = (range + passes - 1) / passes;
    largest = std::max(largest, static_cast<uint32_t>(passes) << bits);
  }
  return largest;
}

// The counters sort_score_columns takes for columns of m = 2^k scores: the split's part ends,
// then the sort of a part. A column within cached_part_max items is never split again, so its
// parts take the LSD passes' counters alone, over the key bits above the position: short
// columns need a small share of the full histogram. None when std::sort takes the columns.
inline uint32_t column_sort_counters(uint32_t m, int k, uint32_t std_sort_max,
                                     uint32_t cached_part_max, uint32_t part_items) {
  if (m <= std_sort_max) return 0;
  const uint32_t parts = ColumnSplit::parts_for(m, part_items);
  const int key_bits = 64 - std::max(k, 1);
  return parts + (m <= cached_part_max ? lsd_counters(m, key_bits) : kHistogramSize);
}

// Sorts the k columns of score (m x k). `items` has room for 2 * m items, `low` for m words and
// `histogram` for column_sort_counters(m, ...) counters. Columns up to std_sort_max scores go to
// std::sort, longer ones are split into parts of about column_part_items scores, which radix
// passes sort in cache (parts beyond cached_part_max items are split again).
inline void sort_score_columns(const double* score, int64_t m, int k, uint64_t* items,
                               uint32_t* low, uint32_t* histogram, uint32_t std_sort_max,
                               uint32_t cached_part_max, uint32_t column_part_items,
                               SortedScores& out) {
  // An item holds a position in its low K bits and its score's key in the others; the key bits
  // that this leaves out wait in low[position], and only matter when two items agree on the rest.
  const int position_bits = std::max(k, 1);
  const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
  const uint32_t um = static_cast<uint32_t>(m);
  uint64_t* spare = items + m;
  for (int a = 0; a < k; ++a) {
    const double* col = score + a * m;
    ColumnEntries emit{out.columns + a * m, position_bits, order_key(-HUGE_VAL) >> position_bits,
                       order_key(HUGE_VAL) >> position_bits};
    uint64_t low_or = 0;
    uint64_t low_and = ~uint64_t{0};
    uint32_t finite_count = 0;
    auto note_low = [&](uint32_t j, uint64_t u, uint64_t key) {
      low[j] = static_cast<uint32_t>(key & position_mask);
      // An infinity is told apart by its high bits alone.
      const bool finite = (u & ~kSignBit) < kInfinityBits;
      low_or |= finite ? key : 0;
      low_and &= finite ? key : ~uint64_t{0};
      finite_count += finite;
    };
    if (um <= std_sort_max) {
      uint32_t n = 0;
      for (int64_t j = 0; j < m; ++j) {
        const uint64_t u = bits_of(col + j);
        const uint64_t key = order_key_of_bits(u);
        items[n] = (key & ~position_mask) | static_cast<uint64_t>(j);
        n += key != kNanKey;
        note_low(j, u, key);
      }
      std::sort(items, items + n);
      emit(ItemRun{items}, n);
    } else {
      const ColumnSplit split(col, um, column_part_items);
      count_column_parts(col, um, split, histogram, items, note_low);
      if (finite_count == um && low_or == low_and) {
        // One finite score throughout: the positions in order, one group, with no second pass.
        for (uint32_t j = 0; j < um; ++j) emit.entries[j] = j;
        emit.entries[0] |= kGroupStart;
        emit.size = um;
        emit.tied = um - 1;
      } else {
        place_column_parts(um, split, histogram, items, ItemRun{spare},
                           [position_mask](uint32_t j, uint64_t key, uint32_t) {
                             return (key & ~position_mask) | j;
                           });
        uint32_t start = 0;
        for (uint32_t d = 0; d < split.parts; ++d) {
          const uint32_t end = histogram[d];
          if (end > start) {
            sort_part(ItemRun{spare + start}, ItemRun{items + start}, end - start, position_bits,
                      cached_part_max, histogram + split.parts, emit);
          }
          start = end;
        }
      }
    }
    uint32_t tied = emit.tied;
    if (tied > 0 && ((low_or ^ low_and) & position_mask) != 0) {
      tied = settle_low_bits(emit.entries, emit.size, low);
    }
    out.column_size[a] = emit.size;
    out.column_one_group[a] =
        um >= 2 && emit.size == um && tied == um - 1 && (emit.entries[0] & kInfinite) == 0;
  }
}

}  // namespace velno

#endif  // VELNO_SCORE_ORDER_H_
