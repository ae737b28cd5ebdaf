// The byte counters of one column pass for a single case, in words of 8 bytes.
#ifndef VELNO_CASE_COUNTERS_H_
#define VELNO_CASE_COUNTERS_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// at_least[t] has byte u set to 1 for 1 <= u <= t: added to byte counters, it counts a value t
// in every counter of a value up to t.
struct AtLeast {
  uint64_t bytes[kMaxAttributes + 1][4] = {};
  AtLeast() {
    for (int t = 1; t <= kMaxAttributes; ++t) {
      std::copy(bytes[t - 1], bytes[t - 1] + 4, bytes[t]);
      bytes[t][t >> 3] += uint64_t{1} << (8 * (t & 7));
    }
  }
};

// The counters of one column pass for one case (see count_column), in W words of 8 bytes: a
// position's value t is at most K, and W * 8 > K + 1. Byte u of `below` counts the window's
// positions before the current tie group with t >= u, so a position with value t finds the
// larger values before it in byte t + 1.
template <int W>
struct CaseColumnCounters {
  const AtLeast& at_least;
  int k;
  uint64_t below[W] = {};
  uint64_t pending[W] = {};                   // the current tie group's members in the window
  uint64_t earlier[kMaxAttributes + 2] = {};  // byte u of `below` over the folded windows
  uint64_t pending_earlier[kMaxAttributes + 2] = {};  // byte u of `pending` over them
  uint64_t sum = 0;

  CaseColumnCounters(const AtLeast& a, int k_) : at_least(a), k(k_) {}

  static uint64_t byte_at(const uint64_t* bytes, int u) {
    return (bytes[u >> 3] >> (8 * (u & 7))) & 0xff;
  }

  template <bool kPending>
  void visit(int t) {
    sum += byte_at(below, t + 1);
    uint64_t* to = kPending ? pending : below;
    for (int q = 0; q < W; ++q) to[q] += at_least.bytes[t][q];
  }

  void fold(uint32_t window) {
    // The window's positions saw only the window's bytes: add what the folded windows hold for
    // them. The window holds seen(v) - seen(v + 1) positions with value v.
    uint64_t at_least_v = window;
    for (int v = 0; v < k; ++v) {
      const uint64_t above = byte_at(below, v + 1) + byte_at(pending, v + 1);
      sum += earlier[v + 1] * (at_least_v - above);
      at_least_v = above;
    }
    for (int u = 1; u <= k; ++u) {
      earlier[u] += byte_at(below, u);
      pending_earlier[u] += byte_at(pending, u);
    }
    std::fill(below, below + W, uint64_t{0});
    std::fill(pending, pending + W, uint64_t{0});
  }

  void commit(bool straddled, bool finite, uint32_t size) {
    if (finite) {
      // Every member holding the attribute (t >= 1) and every one lacking it form a pair.
      const uint64_t ones = pending_earlier[1] + byte_at(pending, 1);
      sum += ones * (size - ones);
    }
    if (straddled) {
      for (int u = 1; u <= k; ++u) {
        earlier[u] += pending_earlier[u];
        pending_earlier[u] = 0;
      }
    } else {
      for (int q = 0; q < W; ++q) below[q] += pending[q];
      std::fill(pending, pending + W, uint64_t{0});
    }
  }
};

}  // namespace velno

#endif  // VELNO_CASE_COUNTERS_H_
