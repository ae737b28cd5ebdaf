// The engine for blocks of 16 cases with 0/1 patterns: every pass runs on byte vectors with one
// lane per case, so the sorted orders are read once for 16 cases.
#ifndef VELNO_BLOCK_BINARY_H_
#define VELNO_BLOCK_BINARY_H_

#include <cstdint>
#include <utility>

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Byte lanes hold a pattern total, and the counters K + 2, up to here.
constexpr int kBlockMaxK = 16;

// Lane c's pattern at position p as a packed word, laid out as in PatternTables::packed.
inline uint64_t lane_word(const Plan& plan, int64_t p, int c) {
  const ByteLanes* at = plan.bits_at(p);
  uint64_t word = 0;
  for (int q = 0; q <= plan.tables.planes; ++q) word |= static_cast<uint64_t>(at[q][c]) << (8 * q);
  return word;
}

// position_pairs and total_pairs of an untied column a, for all 16 lanes in one pass over the
// column, with K <= 16 attributes. Every position holds a value t: 0 if the lane's pattern lacks
// attribute a, else the pattern's total (>= 1). below[u] counts the earlier positions with
// t >= u, and a position with value t adds below[t + 1]: for t = 0 that is the earlier 1s above
// which this 0 lies (position_pairs), for t >= 1 the earlier positions holding attribute a with a
// higher total (total_pairs). The byte counters are folded into wide ones before they can wrap.
template <int K>
void add_untied_column_of_block(const Plan& plan, int a, WideLanes& sum) {
  const uint32_t* entries = plan.sorted.columns + a * plan.m;
  const uint32_t n = plan.sorted.column_size[a];
  const int plane = a >> 3;
  const int shift = a & 7;
  constexpr int kTotalPlane = (K + 7) / 8;
  ByteLanes below[K + 2] = {};
  CountLanes earlier[K + 2] = {};  // below[u] of the folded windows
  HalfLanes found_sum = {};
  uint32_t window = 0;
  auto fold = [&]() {
    // The window's queries saw only the window's counters: add the earlier windows' share. The
    // window holds below[v] - below[v + 1] positions with value v (below[0] is all of them).
    below[0] = ByteLanes{} + static_cast<uint8_t>(window);
    for (int v = 0; v < K; ++v) {
      const CountLanes with_v = __builtin_convertvector(below[v] - below[v + 1], CountLanes);
      sum += __builtin_convertvector(earlier[v + 1], WideLanes) *
             __builtin_convertvector(with_v, WideLanes);
    }
    for (int u = 1; u <= K; ++u) {
      earlier[u] += __builtin_convertvector(below[u], CountLanes);
      below[u] = ByteLanes{};
    }
    sum += __builtin_convertvector(found_sum, WideLanes);
    found_sum = HalfLanes{};
    window = 0;
  };
  for (uint32_t s = 0; s < n; ++s) {
    if (s + kPrefetchAhead < n)
      __builtin_prefetch(plan.bits_at(entries[s + kPrefetchAhead] & kPositionMask));
    const ByteLanes* at = plan.bits_at(entries[s] & kPositionMask);
    const ByteLanes has = (at[plane] >> shift) & 1;
    // The lanes' totals follow the bit planes; t is 0 where the lane lacks attribute a.
    const SignedByteLanes t = reinterpret_cast<SignedByteLanes>(at[kTotalPlane] & -has);
    // below[u] does not grow with u, so below[t + 1] is the largest below[u] over u > t.
    ByteLanes found = {};
#pragma GCC unroll 16
    for (int u = 1; u <= K; ++u) {
      // A comparison gives -1 where it holds, so subtracting it counts.
      const ByteLanes at_least_u = reinterpret_cast<ByteLanes>(t > static_cast<int8_t>(u - 1));
      below[u] -= at_least_u;
      const ByteLanes candidate = below[u] & ~at_least_u;
      found = candidate > found ? candidate : found;
    }
    found_sum += __builtin_convertvector(found, HalfLanes);
    if (++window == kByteCounterMax) fold();
  }
  fold();
}

// The three counts of a full block of 16 cases with 0/1 patterns over K <= 16 attributes, on
// byte vectors across the lanes; index[c] receives lane c's sum.
template <int K>
void count_binary_block_of(const Plan& plan, uint64_t* index) {
  const int64_t m = plan.m;
  WideLanes sum = {};
  // attribute_pairs: at most (K/2)^2 = 64 per position, so a byte per lane holds a position's
  // count, and 16 bits the sum of a window of positions.
  HalfLanes rows_sum = {};
  int rows_in_sum = 0;
  for (int64_t j = 0; j < m; ++j) {
    const ByteLanes* at = plan.bits_at(j);
    const uint8_t size = plan.sorted.row_size[j];
    ByteLanes row_total = {};
    add_ones_below_zeros<ByteLanes>(
        plan.sorted.rows + j * K, size & kRowAttributeMask, (size & kRowUntied) != 0,
        kRowGroupStart, kRowInfinite,
        [at](uint8_t e, ByteLanes& x) {
          const int a = e & kRowAttributeMask;
          x = (at[a >> 3] >> (a & 7)) & 1;
        },
        row_total);
    rows_sum += __builtin_convertvector(row_total, HalfLanes);
    if (++rows_in_sum == kByteCounterMax) {
      sum += __builtin_convertvector(rows_sum, WideLanes);
      rows_sum = HalfLanes{};
      rows_in_sum = 0;
    }
  }
  sum += __builtin_convertvector(rows_sum, WideLanes);
  for (int c = 0; c < kLanes; ++c) index[c] = sum[c];
  for (int a = 0; a < K; ++a) {
    if (plan.sorted.column_untied[a]) {
      WideLanes column = {};
      add_untied_column_of_block<K>(plan, a, column);
      for (int c = 0; c < kLanes; ++c) index[c] += column[c];
    } else {
      for (int c = 0; c < kLanes; ++c) {
        add_column_pairs_of_case(
            plan, a, [&plan, c](uint32_t p) { return lane_word(plan, p, c); }, index[c]);
      }
    }
  }
}

typedef void (*BinaryBlock)(const Plan&, uint64_t*);

template <int... Ks>
BinaryBlock binary_block_for(int k, std::integer_sequence<int, Ks...>) {
  static const BinaryBlock table[] = {count_binary_block_of<Ks + 1>...};
  return table[k - 1];
}

// The three counts of the 16 cases of a block whose bit planes are filled; index[c] receives
// lane c's sum (padding lanes too: the caller ignores those).
inline void count_binary_block(const Plan& plan, uint64_t* index) {
  binary_block_for(plan.k, std::make_integer_sequence<int, kBlockMaxK>{})(plan, index);
}

// Spreads the packed bytes of the patterns at one position of a block over its byte vectors;
// rows[c] is lane c's pattern row.
template <int Planes>
void gather_bits_of(const Plan& plan, const uint32_t* rows, ByteLanes* at) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(at);
  for (int c = 0; c < kLanes; ++c) {
    const uint64_t w = plan.tables.packed[rows[c]];
    for (int q = 0; q <= Planes; ++q) bytes[q * kLanes + c] = static_cast<uint8_t>(w >> (8 * q));
  }
}

inline void store_binary_block_position(Plan& plan, int64_t p, const uint32_t* rows) {
  ByteLanes* at = plan.bits_at(p);
  switch (plan.tables.planes) {
    case 0:
      gather_bits_of<0>(plan, rows, at);
      break;
    case 1:
      gather_bits_of<1>(plan, rows, at);
      break;
    case 2:
      gather_bits_of<2>(plan, rows, at);
      break;
    case 3:
      gather_bits_of<3>(plan, rows, at);
      break;
    default:
      gather_bits_of<4>(plan, rows, at);
      break;
  }
}

}  // namespace velno

#endif  // VELNO_BLOCK_BINARY_H_
