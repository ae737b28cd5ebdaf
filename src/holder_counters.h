// Counters of the positions holding a 1, per lane of a block of other pattern values, by the
// base-16 digits of their total ranks: what the value-block engine uses when the totals of the
// rows holding a 1 are too many for a counter each.
#ifndef VELNO_HOLDER_COUNTERS_H_
#define VELNO_HOLDER_COUNTERS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "plan.h"

namespace velno {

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

}  // namespace velno

#endif  // VELNO_HOLDER_COUNTERS_H_
