// The pattern table as the engines read it: 0/1 patterns packed into words with their totals,
// other values replaced by their ranks.
#ifndef VELNO_PATTERN_TABLES_H_
#define VELNO_PATTERN_TABLES_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lanes.h"

namespace velno {

// How patterns with values other than 0 and 1 are counted.
enum class ValueEngine : uint8_t {
  kExact,    // any values: one case at a time, Fenwick trees over value and total ranks
  kKeys,     // few values, few totals of the rows holding a 1: one byte key orders both
  kHolders,  // few values, many such totals: byte keys order the values, and the positions
             // holding a 1 are counted per case by the ranks of their totals
};

// A pattern row's byte keys take this many bytes, so blocks of other values take up to this many
// attributes.
constexpr int kKeyRowBytes = 16;
// The most byte keys a column of a block of other values can have.
constexpr uint32_t kMaxValueKeys = 64;

// A column of a block of other values: keys - base run over 0..keys-1.
struct ValueColumn {
  uint8_t base;
  uint8_t keys;
  // kKeys: the keys of the value 1 (one per total), relative to base: [ones_from, ones_to).
  uint8_t ones_from;
  uint8_t ones_to;
  // kHolders: the key of the value 1, and whether the column holds 1s with different totals.
  uint8_t one;
  bool holders;
};

struct PatternTables {
  bool binary = false;
  // 0/1 patterns: byte q < planes of packed[r] holds patterns(r, 8q..8q+7) as bits, and byte
  // `planes` the row's total.
  int planes = 0;
  uint64_t* packed = nullptr;  // m
  // Other values: value_rank[r + a*m] is the rank of patterns(r, a) among the distinct values of
  // column a, value_count[a] their number; total_rank[r] ranks the row total of pattern r.
  uint32_t* value_rank = nullptr;   // m * k
  uint32_t* value_count = nullptr;  // k
  uint32_t* total_rank = nullptr;   // m
  uint32_t total_count = 0;
  // Other values, in blocks (kKeys, kHolders). Each cell gets a byte key that orders as its value:
  // key_rows[r * kKeyRowBytes + a] for patterns(r, a). With kKeys the value 1 takes one key per
  // total of the rows holding a 1 (those totals' rank added to it), so the keys order the pairs
  // of 1s by total as well; rows hold one total, so keys within a row still order as values.
  ValueEngine value_engine = ValueEngine::kExact;
  uint32_t distinct_values = 0;  // G, with the values in `values` (unsorted until prepared)
  int values[kMaxValueKeys] = {};
  uint32_t holder_totals_most = 0;       // at most this many: the rows, or their totals' span
  uint32_t holder_totals = 0;            // distinct totals of those rows
  uint8_t* key_rows = nullptr;           // m * kKeyRowBytes
  uint16_t* holder_rank = nullptr;       // m: kHolders, the rank of a holding row's total
  ValueColumn* value_columns = nullptr;  // k
};

// Bytes of attribute bits in a packed word of k attributes; the total takes the next byte.
inline int bit_planes(int k) { return (k + 7) / 8; }

inline bool all_binary(const int* patterns, uint64_t cells) {
  for (uint64_t c = 0; c < cells; ++c) {
    if ((patterns[c] & ~1) != 0) return false;
  }
  return true;
}

inline void pack_binary_patterns(const int* patterns, int64_t m, int k, PatternTables& out) {
  std::fill(out.packed, out.packed + m, uint64_t{0});
  for (int a = 0; a < k; ++a) {
    const int* column = patterns + a * m;
    for (int64_t r = 0; r < m; ++r) out.packed[r] |= static_cast<uint64_t>(column[r]) << a;
  }
  for (int64_t r = 0; r < m; ++r) {
    const uint64_t total = static_cast<uint64_t>(__builtin_popcountll(out.packed[r]));
    out.packed[r] |= total << (8 * out.planes);
  }
}

struct KeyedPosition {
  uint64_t key;
  uint32_t position;
};

// Dense ranks of values[0..n): rank[i] is the number of distinct values below values[i].
template <typename Value>
uint32_t dense_ranks(const Value* values, uint32_t n, uint32_t* rank, KeyedPosition* sorted) {
  for (uint32_t i = 0; i < n; ++i) {
    // Flipping the sign bit orders signed values as unsigned keys.
    sorted[i] = {static_cast<uint64_t>(values[i]) ^ (uint64_t{1} << 63), i};
  }
  std::sort(sorted, sorted + n,
            [](const KeyedPosition& a, const KeyedPosition& b) { return a.key < b.key; });
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && sorted[i].key != sorted[i - 1].key) ++distinct;
    rank[sorted[i].position] = distinct;
  }
  return n > 0 ? distinct + 1 : 0;
}

// Ranks each column's values and the row totals, formed in 64 bits. `sorted` has room for m
// items and `row_total` for m totals.
inline void rank_pattern_values(const int* patterns, int64_t m, int k, KeyedPosition* sorted,
                                int64_t* row_total, PatternTables& out) {
  const uint32_t um = static_cast<uint32_t>(m);
  for (int a = 0; a < k; ++a) {
    out.value_count[a] = dense_ranks(patterns + a * m, um, out.value_rank + a * m, sorted);
  }
  for (int64_t r = 0; r < m; ++r) {
    int64_t t = 0;
    for (int a = 0; a < k; ++a) t += patterns[r + a * m];
    row_total[r] = t;
  }
  out.total_count = dense_ranks(row_total, um, out.total_rank, sorted);
}

// kHolders counts each lane's 1s by the base-16 digits of their total ranks: for each level l,
// a group of 16 counters per value of the digits above l. `levels` digits cover `ranks` ranks.
inline int holder_levels(uint32_t ranks) {
  int levels = 1;
  while (levels < 4 && (uint32_t{1} << (4 * levels)) < ranks) ++levels;
  return levels;
}
// Groups of all levels: 1 + 16 + ... + 16^(levels - 1).
constexpr uint32_t holder_groups(int levels) { return ((uint32_t{1} << (4 * levels)) - 1) / 15; }

// A set of at most `cap` integers (cap <= kMaxValueKeys), in an open-addressed table.
template <typename T>
class SmallSet {
 public:
  explicit SmallSet(uint32_t cap) : cap_(cap) {}
  // Adds v; false once more than `cap` distinct values have been offered.
  bool insert(T v) {
    uint32_t i = static_cast<uint32_t>((static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 56);
    while (used_[i]) {
      if (slot_[i] == v) return true;
      i = (i + 1) & (kSlots - 1);
    }
    if (size_ == cap_) return false;
    used_[i] = true;
    slot_[i] = v;
    ++size_;
    return true;
  }
  uint32_t size() const { return size_; }
  template <typename Out>
  void copy_to(Out* out) const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
      if (used_[i]) out[n++] = static_cast<Out>(slot_[i]);
    }
  }

 private:
  static constexpr uint32_t kSlots = 4 * kMaxValueKeys;
  uint32_t cap_;
  uint32_t size_ = 0;
  bool used_[kSlots] = {};
  T slot_[kSlots];
};

// Chooses the engine for a table that is not all 0/1, from its distinct values and the distinct
// totals of its rows holding a 1: blocks need at most `max_keys` values, and kKeys at most that
// many values and totals together (the value 1 takes one key per total).
inline void choose_value_engine(const int* patterns, int64_t m, int k, uint32_t max_keys,
                                PatternTables& out) {
  out.value_engine = ValueEngine::kExact;
  max_keys = std::min(max_keys, kMaxValueKeys);
  if (k < 1 || k > kKeyRowBytes || max_keys < 2) return;
  SmallSet<int> values(max_keys);
  const uint64_t cells = static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
  for (uint64_t c = 0; c < cells; ++c) {
    if (!values.insert(patterns[c])) return;
  }
  out.distinct_values = values.size();
  values.copy_to(out.values);
  SmallSet<int64_t> totals(max_keys);
  bool few_totals = true;
  uint32_t holders = 0;
  int64_t lowest = INT64_MAX;
  int64_t highest = INT64_MIN;
  for (int64_t r = 0; r < m; ++r) {
    int64_t t = 0;
    bool holds = false;
    for (int a = 0; a < k; ++a) {
      const int v = patterns[r + a * m];
      t += v;
      holds = holds || v == 1;
    }
    if (!holds) continue;
    ++holders;
    lowest = std::min(lowest, t);
    highest = std::max(highest, t);
    if (few_totals) few_totals = totals.insert(t);
  }
  out.holder_totals_most =
      holders == 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(holders, highest - lowest + 1));
  // With one total among the rows holding a 1 no pair of 1s counts, and the value needs one key.
  const uint32_t total_keys = few_totals ? std::max(totals.size(), 1u) : max_keys + 1;
  out.value_engine =
      out.distinct_values + total_keys - 1 <= max_keys ? ValueEngine::kKeys : ValueEngine::kHolders;
}

// Builds the byte keys of a table for which choose_value_engine chose blocks. `sorted` has room
// for m items, `row_total` for m totals and `rank` for m ranks.
inline void key_pattern_values(const int* patterns, int64_t m, int k, KeyedPosition* sorted,
                               int64_t* row_total, uint32_t* rank, PatternTables& out) {
  const uint32_t g_count = out.distinct_values;
  const int* values = out.values;
  std::sort(out.values, out.values + g_count);
  const int* one = std::lower_bound(values, values + g_count, 1);
  const bool has_one = one != values + g_count && *one == 1;
  const uint32_t g1 = has_one ? static_cast<uint32_t>(one - values) : kMaxValueKeys;
  // The value ranks, column by column: from a table when the values span at most 256.
  const int64_t low = values[0];
  const bool near = int64_t{values[g_count - 1]} - low < 256;
  uint8_t near_rank[256] = {};
  for (uint32_t g = 0; near && g < g_count; ++g)
    near_rank[values[g] - low] = static_cast<uint8_t>(g);
  std::fill(row_total, row_total + m, int64_t{0});
  for (int a = 0; a < k; ++a) {
    const int* column = patterns + a * m;
    uint8_t* keys = out.key_rows + a;
    for (int64_t r = 0; r < m; ++r) {
      const int v = column[r];
      keys[r * kKeyRowBytes] =
          near ? near_rank[v - low]
               : static_cast<uint8_t>(std::lower_bound(values, values + g_count, v) - values);
      row_total[r] += v;
    }
  }
  // A key row as a vector, its padding bytes cleared of any match with the value 1.
  ByteLanes attribute = {};
  for (int a = 0; a < k; ++a) attribute[a] = 0xff;
  auto ones_of = [&](const ByteLanes& g) {
    return reinterpret_cast<ByteLanes>(g == static_cast<uint8_t>(g1)) & attribute;
  };
  auto row_at = [&](int64_t r) {
    ByteLanes g;
    std::memcpy(&g, out.key_rows + r * kKeyRowBytes, sizeof g);
    return g;
  };
  auto any = [](const ByteLanes& v) {
    uint64_t half[2];
    std::memcpy(half, &v, sizeof half);
    return (half[0] | half[1]) != 0;
  };
  // The totals of the rows holding a 1, ranked among themselves.
  uint32_t holders = 0;
  for (int64_t r = 0; r < m; ++r) {
    if (any(ones_of(row_at(r)))) row_total[holders++] = row_total[r];
  }
  out.holder_totals = dense_ranks(row_total, holders, rank, sorted);
  const bool keyed = out.value_engine == ValueEngine::kKeys;
  const uint8_t spread =
      static_cast<uint8_t>(keyed && out.holder_totals > 0 ? out.holder_totals - 1 : 0);
  ByteLanes lo = ByteLanes{} + 0xff;
  ByteLanes hi = {};
  ByteLanes ones = {};
  uint32_t h = 0;
  for (int64_t r = 0; r < m; ++r) {
    const ByteLanes g = row_at(r);
    const ByteLanes one = ones_of(g);
    const bool row_holds = any(one);
    const uint32_t total_rank = row_holds ? rank[h++] : 0;
    if (out.holder_rank != nullptr) out.holder_rank[r] = static_cast<uint16_t>(total_rank);
    const ByteLanes above = reinterpret_cast<ByteLanes>(g > static_cast<uint8_t>(g1));
    ByteLanes key = g + (above & spread);
    if (keyed) key += one & static_cast<uint8_t>(total_rank);
    key &= attribute;
    std::memcpy(out.key_rows + r * kKeyRowBytes, &key, sizeof key);
    lo = key < lo ? key : lo;
    hi = key > hi ? key : hi;
    ones |= one;
  }
  for (int a = 0; a < k; ++a) {
    ValueColumn& c = out.value_columns[a];
    const uint32_t low_key = lo[a];
    const uint32_t high_key = hi[a];
    c.base = static_cast<uint8_t>(low_key);
    c.keys = static_cast<uint8_t>(high_key - low_key + 1);
    c.ones_from = c.ones_to = 0;
    if (keyed && ones[a] != 0) {
      c.ones_from = static_cast<uint8_t>(std::max(g1, low_key) - low_key);
      c.ones_to = static_cast<uint8_t>(std::min(g1 + spread + 1u, high_key + 1) - low_key);
    }
    c.one = static_cast<uint8_t>(g1);
    c.holders = !keyed && ones[a] != 0 && out.holder_totals > 1;
  }
}

}  // namespace velno

#endif  // VELNO_PATTERN_TABLES_H_
