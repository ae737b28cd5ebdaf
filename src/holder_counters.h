// Counters of the positions holding a 1, per lane of a block of other pattern values, by the
// base-16 digits of their total ranks: what the value-block engine uses when the totals of the
// rows holding a 1 are too many for a counter each.
#ifndef VELNO_HOLDER_COUNTERS_H_
#define VELNO_HOLDER_COUNTERS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Lane c's bit of `on` (all ones or zero per lane) at bit c.
inline uint32_t lane_mask(const ByteLanes& on) {
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &on, sizeof v);
  return static_cast<uint32_t>(_mm_movemask_epi8(v));
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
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

// kHolders: a lane's positions holding a 1 so far, counted by the base-16 digits of their total
// ranks. Counter x of a group for level l counts the ranks with the group's digits above l and
// digit l above x, so a rank's count of higher ranks takes one counter per level, and adding a
// rank adds 1 to the counters below its digit, one vector per level. A query sees fewer ranks
// than a lane has positions (its own is not in), at most 2^16 - 1, so 16 bits hold them.
struct LaneHolders {
  HalfLanes* counts;
  int levels;
  HalfLanes below[16];     // below[d]: 1 in the counters under digit d
  const uint16_t* totals;  // the lanes' total ranks at each position
  uint32_t* lists;         // m per lane
  int64_t m;
  uint64_t sum[kLanes] = {};

  explicit LaneHolders(const Plan& plan)
      : counts(plan.lane_trees),
        levels(holder_levels(plan.tables.holder_totals)),
        totals(plan.block_totals),
        lists(plan.lane_holders),
        m(plan.m) {
    for (int d = 0; d < 16; ++d) {
      for (int x = 0; x < 16; ++x) below[d][x] = x < d ? 1 : 0;
    }
  }

  // Adds to `sum` the pairs of positions holding a 1 in one column whose totals run strictly
  // against the scores, the column's sorted entries and byte keys given, `one` the key of the
  // value 1. The positions are first listed lane by lane, each with its total rank and its group
  // of equal scores, and each lane's list is then counted in a loop of its own, apart from the
  // vector pass over the column: within it, the scalar steps of the lanes cost about twice as much.
  void add_column(const uint32_t* entries, uint32_t n, const ByteLanes* column, uint8_t one) {
    uint32_t size[kLanes] = {};
    uint32_t start = 0;
    for (uint32_t s = 0; s < n; ++s) {
      if (s + kPrefetchAhead < n) {
        const uint32_t ahead = entries[s + kPrefetchAhead] & kPositionMask;
        __builtin_prefetch(column + ahead);
        __builtin_prefetch(totals + uint64_t{ahead} * kLanes);
      }
      const uint32_t e = entries[s];
      if ((e & kGroupStart) != 0) start = s;
      const uint32_t p = e & kPositionMask;
      const uint16_t* rank = totals + uint64_t{p} * kLanes;
      for (uint32_t mask = lane_mask(reinterpret_cast<ByteLanes>(column[p] == one)); mask != 0;
           mask &= mask - 1) {
        const int c = __builtin_ctz(mask);
        lists[c * m + size[c]++] = start << 16 | rank[c];
      }
    }
    for (int c = 0; c < kLanes; ++c) add_lane(c, lists + c * m, size[c]);
  }

 private:
  // Lane c's list: each entry the first entry of its group (high half) and its rank. A group of
  // equal scores asks for its members' counts before it counts them, so that no tie counts.
  void add_lane(int c, const uint32_t* list, uint32_t size) {
    switch (levels) {
      case 1:
        return add_lane_of<1>(c, list, size);
      case 2:
        return add_lane_of<2>(c, list, size);
      case 3:
        return add_lane_of<3>(c, list, size);
      default:
        return add_lane_of<4>(c, list, size);
    }
  }

  // The lanes are counted one after the other, each in the same counters. The top level's group,
  // which every rank reads and adds to, is a local of the loop rather than one of the counters.
  template <int L>
  void add_lane_of(int c, const uint32_t* list, uint32_t size) {
    std::fill(counts, counts + holder_groups(L), HalfLanes{});
    HalfLanes top = {};
    uint64_t total = 0;
    for (uint32_t i = 0; i < size;) {
      uint32_t end = i + 1;
      while (end < size && (list[end] >> 16) == (list[i] >> 16)) ++end;
      if (end == i + 1) {
        // Most of a lane's positions share their score with none of its others.
        const uint32_t r = list[i] & 0xffff;
        total += higher<L>(top, r);
        insert<L>(top, r);
      } else {
        for (uint32_t g = i; g < end; ++g) total += higher<L>(top, list[g] & 0xffff);
        for (uint32_t g = i; g < end; ++g) insert<L>(top, list[g] & 0xffff);
      }
      i = end;
    }
    sum[c] += total;
  }

  // Level l's counter for rank r: group holder_groups(L - 1 - l) + (r >> (4 * l + 4)), digit
  // (r >> 4 * l) & 15; the top level's group is `top`.
  template <int L>
  uint32_t higher(const HalfLanes& top, uint32_t r) const {
    uint32_t count = top[(r >> (4 * (L - 1))) & 15];
    for (int l = 0; l + 1 < L; ++l) {
      const uint32_t g = holder_groups(L - 1 - l) + (r >> (4 * l + 4));
      count += reinterpret_cast<const uint16_t*>(counts + g)[(r >> (4 * l)) & 15];
    }
    return count;
  }
  template <int L>
  void insert(HalfLanes& top, uint32_t r) const {
    top += below[(r >> (4 * (L - 1))) & 15];
    for (int l = 0; l + 1 < L; ++l) {
      counts[holder_groups(L - 1 - l) + (r >> (4 * l + 4))] += below[(r >> (4 * l)) & 15];
    }
  }
};

}  // namespace velno

#endif  // VELNO_HOLDER_COUNTERS_H_
