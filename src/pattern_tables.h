// The pattern table as the engines read it: 0/1 patterns packed into words with their totals,
// other values replaced by their ranks.
#ifndef VELNO_PATTERN_TABLES_H_
#define VELNO_PATTERN_TABLES_H_

#include <algorithm>
#include <cstdint>

namespace velno {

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

}  // namespace velno

#endif  // VELNO_PATTERN_TABLES_H_
