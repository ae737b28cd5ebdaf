// The engine for one case with 0/1 patterns, on packed words: for tables beyond the block
// engine's reach, and for calls and blocks with very few cases.
#ifndef VELNO_CASE_BINARY_H_
#define VELNO_CASE_BINARY_H_

#include <algorithm>
#include <cstdint>

#include "lanes.h"
#include "pair_counts.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// The same pairs of an untied column in one pass, for one case whose packed words are words[p].
// Every position holds a value t: 0 if its pattern lacks attribute a, else the pattern's total
// (>= 1). Byte u of `below` counts the earlier positions with t >= u, and a position with value t
// adds byte t + 1: for t = 0 that is the earlier 1s above which this 0 lies (position_pairs), for
// t >= 1 the earlier positions holding attribute a with a higher total (total_pairs). The bytes
// are folded into `earlier` before they can wrap.
template <typename Word>
void add_untied_column_of_case(const Plan& plan, int a, const Word* words,
                               const uint64_t (*at_least)[4], uint64_t& sum) {
  const uint32_t* entries = plan.sorted.columns + a * plan.m;
  const uint32_t n = plan.sorted.column_size[a];
  const int k = plan.k;
  const int total_shift = 8 * plan.tables.planes;
  uint64_t below[4] = {};
  uint64_t earlier[kMaxAttributes + 2] = {};
  uint64_t window = 0;
  auto byte_at = [&below](int u) -> uint64_t { return (below[u >> 3] >> (8 * (u & 7))) & 0xff; };
  auto fold = [&]() {
    // The window's queries saw only the window's bytes: add the earlier windows' share. The
    // window holds byte v - byte v + 1 positions with value v (byte 0 stands for all of them).
    for (int v = 0; v < k; ++v)
      sum += earlier[v + 1] * ((v == 0 ? window : byte_at(v)) - byte_at(v + 1));
    for (int u = 1; u <= k; ++u) earlier[u] += byte_at(u);
    std::fill(below, below + 4, uint64_t{0});
    window = 0;
  };
  for (uint32_t s = 0; s < n; ++s) {
    if (s + kPrefetchAhead < n)
      __builtin_prefetch(words + (entries[s + kPrefetchAhead] & kPositionMask));
    const uint64_t w = words[entries[s] & kPositionMask];
    const int t = ((w >> a) & 1) != 0 ? static_cast<int>((w >> total_shift) & 0xff) : 0;
    sum += byte_at(t + 1);
    for (int q = 0; q < 4; ++q) below[q] += at_least[t][q];
    if (++window == kByteCounterMax) fold();
  }
  fold();
}

// The three counts of one case with 0/1 patterns; words[j] is the packed word of the pattern at
// position j.
template <typename Word>
uint64_t count_binary_case(const Plan& plan, const Word* words) {
  const int k = plan.k;
  const int64_t m = plan.m;
  const uint64_t mask_bits = (uint64_t{1} << (8 * plan.tables.planes)) - 1;
  uint64_t sum = 0;
  for (int64_t j = 0; j < m; ++j) {
    const uint64_t b = words[j] & mask_bits;
    if (plan.sorted_rows) {
      const uint8_t size = plan.sorted.row_size[j];
      add_ones_below_zeros<uint64_t>(
          plan.sorted.rows + j * k, size & kRowAttributeMask, (size & kRowUntied) != 0,
          kRowGroupStart, kRowInfinite,
          [b](uint8_t e, uint64_t& x) { x = (b >> (e & kRowAttributeMask)) & 1; }, sum);
      continue;
    }
    // A pair of attributes with a 1 and a 0 counts when the 1's score is not above the 0's.
    double ones[kMaxAttributes];
    double zeros[kMaxAttributes];
    int n_ones = 0;
    int n_zeros = 0;
    for (int a = 0; a < k; ++a) {
      const double v = plan.score[j + a * m];
      const int bit = static_cast<int>((b >> a) & 1);
      ones[n_ones] = v;
      zeros[n_zeros] = v;
      n_ones += bit;
      n_zeros += 1 - bit;
    }
    for (int i = 0; i < n_ones; ++i) {
      const double x = ones[i];
      for (int z = 0; z < n_zeros; ++z) sum += (x - zeros[z]) <= 0;
    }
  }
  // at_least[t] has byte u set to 1 for 1 <= u <= t: added to `below`, it counts a value t.
  uint64_t at_least[kMaxAttributes + 1][4] = {};
  for (int t = 1; t <= kMaxAttributes; ++t) {
    std::copy(at_least[t - 1], at_least[t - 1] + 4, at_least[t]);
    at_least[t][t >> 3] += uint64_t{1} << (8 * (t & 7));
  }
  for (int a = 0; a < k; ++a) {
    if (plan.sorted.column_untied[a]) {
      add_untied_column_of_case(plan, a, words, at_least, sum);
    } else {
      add_column_pairs_of_case(
          plan, a, [words](uint32_t p) { return uint64_t{words[p]}; }, sum);
    }
  }
  return sum;
}

template <typename Word>
uint64_t gather_and_count_case(const Plan& plan, const int* row, int n) {
  Word* words = reinterpret_cast<Word*>(plan.case_words);
  const int64_t m = plan.m;
  bool ok = true;
  for (int64_t j = 0; j < m; ++j) {
    const int r = row[j * int64_t{n}];
    const bool in = r >= 1 && r <= m;
    ok = ok && in;
    words[j] = static_cast<Word>(plan.tables.packed[in ? r - 1 : 0]);
  }
  return ok ? count_binary_case(plan, words) : kOutOfRange;
}

// One case counted on its own: its packed words gathered from its row of the ordering table
// (row[j * n] for position j), as 32-bit words when they fit, so that the column passes touch
// half the memory. Gives kOutOfRange for an ordering entry outside 1..M.
inline uint64_t count_binary_case_of(const Plan& plan, const int* row, int n) {
  return plan.k <= plan.limits.narrow_word_max_k ? gather_and_count_case<uint32_t>(plan, row, n)
                                                 : gather_and_count_case<uint64_t>(plan, row, n);
}

}  // namespace velno

#endif  // VELNO_CASE_BINARY_H_
