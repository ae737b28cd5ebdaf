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

// Byte u of the byte counters packed into the words `bytes`.
inline uint64_t byte_at(const uint64_t* bytes, int u) {
  return (bytes[u >> 3] >> (8 * (u & 7))) & 0xff;
}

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

// The counters of a column that one case sorts on its own, fed run by run in score order: the
// same counts as CaseColumnCounters, but a tie group is handed over whole. A group that fits in
// the window of byte counters goes in at once, after a fold if the window lacks room; a longer
// one goes straight to the wide counters, through the numbers of its values.
template <int W>
struct CaseRunCounters {
  const AtLeast& at_least;
  int k;
  uint32_t fold_positions;
  uint32_t window = 0;
  uint64_t below[W] = {};                     // byte u: the window's positions with t >= u
  uint64_t earlier[kMaxAttributes + 2] = {};  // the same over the folded windows
  uint64_t sum = 0;

  CaseRunCounters(const AtLeast& a, int k_, uint32_t fold_positions_)
      : at_least(a), k(k_), fold_positions(fold_positions_) {}

  void fold() {
    // The window's positions saw only the window's bytes: add what the folded windows hold for
    // them. The window holds seen(v) - seen(v + 1) positions with value v.
    uint64_t at_least_v = window;
    for (int v = 0; v < k; ++v) {
      const uint64_t above = byte_at(below, v + 1);
      sum += earlier[v + 1] * (at_least_v - above);
      at_least_v = above;
    }
    for (int u = 1; u <= k; ++u) earlier[u] += byte_at(below, u);
    std::fill(below, below + W, uint64_t{0});
    window = 0;
  }

  // A tie group of `size` positions, seen[v] of them with value v.
  void group_of_values(const uint64_t* seen, uint64_t size, bool finite) {
    fold();
    // Each member meets the earlier positions with a larger value; then the group joins them.
    for (int v = 0; v < k; ++v) sum += seen[v] * earlier[v + 1];
    uint64_t ones = 0;
    for (int v = k; v >= 1; --v) {
      ones += seen[v];
      earlier[v] += ones;
    }
    if (finite) sum += ones * (size - ones);
  }

  // The tie group value_at(from..to-1); with a finite score every 1-0 pair within it counts.
  template <typename ValueAt>
  void group(ValueAt value_at, uint32_t from, uint32_t to, bool finite) {
    const uint32_t size = to - from;
    if (size > fold_positions) {
      uint64_t seen[kMaxAttributes + 1] = {};
      for (uint32_t s = from; s < to; ++s) ++seen[value_at(s)];
      group_of_values(seen, size, finite);
      return;
    }
    if (window + size > fold_positions) fold();
    uint64_t pending[W] = {};
    for (uint32_t s = from; s < to; ++s) {
      const uint32_t t = value_at(s);
      sum += byte_at(below, t + 1);
      for (int q = 0; q < W; ++q) pending[q] += at_least.bytes[t][q];
    }
    for (int q = 0; q < W; ++q) below[q] += pending[q];
    window += size;
    const uint64_t ones = byte_at(pending, 1);
    if (finite) sum += ones * (size - ones);
  }

  // The sorted packed words w[0..n) (see case_split.h); no tie group spans two runs. Positions
  // with a score of their own are counted with the window's words in scalars, which stay in
  // registers (a copy in memory serves the reads); the rest goes through the members.
  void packed_run(const uint64_t* w, uint32_t n) {
    uint32_t s = 0;
    while (s < n) {
      uint64_t b0 = below[0];
      uint64_t b1 = W > 1 ? below[1] : 0;
      uint64_t b2 = W > 2 ? below[2] : 0;
      uint64_t b3 = W > 3 ? below[3] : 0;
      uint64_t total = sum;
      uint8_t spilled[8 * W];
      // Positions up to the window's end or the next tie group.
      const uint32_t room = std::min(n - s, fold_positions - window);
      uint32_t i = s;
      for (const uint32_t end = s + room; i < end; ++i) {
        const uint64_t word = w[i];
        if (i + 1 < n && ((w[i + 1] ^ word) >> kValueBits) == 0) break;
        const uint32_t t = static_cast<uint32_t>(word & kValueMask);
        // The words go to memory for the byte to be read back: cheaper than choosing the word.
        std::memcpy(spilled, &b0, sizeof b0);
        if (W > 1) std::memcpy(spilled + 8, &b1, sizeof b1);
        if (W > 2) std::memcpy(spilled + 16, &b2, sizeof b2);
        if (W > 3) std::memcpy(spilled + 24, &b3, sizeof b3);
        total += spilled[t + 1];
        const uint64_t* add = at_least.bytes[t];
        b0 += add[0];
        if (W > 1) b1 += add[1];
        if (W > 2) b2 += add[2];
        if (W > 3) b3 += add[3];
      }
      below[0] = b0;
      if (W > 1) below[1] = b1;
      if (W > 2) below[2] = b2;
      if (W > 3) below[3] = b3;
      sum = total;
      window += i - s;
      s = i;
      if (window == fold_positions) fold();
      if (s + 1 < n && ((w[s + 1] ^ w[s]) >> kValueBits) == 0) {
        uint32_t end = s + 2;
        while (end < n && ((w[end] ^ w[s]) >> kValueBits) == 0) ++end;
        group([w](uint32_t g) { return static_cast<uint32_t>(w[g] & kValueMask); }, s, end, true);
        s = end;
      }
    }
  }

  uint64_t finish() {
    fold();
    return sum;
  }
};

}  // namespace velno

#endif  // VELNO_CASE_COUNTERS_H_
