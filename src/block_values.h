// The engine for pattern values other than 0 and 1 with few distinct values: blocks of 16 cases
// on byte vectors, one lane per case, as for 0/1 patterns. Every cell is a byte key that orders
// as its value (PatternTables::key_rows), and a column pass keeps a byte counter per key: each
// position adds the positions in lower score groups with a larger key. With kKeys the value 1
// takes one key per total of the rows holding a 1, so that the same count takes in the pairs of
// 1s whose totals run against the scores; with kHolders those pairs are counted per lane, in
// counters over the digits of the totals' ranks.
#ifndef VELNO_BLOCK_VALUES_H_
#define VELNO_BLOCK_VALUES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "holder_counters.h"
#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"
#include "value_counters.h"

namespace velno {

// Spreads the byte keys of the lanes' pattern rows at position p over the block's columns, and
// with kHolders the rows' total ranks; rows[c] is lane c's pattern row. The 16 key rows are
// transposed in four rounds: round b interleaves rows x and x + b, which moves bit b of the row
// number into the byte number and the byte number's top bit into the row number.
inline void store_value_block_position(Plan& plan, int64_t p, const uint32_t* rows) {
  ByteLanes r[kLanes];
  for (int c = 0; c < kLanes; ++c) {
    std::memcpy(&r[c], plan.tables.key_rows + uint64_t{rows[c]} * kKeyRowBytes, kKeyRowBytes);
  }
#pragma GCC unroll 4
  for (int b = kLanes / 2; b >= 1; b /= 2) {
    ByteLanes t[kLanes];
#pragma GCC unroll 16
    for (int x = 0; x < kLanes; ++x) {
      if ((x & b) != 0) continue;
      t[x] = interleave_low(r[x], r[x + b]);
      t[x + b] = interleave_high(r[x], r[x + b]);
    }
    std::copy(t, t + kLanes, r);
  }
  for (int a = 0; a < plan.k; ++a) plan.block_values[a * plan.m + p] = r[a];
  if (plan.block_totals != nullptr) {
    uint16_t* totals = plan.block_totals + p * kLanes;
    for (int c = 0; c < kLanes; ++c) totals[c] = plan.tables.holder_rank[rows[c]];
  }
}
// position_pairs and total_pairs of column a for the 16 lanes of a block.
template <int NK, bool kHolders>
void add_value_column_of_block(const Plan& plan, int a, WideLanes& sum) {
  const uint32_t* entries = plan.sorted.columns + a * plan.m;
  const uint32_t n = plan.sorted.column_size[a];
  const ByteLanes* column = plan.block_values + a * plan.m;
  const ValueColumn& keys = plan.tables.value_columns[a];
  ValueColumnCounters<NK> counters;
  counters.ones_from = keys.ones_from;
  counters.ones_to = keys.ones_to;
  const uint8_t base = keys.base;
  // The lambda takes copies: the counters' stores could otherwise reach what it refers to.
  count_column(
      entries, n, plan.limits.fold_positions,
      [entries, n, column, base](uint32_t s) {
        if (s + kPrefetchAhead < n) {
          __builtin_prefetch(column + (entries[s + kPrefetchAhead] & kPositionMask));
        }
        return reinterpret_cast<SignedByteLanes>(column[entries[s] & kPositionMask] - base);
      },
      counters);
  sum += counters.sum;
  if (kHolders && keys.holders) {
    LaneHolders holders(plan);
    holders.add_column(entries, n, column, keys.one);
    WideLanes pairs;
    for (int c = 0; c < kLanes; ++c) pairs[c] = holders.sum[c];
    sum += pairs;
  }
}

typedef void (*ValueColumnPass)(const Plan&, int, WideLanes&);

// The pass with the fewest counters for a column of `keys` keys.
template <bool kHolders>
ValueColumnPass value_column_pass(uint32_t keys) {
  if (keys <= 2) return add_value_column_of_block<2, kHolders>;
  if (keys <= 4) return add_value_column_of_block<4, kHolders>;
  if (keys <= 8) return add_value_column_of_block<8, kHolders>;
  if (keys <= 12) return add_value_column_of_block<12, kHolders>;
  if (keys <= 16) return add_value_column_of_block<16, kHolders>;
  if (keys <= 20) return add_value_column_of_block<20, kHolders>;
  if (keys <= 24) return add_value_column_of_block<24, kHolders>;
  if (keys <= 28) return add_value_column_of_block<28, kHolders>;
  if (keys <= 32) return add_value_column_of_block<32, kHolders>;
  if (keys <= 40) return add_value_column_of_block<40, kHolders>;
  if (keys <= 48) return add_value_column_of_block<48, kHolders>;
  if (keys <= 56) return add_value_column_of_block<56, kHolders>;
  return add_value_column_of_block<kMaxValueKeys, kHolders>;
}

// attribute_pairs of the 16 lanes at position j, from its sorted score row: a pair counts when
// the lower score has the larger key, or within a group of equal finite scores when the keys
// differ. Keys within a row order as the values (a row has one total). At most 120 pairs.
inline ByteLanes row_pairs_of_value_block(const Plan& plan, int64_t j) {
  const uint8_t* entries = plan.sorted.rows + j * plan.k;
  const uint8_t size = plan.sorted.row_size[j];
  const int n = size & kRowAttributeMask;
  SignedByteLanes x[kKeyRowBytes];
  for (int s = 0; s < n; ++s) {
    x[s] = reinterpret_cast<SignedByteLanes>(
        plan.block_values[(entries[s] & kRowAttributeMask) * plan.m + j]);
  }
  ByteLanes total = {};
  if ((size & kRowUntied) != 0) {
    for (int s = 1; s < n; ++s) {
      for (int r = 0; r < s; ++r) total -= reinterpret_cast<ByteLanes>(x[r] > x[s]);
    }
    return total;
  }
  // Each pair within a finite group counts, less those of equal keys; the count wraps modulo 256
  // on the way and ends at most 120.
  int start = 0;
  bool finite = true;
  uint8_t level = 0;
  for (int s = 0; s < n; ++s) {
    if ((entries[s] & kRowGroupStart) != 0) {
      start = s;
      finite = (entries[s] & kRowInfinite) == 0;
    }
    for (int r = 0; r < start; ++r) total -= reinterpret_cast<ByteLanes>(x[r] > x[s]);
    if (finite) {
      for (int r = start; r < s; ++r) total += reinterpret_cast<ByteLanes>(x[r] == x[s]);
      level = static_cast<uint8_t>(level + (s - start));
    }
  }
  return total + level;
}

// The three counts of the 16 cases of a block of other values whose keys are stored; index[c]
// receives lane c's sum (padding lanes too: the caller ignores those).
inline void count_value_block(const Plan& plan, uint64_t* index) {
  WideLanes sum = {};
  HalfLanes rows_sum = {};  // a window of positions' attribute_pairs, at most 255 * 120
  uint32_t rows_in_sum = 0;
  for (int64_t j = 0; j < plan.m; ++j) {
    rows_sum += __builtin_convertvector(row_pairs_of_value_block(plan, j), HalfLanes);
    if (++rows_in_sum == kByteCounterMax) {
      sum += __builtin_convertvector(rows_sum, WideLanes);
      rows_sum = HalfLanes{};
      rows_in_sum = 0;
    }
  }
  sum += __builtin_convertvector(rows_sum, WideLanes);
  const bool holders = plan.tables.value_engine == ValueEngine::kHolders;
  for (int a = 0; a < plan.k; ++a) {
    const uint32_t keys = plan.tables.value_columns[a].keys;
    (holders ? value_column_pass<true>(keys) : value_column_pass<false>(keys))(plan, a, sum);
  }
  for (int c = 0; c < kLanes; ++c) index[c] = sum[c];
}

}  // namespace velno

#endif  // VELNO_BLOCK_VALUES_H_
