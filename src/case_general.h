// The engines for pattern values other than 0 and 1.
//
// Few distinct values: blocks of 16 cases on byte vectors, one lane per case, as for 0/1
// patterns. Every cell is a byte key that orders as its value (PatternTables::key_rows), and a
// column pass keeps a byte counter per key: each position adds the positions in lower score
// groups with a larger key. With kKeys the value 1 takes one key per total of the rows holding a
// 1, so that the same count takes in the pairs of 1s whose totals run against the scores; with
// kHolders those pairs are counted per lane, in counters over the digits of the totals' ranks.
//
// Any values: one case at a time, with Fenwick trees over the ranks of the values and totals.
#ifndef VELNO_CASE_GENERAL_H_
#define VELNO_CASE_GENERAL_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Bytes 0..7 (low) or 8..15 (high) of x and y, interleaved: x0 y0 x1 y1 ...
inline ByteLanes interleave_low(const ByteLanes& x, const ByteLanes& y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
#else
  return __builtin_shuffle(x, y, ByteLanes{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
#endif
}
inline ByteLanes interleave_high(const ByteLanes& x, const ByteLanes& y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15,
                                 31);
#else
  return __builtin_shuffle(x, y,
                           ByteLanes{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
#endif
}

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

// Lane c's bit of `on` (all ones or zero per lane) at bit c.
inline uint32_t lane_mask(const ByteLanes& on) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t half[2];
  std::memcpy(half, &on, sizeof half);
  // Gathers the low bit of each byte into the top byte: no two partial products share a bit.
  auto bits = [](uint64_t h) {
    return static_cast<uint32_t>(((h & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
  };
  return bits(half[0]) | bits(half[1]) << 8;
#else
  uint32_t mask = 0;
  for (int c = 0; c < kLanes; ++c) mask |= static_cast<uint32_t>(on[c] & 1) << c;
  return mask;
#endif
}

// kHolders: each lane's positions holding a 1 so far, counted by the base-16 digits of their
// total ranks. Counter x of a lane's group for level l counts the ranks with the group's digits
// above l and digit l above x, so a rank's count of higher ranks takes one counter per level, and
// adding a rank adds 1 to the counters below its digit, one vector per level. A query sees fewer
// ranks than a lane has positions (its own is not in), at most 2^16 - 1, so 16 bits hold them.
struct LaneHolders {
  HalfLanes* counts;
  int levels;
  HalfLanes below[16];     // below[d]: 1 in the counters under digit d
  const uint16_t* totals;  // the lanes' total ranks at each position
  uint64_t sum[kLanes] = {};

  explicit LaneHolders(const Plan& plan)
      : counts(plan.lane_trees),
        levels(holder_levels(plan.tables.holder_totals)),
        totals(plan.block_totals) {
    std::fill(counts, counts + uint64_t{kLanes} * holder_groups(levels), HalfLanes{});
    for (int d = 0; d < 16; ++d) {
      for (int x = 0; x < 16; ++x) below[d][x] = x < d ? 1 : 0;
    }
  }

  // Adds, for the lanes of `mask` at position p, the ranks so far above theirs.
  void query(uint32_t p, uint32_t mask) {
    switch (levels) {
      case 1:
        return query_of<1>(p, mask);
      case 2:
        return query_of<2>(p, mask);
      case 3:
        return query_of<3>(p, mask);
      default:
        return query_of<4>(p, mask);
    }
  }

  void insert(uint32_t p, uint32_t mask) {
    switch (levels) {
      case 1:
        return insert_of<1>(p, mask);
      case 2:
        return insert_of<2>(p, mask);
      case 3:
        return insert_of<3>(p, mask);
      default:
        return insert_of<4>(p, mask);
    }
  }

  // Group of level l for rank r, of a lane with L levels.
  template <int L>
  static uint32_t group_of(int l, uint32_t r) {
    return ((uint32_t{1} << (4 * (L - 1 - l))) - 1) / 15 + (r >> (4 * l + 4));
  }

  template <int L>
  void query_of(uint32_t p, uint32_t mask) {
    const uint16_t* rank = totals + uint64_t{p} * kLanes;
    for (; mask != 0; mask &= mask - 1) {
      const int c = __builtin_ctz(mask);
      const uint16_t* lane = reinterpret_cast<const uint16_t*>(counts + c * holder_groups(L));
      const uint32_t r = rank[c];
      uint32_t higher = 0;
      for (int l = 0; l < L; ++l) higher += lane[group_of<L>(l, r) * 16 + ((r >> (4 * l)) & 15)];
      sum[c] += higher;
    }
  }

  template <int L>
  void insert_of(uint32_t p, uint32_t mask) {
    const uint16_t* rank = totals + uint64_t{p} * kLanes;
    for (; mask != 0; mask &= mask - 1) {
      const int c = __builtin_ctz(mask);
      HalfLanes* lane = counts + c * holder_groups(L);
      const uint32_t r = rank[c];
      for (int l = 0; l < L; ++l) lane[group_of<L>(l, r)] += below[(r >> (4 * l)) & 15];
    }
  }
};

// Groups of equal scores up to this size may count their pairs of different values member by
// member, and keep their members' lanes holding a 1.
constexpr uint32_t kSmallGroup = 16;

// The counters of one column pass over byte keys 0..NK-1 for the 16 lanes of a block (see
// count_column). below[u] counts the window's positions with key >= u, so the number of larger
// keys, below[t + 1], is the largest below[u] over u > t: below[u] does not grow with u. The
// keys [ones_from, ones_to) are one value (kKeys: the 1s of different totals); within a group of
// equal finite scores every pair of different values counts. With kHolders, `holders` (if any)
// counts the pairs of 1s in the same pass: a position holding a 1 in some lanes, the key `one`,
// adds their counts of higher totals so far, and joins them (a tie group at its end).
template <int NK, bool kHolders>
struct ValueColumnCounters {
  ByteLanes below[NK] = {};
  ByteLanes pending[NK] = {};           // the current tie group's members in the window
  CountLanes earlier[NK] = {};          // below[u] of the folded windows
  CountLanes pending_earlier[NK] = {};  // pending[u] of the folded windows
  HalfLanes found = {};                 // the window's answers, at most 255 * 255
  HalfLanes level = {};                 // pairs within groups since the last fold, < 2^15
  WideLanes sum = {};
  SignedByteLanes group[kSmallGroup];   // the keys of a small group's members
  uint32_t group_holders[kSmallGroup];  // and their lanes holding a 1 (kHolders)
  uint32_t group_size = 0;
  int ones_from = 0;
  int ones_to = 0;
  LaneHolders* holders = nullptr;
  int8_t one = 0;  // relative to the column's base
  uint8_t one_key = 0;
  const uint32_t* entries = nullptr;
  const ByteLanes* column = nullptr;
  uint32_t visited = 0;

  template <bool kPending>
  void visit(const SignedByteLanes& t) {
    ByteLanes larger = {};
#pragma GCC unroll 64
    for (int u = 1; u < NK; ++u) {
      // A comparison gives -1 where it holds, so subtracting it counts.
      const ByteLanes at_least_u = reinterpret_cast<ByteLanes>(t > static_cast<int8_t>(u - 1));
      const ByteLanes candidate = below[u] & ~at_least_u;
      larger = candidate > larger ? candidate : larger;
      if (kPending) {
        pending[u] -= at_least_u;
      } else {
        below[u] -= at_least_u;
      }
    }
    found += __builtin_convertvector(larger, HalfLanes);
    uint32_t mask = 0;
    if (kHolders && holders != nullptr) {
      mask = lane_mask(reinterpret_cast<ByteLanes>(t == one));
      if (mask != 0) {
        const uint32_t p = entries[visited] & kPositionMask;
        holders->query(p, mask);
        if (!kPending) holders->insert(p, mask);
      }
    }
    if (kPending) {
      if (group_size < kSmallGroup) {
        group[group_size] = t;
        group_holders[group_size] = mask;
      }
      ++group_size;
    }
    ++visited;
  }

  void fold(uint32_t window) {
    // The window's positions saw only the window's counters: add what the folded ones hold for
    // them. The window holds seen(v) - seen(v + 1) positions with key v. Each product is below
    // 2^16 * 255 and their sum below 2^16 * 255 too (K <= 16), so 32 bits hold it.
    CountLanes share = {};
    CountLanes at_least = CountLanes{} + window;
    for (int v = 0; v + 1 < NK; ++v) {
      const CountLanes above = __builtin_convertvector(below[v + 1] + pending[v + 1], CountLanes);
      share += earlier[v + 1] * (at_least - above);
      at_least = above;
    }
    sum += __builtin_convertvector(share, WideLanes);
    for (int u = 1; u < NK; ++u) {
      earlier[u] += __builtin_convertvector(below[u], CountLanes);
      pending_earlier[u] += __builtin_convertvector(pending[u], CountLanes);
      below[u] = ByteLanes{};
      pending[u] = ByteLanes{};
    }
    sum += __builtin_convertvector(found, WideLanes) + __builtin_convertvector(level, WideLanes);
    found = HalfLanes{};
    level = HalfLanes{};
  }

  void commit(bool straddled, bool finite, uint32_t size) {
    if (finite) {
      // Member against member costs about 3 * size^2 / 2 vector steps, the window's counters
      // 8 * NK; a group that straddled a fold has its members in the wide counters.
      if (straddled) {
        add_large_group(size);
      } else if (size <= kSmallGroup && size * (size - 1) <= 5 * NK) {
        add_small_group(size);
      } else {
        add_group_in_window(size);
      }
    }
    if (kHolders && holders != nullptr) {
      for (uint32_t g = 0; g < size; ++g) {
        const uint32_t p = entries[visited - size + g] & kPositionMask;
        const uint32_t mask = g < kSmallGroup
                                  ? group_holders[g]
                                  : lane_mask(reinterpret_cast<ByteLanes>(column[p] == one_key));
        if (mask != 0) holders->insert(p, mask);
      }
    }
    group_size = 0;
    if (straddled) {
      for (int u = 1; u < NK; ++u) {
        earlier[u] += pending_earlier[u];
        pending_earlier[u] = CountLanes{};
      }
    } else {
      for (int u = 1; u < NK; ++u) {
        below[u] += pending[u];
        pending[u] = ByteLanes{};
      }
    }
  }

  // The pairs of a group within the window with different values, member against member: at
  // most 120. The 1s' keys are first made one.
  void add_small_group(uint32_t size) {
    SignedByteLanes* value = group;
    if (ones_from < ones_to) {
      const int8_t from = static_cast<int8_t>(ones_from);
      for (uint32_t i = 0; i < size; ++i) {
        const SignedByteLanes t = group[i];
        const SignedByteLanes ones = (t >= from) & (t < static_cast<int8_t>(ones_to));
        value[i] = (t & ~ones) | (from & ones);
      }
    }
    ByteLanes same = {};
    for (uint32_t i = 1; i < size; ++i) {
      for (uint32_t j = 0; j < i; ++j) same -= reinterpret_cast<ByteLanes>(value[i] == value[j]);
    }
    const uint8_t pairs = static_cast<uint8_t>(size * (size - 1) / 2);
    level += __builtin_convertvector(ByteLanes{} + pairs - same, HalfLanes);
  }

  // The same from the window's counters, for a group within the window: all pairs less those of
  // equal keys (of the 1s' keys together), from the squares of the counts of the keys. A window
  // holds at most 255 positions, so 16 bits hold the squares and their sum.
  void add_group_in_window(uint32_t size) {
    const bool ones = ones_from < ones_to;
    HalfLanes squares = {};
    ByteLanes ones_count = {};
    ByteLanes at_least = ByteLanes{} + static_cast<uint8_t>(size);  // members with key >= u
#pragma GCC unroll 64
    for (int u = 0; u < NK; ++u) {
      const ByteLanes above = u + 1 < NK ? pending[u + 1] : ByteLanes{};
      const ByteLanes count = at_least - above;
      if (ones && u >= ones_from && u < ones_to) {
        ones_count += count;
      } else {
        const HalfLanes c = __builtin_convertvector(count, HalfLanes);
        squares += c * c;
      }
      at_least = above;
    }
    if (ones) {
      const HalfLanes c = __builtin_convertvector(ones_count, HalfLanes);
      squares += c * c;
    }
    level += (HalfLanes{} + static_cast<uint16_t>(size * size) - squares) >> 1;
  }

  // The same from the wide counters too, for a group that straddled a fold: all pairs less those
  // of equal keys. A count c <= 2^16 has c * (c - 1) below 2^32.
  void add_large_group(uint32_t size) {
    const bool ones = ones_from < ones_to;
    CountLanes same = {};
    CountLanes at_least = CountLanes{} + size;  // members with key >= u
    CountLanes ones_at_least = {};
    for (int u = 0; u < NK; ++u) {
      CountLanes above = {};
      if (u + 1 < NK)
        above = pending_earlier[u + 1] + __builtin_convertvector(pending[u + 1], CountLanes);
      if (ones && u == ones_from) ones_at_least = at_least;
      if (!ones || u < ones_from || u >= ones_to) {
        const CountLanes c = at_least - above;
        same += (c * (c - 1)) >> 1;
      } else if (u + 1 == ones_to) {
        const CountLanes c = ones_at_least - above;
        same += (c * (c - 1)) >> 1;
      }
      at_least = above;
    }
    const uint64_t all = uint64_t{size} * (size - 1) / 2;
    sum += WideLanes{} + all - __builtin_convertvector(same, WideLanes);
  }
};

// position_pairs and total_pairs of column a for the 16 lanes of a block.
template <int NK, bool kHolders>
void add_value_column_of_block(const Plan& plan, int a, WideLanes& sum) {
  const uint32_t* entries = plan.sorted.columns + a * plan.m;
  const uint32_t n = plan.sorted.column_size[a];
  const ByteLanes* column = plan.block_values + a * plan.m;
  const ValueColumn& keys = plan.tables.value_columns[a];
  ValueColumnCounters<NK, kHolders> counters;
  counters.ones_from = keys.ones_from;
  counters.ones_to = keys.ones_to;
  counters.entries = entries;
  counters.column = column;
  counters.one_key = keys.one;
  counters.one = static_cast<int8_t>(keys.one - keys.base);
  const uint8_t base = keys.base;
  if (kHolders && keys.holders) {
    LaneHolders holders(plan);
    counters.holders = &holders;
    count_column(
        entries, n, plan.limits.fold_positions,
        [&](uint32_t s) {
          if (s + kPrefetchAhead < n) {
            const uint32_t ahead = entries[s + kPrefetchAhead] & kPositionMask;
            __builtin_prefetch(column + ahead);
            __builtin_prefetch(holders.totals + uint64_t{ahead} * kLanes);
          }
          return reinterpret_cast<SignedByteLanes>(column[entries[s] & kPositionMask] - base);
        },
        counters);
    WideLanes pairs;
    for (int c = 0; c < kLanes; ++c) pairs[c] = holders.sum[c];
    sum += pairs;
  } else {
    count_column(
        entries, n, plan.limits.fold_positions,
        [&](uint32_t s) {
          if (s + kPrefetchAhead < n) {
            __builtin_prefetch(column + (entries[s + kPrefetchAhead] & kPositionMask));
          }
          return reinterpret_cast<SignedByteLanes>(column[entries[s] & kPositionMask] - base);
        },
        counters);
  }
  sum += counters.sum;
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

// Stores the pattern rows of a block's lanes at position p.
inline void store_general_block_position(Plan& plan, int64_t p, const uint32_t* rows) {
  std::copy(rows, rows + kLanes, plan.block_rows + p * kLanes);
}

// The three counts of lane c of a block with other pattern values; rows[j * kLanes + c] is the
// lane's pattern row at position j. Exact for any int values, in O(M * K * log M).
inline uint64_t count_general_case(const Plan& plan, const uint32_t* rows, int c) {
  const int* patterns = plan.patterns;
  const double* score = plan.score;
  const int k = plan.k;
  const int64_t m = plan.m;
  auto row_at = [&](int64_t j) -> int64_t { return rows[j * kLanes + c]; };
  uint64_t sum = 0;
  // Pairs of attributes within a position: at most 435 per position, so the plain rule, with the
  // difference formed in 64 bits so that its sign is right for any int values.
  for (int64_t j = 0; j < m; ++j) {
    const int64_t r = row_at(j);
    for (int l = 0; l < k; ++l) {
      for (int a = l + 1; a < k; ++a) {
        const int64_t d = int64_t{patterns[r + l * m]} - patterns[r + a * m];
        if (d != 0 && (score[j + l * m] - score[j + a * m]) * static_cast<double>(d) <= 0) ++sum;
      }
    }
  }
  for (int a = 0; a < k; ++a) {
    const uint32_t* col = plan.sorted.columns + a * m;
    const uint32_t n = plan.sorted.column_size[a];
    const uint32_t* value_rank = plan.tables.value_rank + a * m;
    const int* values = patterns + a * m;
    // Pairs of positions on a score tie within one finite group, with different values.
    for (uint32_t s = 0; s < n;) {
      uint32_t end = s + 1;
      while (end < n && (col[end] & kGroupStart) == 0) ++end;
      if (end - s > 1 && (col[s] & kInfinite) == 0) {
        uint64_t same = 0;
        // tally[v] counts the group's positions with value rank v so far, and is cleared after.
        for (uint32_t g = s; g < end; ++g)
          same += plan.tally[value_rank[row_at(col[g] & kPositionMask)]]++;
        for (uint32_t g = s; g < end; ++g)
          plan.tally[value_rank[row_at(col[g] & kPositionMask)]] = 0;
        const uint64_t size = end - s;
        sum += size * (size - 1) / 2 - same;
      }
      s = end;
    }
    // Pairs in strict score order with the values the other way round.
    sum += strict_inversions(col, n, plan.fenwick, plan.tables.value_count[a],
                             [&](uint32_t p, uint32_t* rank) {
                               *rank = value_rank[row_at(p)];
                               return true;
                             });
    // Pairs of positions both holding 1, with totals against the score order.
    sum += strict_inversions(col, n, plan.fenwick, plan.tables.total_count,
                             [&](uint32_t p, uint32_t* rank) {
                               const int64_t r = row_at(p);
                               *rank = plan.tables.total_rank[r];
                               return values[r] == 1;
                             });
  }
  return sum;
}

}  // namespace velno

#endif  // VELNO_CASE_GENERAL_H_
