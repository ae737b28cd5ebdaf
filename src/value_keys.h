// Byte keys for pattern values other than 0 and 1: which engine a table takes, and the keys
// of its cells for the value-block engine.
#ifndef VELNO_VALUE_KEYS_H_
#define VELNO_VALUE_KEYS_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "pattern_tables.h"

namespace velno {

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

#endif  // VELNO_VALUE_KEYS_H_
