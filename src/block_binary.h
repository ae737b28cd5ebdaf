// The engine for blocks of 16 cases with 0/1 patterns: every pass runs on byte vectors with one
// lane per case, so the sorted orders are read once for 16 cases.
#ifndef VELNO_BLOCK_BINARY_H_
#define VELNO_BLOCK_BINARY_H_

#include <algorithm>
#include <cstdint>
#include <utility>

#include "block_layout.h"
#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Every table that is counted fits: a byte lane holds a pattern total (at most 30), and
// attribute_pairs of a position (at most 15 * 15).
constexpr int kBlockMaxK = kMaxAttributes;

// The counters of one column pass for the 16 cases of a block (see count_column). t is a
// position's value in each lane, offset: a lane's value is u or more when its t is above
// threshold[u] = offset + u - 1, and t is at most offset - 1 for the value 0. below[u] counts the
// window's positions with t >= u, so the number of larger values, below[t + 1], is the largest
// below[u] over u > t: below[u] does not grow with u.
template <int K>
struct BlockColumnCounters {
  ByteLanes below[K + 2] = {};
  ByteLanes pending[K + 2] = {};           // the current tie group's members in the window
  CountLanes earlier[K + 2] = {};          // below[u] of the folded windows
  CountLanes pending_earlier[K + 2] = {};  // pending[u] of the folded windows
  HalfLanes found = {};                    // the window's answers, at most 255 * 255
  // 1-0 pairs of the groups that ended within the window: at most 255^2 / 4, as their sizes add
  // up to at most 255.
  HalfLanes group_pairs = {};
  WideLanes sum = {};
  SignedByteLanes threshold[K + 1];

  explicit BlockColumnCounters(int8_t offset) {
    for (int u = 1; u <= K; ++u)
      threshold[u] = SignedByteLanes{} + static_cast<int8_t>(offset + u - 1);
  }

  template <bool kPending>
  void visit(const SignedByteLanes& t) {
    ByteLanes larger = {};
#pragma GCC unroll 30
    for (int u = 1; u <= K; ++u) {
      // A comparison gives -1 where it holds, so subtracting it counts.
      const ByteLanes at_least_u = reinterpret_cast<ByteLanes>(t > threshold[u]);
      const ByteLanes candidate = below[u] & ~at_least_u;
      larger = candidate > larger ? candidate : larger;
      if (kPending) {
        pending[u] -= at_least_u;
      } else {
        below[u] -= at_least_u;
      }
    }
    found += __builtin_convertvector(larger, HalfLanes);
  }

  void fold(uint32_t window) {
    // The window's positions saw only the window's counters: add what the folded ones hold for
    // them. The window holds seen[v] - seen[v + 1] positions with value v.
    CountLanes at_least = CountLanes{} + window;
    for (int v = 0; v < K; ++v) {
      const CountLanes above = __builtin_convertvector(below[v + 1] + pending[v + 1], CountLanes);
      sum += __builtin_convertvector(earlier[v + 1], WideLanes) *
             __builtin_convertvector(at_least - above, WideLanes);
      at_least = above;
    }
    for (int u = 1; u <= K; ++u) {
      earlier[u] += __builtin_convertvector(below[u], CountLanes);
      pending_earlier[u] += __builtin_convertvector(pending[u], CountLanes);
      below[u] = ByteLanes{};
      pending[u] = ByteLanes{};
    }
    sum +=
        __builtin_convertvector(found, WideLanes) + __builtin_convertvector(group_pairs, WideLanes);
    found = HalfLanes{};
    group_pairs = HalfLanes{};
  }

  void commit(bool straddled, bool finite, uint32_t size) {
    // If the score is finite, every 1 and 0 of the group form a pair.
    if (straddled) {
      if (finite) {
        const WideLanes ones = __builtin_convertvector(pending_earlier[1], WideLanes);
        sum += ones * (WideLanes{} + size - ones);
      }
      for (int u = 1; u <= K; ++u) {
        earlier[u] += pending_earlier[u];
        pending_earlier[u] = CountLanes{};
      }
      return;
    }
    if (finite) {
      // The group lies within the window, so it has at most 255 members.
      const HalfLanes ones = __builtin_convertvector(pending[1], HalfLanes);
      group_pairs += ones * (HalfLanes{} + static_cast<uint16_t>(size) - ones);
    }
    for (int u = 1; u <= K; ++u) {
      below[u] += pending[u];
      pending[u] = ByteLanes{};
    }
  }
};

// position_pairs and total_pairs of column a for the 16 lanes of a block. The pass reads the
// positions in score order, at random, so it reads one byte vector per position from an array
// of 16 bytes per position: with up to kQuadMaxK attributes the array that holds attribute a
// beside the totals, beyond that the column's values, which it first gathers from the bit plane
// and the totals in position order.
template <int K>
void add_column_of_block(const Plan& plan, int a, WideLanes& sum) {
  const uint32_t* entries = plan.sorted.columns + a * plan.m;
  const uint32_t n = plan.sorted.column_size[a];
  if (plan.sorted.column_one_group[a]) {
    // One group of equal finite scores: each lane's 1s times its 0s, the 1s counted in position
    // order from the array that holds attribute a.
    const bool quads = K <= kQuadMaxK;
    const ByteLanes* vectors = plan.block_plane(quads ? a >> 2 : a >> 3);
    const int shift = quads ? 4 + (a & 3) : a & 7;
    const ByteLanes flip = ByteLanes{} + static_cast<uint8_t>(quads ? kInvertedBit : 0);
    CountLanes ones = {};
    for (int64_t p = 0; p < plan.m;) {
      ByteLanes window = {};
      for (const int64_t end = std::min<int64_t>(plan.m, p + kByteCounterMax); p < end; ++p) {
        window += ((vectors[p] ^ flip) >> shift) & 1;
      }
      ones += __builtin_convertvector(window, CountLanes);
    }
    const WideLanes wide = __builtin_convertvector(ones, WideLanes);
    sum += wide * (WideLanes{} + static_cast<uint64_t>(plan.m) - wide);
    return;
  }
  auto pass = [&](const ByteLanes* vectors, uint8_t keep, int8_t offset) {
    BlockColumnCounters<K> counters(offset);
    const ByteLanes kept = ByteLanes{} + keep;
    count_column(
        entries, n, plan.limits.fold_positions,
        [entries, n, vectors, kept](uint32_t s) {
          if (s + kPrefetchAhead < n) {
            __builtin_prefetch(vectors + (entries[s + kPrefetchAhead] & kPositionMask));
          }
          return reinterpret_cast<SignedByteLanes>(vectors[entries[s] & kPositionMask] & kept);
        },
        counters);
    sum += counters.sum;
  };
  if constexpr (K <= kQuadMaxK) {
    // The total and attribute a's bit alone: the total plus 16 << (a & 3) where the lane holds
    // attribute a (at most 79), else the total (at most 15). The bit of the fourth attribute of
    // a byte is stored inverted, so that t is the total where the lane holds it and negative
    // where it does not.
    const int place = a & 3;
    const uint8_t bit = static_cast<uint8_t>(0x10 << place);
    pass(plan.block_plane(a >> 2), static_cast<uint8_t>(0x0f | bit),
         static_cast<int8_t>(place < 3 ? bit : 0));
  } else {
    const ByteLanes* bits = plan.block_plane(a >> 3);
    const ByteLanes* totals = plan.block_plane(plan.tables.planes);
    // The values go to the block's last array, which the plan keeps for them.
    ByteLanes* values = const_cast<ByteLanes*>(plan.block_plane(plan.tables.planes + 1));
    const int shift = a & 7;
    for (int64_t p = 0; p < plan.m; ++p) values[p] = totals[p] & -((bits[p] >> shift) & 1);
    pass(values, 0xff, 0);
  }
}

// attribute_pairs of the 16 lanes at one position: pairs of a 1 and a 0 whose 1 lies below or
// level with the 0 in the sorted score row (level within a group of equal finite scores).
// `bit_of(e)` gives the lanes' bits of row entry e. At most (K/2)^2 = 225 pairs, so bytes.
template <typename BitOf>
ByteLanes row_pairs_of_block(const uint8_t* entries, uint8_t size, BitOf bit_of) {
  const int n = size & kRowAttributeMask;
  ByteLanes total = {};
  ByteLanes ones_below = {};
  if ((size & kRowUntied) != 0) {
    for (int s = 0; s < n; ++s) {
      const ByteLanes x = bit_of(entries[s]);
      // x - 1 is all ones for a 0 and zero for a 1: a 0 adds the 1s below it.
      total += ones_below & (x - 1);
      ones_below += x;
    }
    return total;
  }
  if ((size & kRowInfiniteTie) == 0) {
    // Every group is finite: a 0 meets all 1s before it, and a 1 the 0s before it in its group.
    ByteLanes group_zeros = {};
    for (int s = 0; s < n; ++s) {
      const uint8_t e = entries[s];
      const ByteLanes starts = (e & kRowGroupStart) != 0 ? ~ByteLanes{} : ByteLanes{};
      group_zeros &= ~starts;
      const ByteLanes x = bit_of(e);
      total += (ones_below & (x - 1)) + (group_zeros & -x);
      ones_below += x;
      group_zeros += 1 - x;
    }
    return total;
  }
  // With a group of equal infinities, without branches: a group start moves the group's 1s
  // below, and within a finite group a 0 meets the 1s before it and a 1 the 0s before it.
  ByteLanes group_ones = {};
  ByteLanes group_zeros = {};
  for (int s = 0; s < n; ++s) {
    const uint8_t e = entries[s];
    const ByteLanes starts = (e & kRowGroupStart) != 0 ? ~ByteLanes{} : ByteLanes{};
    const ByteLanes finite = (e & kRowInfinite) == 0 ? ~ByteLanes{} : ByteLanes{};
    ones_below += group_ones & starts;
    group_ones &= ~starts;
    group_zeros &= ~starts;
    const ByteLanes x = bit_of(e);
    total += ones_below & (x - 1);
    total += finite & ((group_ones & (x - 1)) | (group_zeros & -x));
    group_ones += x;
    group_zeros += 1 - x;
  }
  return total;
}

// The three counts of a full block of 16 cases with 0/1 patterns over K attributes, on byte
// vectors across the lanes; index[c] receives lane c's sum.
template <int K>
void count_binary_block_of(const Plan& plan, uint64_t* index) {
  const int64_t m = plan.m;
  WideLanes sum = {};
  HalfLanes rows_sum = {};  // a window of positions' attribute_pairs, at most 255 * 225
  uint32_t rows_in_sum = 0;
  const ByteLanes* bits = plan.block_plane(0);
  for (int64_t j = 0; j < m; ++j) {
    const uint8_t size = plan.sorted.row_size[j];
    ByteLanes row;
    if ((size & kRowWholeGroup) != 0) {
      // One group of equal finite scores: the lanes' totals times their 0s, at most 15 * 15.
      const ByteLanes total =
          K <= kQuadMaxK ? bits[j] & 0x0f : plan.block_plane(plan.tables.planes)[j];
      row = total * (static_cast<uint8_t>(K) - total);
    } else {
      row =
          row_pairs_of_block(plan.sorted.rows + j * K, size, [bits, j, m](uint8_t e) -> ByteLanes {
            const int a = e & kRowAttributeMask;
            if (K <= kQuadMaxK) {
              return ((bits[(a >> 2) * m + j] ^ kInvertedBit) >> (4 + (a & 3))) & 1;
            }
            return (bits[(a >> 3) * m + j] >> (a & 7)) & 1;
          });
    }
    rows_sum += __builtin_convertvector(row, HalfLanes);
    if (++rows_in_sum == kByteCounterMax) {
      sum += __builtin_convertvector(rows_sum, WideLanes);
      rows_sum = HalfLanes{};
      rows_in_sum = 0;
    }
  }
  sum += __builtin_convertvector(rows_sum, WideLanes);
  for (int a = 0; a < K; ++a) add_column_of_block<K>(plan, a, sum);
  for (int c = 0; c < kLanes; ++c) index[c] = sum[c];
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

}  // namespace velno

#endif  // VELNO_BLOCK_BINARY_H_
