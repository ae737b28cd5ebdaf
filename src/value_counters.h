// The counters of one column pass of the value-block engine: a byte counter per key of a
// column of other pattern values, for the 16 lanes of a block.
#ifndef VELNO_VALUE_COUNTERS_H_
#define VELNO_VALUE_COUNTERS_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// Groups of equal scores up to this size may count their pairs of different values member by
// member.
constexpr uint32_t kSmallGroup = 16;

// The counters of one column pass over byte keys 0..NK-1 for the 16 lanes of a block (see
// count_column). below[u] counts the window's positions with key >= u, so the number of larger
// keys, below[t + 1], is the largest below[u] over u > t: below[u] does not grow with u. The
// keys [ones_from, ones_to) are one value (kKeys: the 1s of different totals); within a group of
// equal finite scores every pair of different values counts.
template <int NK>
struct ValueColumnCounters {
  ByteLanes below[NK] = {};
  ByteLanes pending[NK] = {};           // the current tie group's members in the window
  CountLanes earlier[NK] = {};          // below[u] of the folded windows
  CountLanes pending_earlier[NK] = {};  // pending[u] of the folded windows
  HalfLanes found = {};                 // the window's answers, at most 255 * 255
  HalfLanes level = {};                 // pairs within groups since the last fold, < 2^15
  WideLanes sum = {};
  SignedByteLanes group[kSmallGroup];  // the keys of a small group's members
  uint32_t group_size = 0;
  int ones_from = 0;
  int ones_to = 0;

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
    if (kPending) {
      if (group_size < kSmallGroup) group[group_size] = t;
      ++group_size;
    }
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

}  // namespace velno

#endif  // VELNO_VALUE_COUNTERS_H_
