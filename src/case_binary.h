// The engine for one case with 0/1 patterns, on packed words: for calls and blocks with very few
// cases, down to the one large case.
#ifndef VELNO_CASE_BINARY_H_
#define VELNO_CASE_BINARY_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "case_columns.h"
#include "case_counters.h"
#include "pair_counts.h"
#include "plan.h"
#include "row_pairs_wide.h"
#include "score_order.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velno {

// A case's words up to this many bytes stay in a core's cache: the column passes, which read
// them in score order, at random, ask for them ahead of time only beyond.
constexpr uint64_t kPrefetchFromBytes = 256 * 1024;

// position_pairs and total_pairs of column a (entries[0..n) sorted) for one case whose packed
// words are words[p]. A position's value is 0 where its pattern lacks attribute a, else the
// pattern's total.

template <int W, bool kPrefetch, typename Word>
uint64_t column_pairs_of_case(const Plan& plan, int a, const uint32_t* entries, uint32_t n,
                              const Word* words, const AtLeast& at_least) {
  const int total_shift = 8 * plan.tables.planes;
  CaseColumnCounters<W> counters(at_least, plan.k);
  count_column(
      entries, n, plan.limits.fold_positions,
      [&](uint32_t s) {
        if (kPrefetch && s + kPrefetchAhead < n) {
          __builtin_prefetch(words + (entries[s + kPrefetchAhead] & kPositionMask));
        }
        const Word w = words[entries[s] & kPositionMask];
        const uint32_t has = static_cast<uint32_t>(w >> a) & 1;
        const uint32_t total = static_cast<uint32_t>(w >> total_shift) & 0xff;
        return static_cast<int>(total & (0u - has));
      },
      counters);
  return counters.sum;
}

// attribute_pairs of one position from its sorted score row with ties: pairs of a 1 and a 0
// whose 1 lies below the 0, or level with it in a group of equal finite scores. `bits` holds the
// pattern's attribute bits. Without branches: a group start moves the group's 1s below. Where
// every group is finite, a 0 meets all 1s before it and a 1 the 0s before it in its group.
inline uint64_t row_pairs_of_case(const uint8_t* entries, uint8_t size, uint64_t bits) {
  const int n = size & kRowAttributeMask;
  if ((size & kRowInfiniteTie) == 0) {
    uint64_t total = 0;
    uint64_t ones = 0;
    uint64_t group_zeros = 0;
    for (int s = 0; s < n; ++s) {
      const uint8_t e = entries[s];
      group_zeros &= 0 - static_cast<uint64_t>((e & kRowGroupStart) == 0);
      const uint64_t x = (bits >> (e & kRowAttributeMask)) & 1;
      total += (ones & (x - 1)) + (group_zeros & (0 - x));
      ones += x;
      group_zeros += 1 - x;
    }
    return total;
  }
  uint64_t total = 0;
  uint64_t ones_below = 0;
  uint64_t group_ones = 0;
  uint64_t group_zeros = 0;
  for (int s = 0; s < n; ++s) {
    const uint8_t e = entries[s];
    const uint64_t starts = 0 - static_cast<uint64_t>((e & kRowGroupStart) != 0);
    const uint64_t finite = 0 - static_cast<uint64_t>((e & kRowInfinite) == 0);
    ones_below += group_ones & starts;
    group_ones &= ~starts;
    group_zeros &= ~starts;
    const uint64_t x = (bits >> (e & kRowAttributeMask)) & 1;
    // A 0 meets the 1s below it and, in a finite group, the group's 1s so far; a 1 the group's
    // 0s so far.
    total += (ones_below + (group_ones & finite)) & (x - 1);
    total += group_zeros & finite & (0 - x);
    group_ones += x;
    group_zeros += 1 - x;
  }
  return total;
}

// attribute_pairs of position j compared pair by pair: a 1 and a 0 count when the 1's score
// minus the 0's is not above zero (so neither NaN, nor equal infinities, count). The longer
// side is padded with NaN to whole vectors.
inline uint64_t row_pairs_direct(const double* score, int64_t m, int k, int64_t j, uint64_t bits) {
  double ones[kMaxAttributes + 4];
  double zeros[kMaxAttributes + 4];
  int64_t n_ones = 0;
  const double* v = score + j;
  for (int64_t a = 0; a < k; ++a, v += m, bits >>= 1) {
    ones[n_ones] = *v;
    zeros[a - n_ones] = *v;
    n_ones += static_cast<int64_t>(bits & 1);
  }
  const int n_zeros = k - static_cast<int>(n_ones);
  // The inner side is the longer one, taken two vectors at a time.
  const bool zeros_inner = n_ones <= n_zeros;
  const double* outer = zeros_inner ? ones : zeros;
  double* inner = zeros_inner ? zeros : ones;
  const int n_outer = zeros_inner ? static_cast<int>(n_ones) : n_zeros;
  const int n_inner = zeros_inner ? n_zeros : static_cast<int>(n_ones);
  for (int i = n_inner; i < n_inner + 3; ++i) inner[i] = NAN;
  // The 1's score minus the 0's, whichever side is inner; -1 where it is not above 0.
  DoubleMasks found = {};
  auto compare = [&](auto difference) {
    for (int o = 0; o < n_outer; ++o) {
      const Doubles x = {outer[o], outer[o]};
      for (int i = 0; i < n_inner; i += 4) {
        Doubles y0;
        Doubles y1;
        std::memcpy(&y0, inner + i, sizeof y0);
        std::memcpy(&y1, inner + i + 2, sizeof y1);
        found += (difference(x, y0) <= 0) + (difference(x, y1) <= 0);
      }
    }
  };
  if (zeros_inner) {
    compare([](const Doubles& one, const Doubles& zero) { return one - zero; });
  } else {
    compare([](const Doubles& zero, const Doubles& one) { return one - zero; });
  }
  return static_cast<uint64_t>(-(found[0] + found[1]));
}

// attribute_pairs of a case compared pair by pair, for rows of scores taken up to
// limits.row_chunk_rows at a time from each column into `chunk` (room for 2 * m doubles): read
// in long runs, the k columns stream in from memory instead of waiting for a word from each at
// every row. A column's run takes a cache line more than its scores, so that a row's k scores, a
// power of 2 of doubles apart otherwise, do not all fall in one cache set. Tables too short for
// chunks of limits.row_chunk_min rows are read in place. Where the processor has wide vectors,
// the chunks hold rows instead (row_pairs_wide.h).
constexpr int64_t kRowPad = 8;

template <typename Word>
uint64_t row_pairs_in_chunks(const Plan& plan, const Word* words, double* chunk) {
  const int k = plan.k;
  const int64_t m = plan.m;
  const uint64_t mask_bits = (uint64_t{1} << (8 * plan.tables.planes)) - 1;
  uint64_t sum = 0;
  const int64_t fewest = std::max<int64_t>(plan.limits.row_chunk_min, 1);
  if (k >= 2 && plan.limits.wide_vectors && wide_vectors_available()) {
    // Rows of whole vectors, in the same room.
    int64_t wide_rows = std::max<int64_t>(plan.limits.row_chunk_rows, fewest);
    const int64_t width = wide_row_vectors(k) * kWideLanes;
    while (wide_rows > fewest && 2 * m < width * wide_rows) wide_rows /= 2;
    if (2 * m >= width * wide_rows) {
      return wide_row_pairs(plan.score, m, k, words, mask_bits, 8 * plan.tables.planes, wide_rows,
                            chunk);
    }
  }
  int64_t chunk_rows = std::max<int64_t>(plan.limits.row_chunk_rows, fewest);
  while (chunk_rows > fewest && 2 * m < k * (chunk_rows + kRowPad)) chunk_rows /= 2;
  const int64_t stride = chunk_rows + kRowPad;
  if (2 * m < k * stride) {
    for (int64_t j = 0; j < m; ++j)
      sum += row_pairs_direct(plan.score, m, k, j, words[j] & mask_bits);
    return sum;
  }
  for (int64_t first = 0; first < m; first += chunk_rows) {
    const int64_t rows = std::min(chunk_rows, m - first);
    for (int a = 0; a < k; ++a) {
      std::memcpy(chunk + a * stride, plan.score + a * m + first, rows * sizeof(double));
    }
    // The next chunk's scores are asked for while this one is counted, its cache lines column
    // by column, spread evenly over the rows, so that its copy finds them in cache instead of
    // waiting on memory.
    const int64_t next = first + rows;
    const int64_t next_rows = std::min(chunk_rows, m - next);
    const int64_t lines = next_rows > 0 ? k * ((next_rows + 7) / 8) : 0;
    int64_t due = 0;
    int ahead_column = 0;
    int64_t ahead_row = 0;
    for (int64_t j = 0; j < rows; ++j) {
      for (due += lines; due >= rows; due -= rows) {
        __builtin_prefetch(plan.score + ahead_column * m + next + ahead_row);
        ahead_row += 8;
        if (ahead_row >= next_rows) {
          ahead_row = 0;
          ++ahead_column;
        }
      }
      sum += row_pairs_direct(chunk, stride, k, j, words[first + j] & mask_bits);
    }
  }
  return sum;
}

// The values of one case's positions in column a: 0 where the pattern lacks attribute a, else
// the pattern's total; one at a time, or a run of them, four or two at a time in vectors.
template <typename Word>
struct CaseColumnValues {
  const Word* words;
  int a;
  int total_shift;

  uint32_t operator()(uint32_t j) const {
    const Word w = words[j];
    const uint32_t has = static_cast<uint32_t>(w >> a) & 1;
    return static_cast<uint32_t>(w >> total_shift) & 0xff & (0u - has);
  }

  // t[i] = the value of position first + i, for i < n.
  void values(uint32_t first, uint32_t n, uint32_t* t) const {
    const Word* w = words + first;
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i attribute = _mm_cvtsi32_si128(a);
    const __m128i total = _mm_cvtsi32_si128(total_shift);
    const __m128i zero = _mm_setzero_si128();
    if (sizeof(Word) == 4) {
      const __m128i one = _mm_set1_epi32(1);
      const __m128i byte = _mm_set1_epi32(0xff);
      for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        const __m128i has = _mm_and_si128(_mm_srl_epi32(x, attribute), one);
        const __m128i sum = _mm_and_si128(_mm_srl_epi32(x, total), byte);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i),
                         _mm_and_si128(sum, _mm_sub_epi32(zero, has)));
      }
    } else {
      const __m128i one = _mm_set1_epi64x(1);
      const __m128i byte = _mm_set1_epi64x(0xff);
      for (; i + 2 <= n; i += 2) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        const __m128i has = _mm_and_si128(_mm_srl_epi64(x, attribute), one);
        const __m128i sum = _mm_and_si128(_mm_srl_epi64(x, total), byte);
        // The low halves of the two 64-bit values, side by side.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(t + i),
                         _mm_shuffle_epi32(_mm_and_si128(sum, _mm_sub_epi64(zero, has)), 0x08));
      }
    }
#endif
    for (; i < n; ++i) t[i] = (*this)(first + i);
  }
};

// The three counts of the one case of a call, which sorts the columns in its own passes.
template <int W, typename Word>
uint64_t count_case_by_columns(const Plan& plan, const Word* words) {
  uint64_t sum = row_pairs_in_chunks(plan, words, reinterpret_cast<double*>(plan.case_keys));
  const AtLeast at_least;
  for (int a = 0; a < plan.k; ++a) {
    const CaseColumnValues<Word> values{words, a, 8 * plan.tables.planes};
    sum += column_pairs_by_case<W>(plan, a, values, at_least);
  }
  return sum;
}

// The three counts of one case with 0/1 patterns, W words of counters; words[j] is the packed
// word of the pattern at position j.
template <int W, typename Word>
uint64_t count_binary_case(const Plan& plan, const Word* words) {
  const int k = plan.k;
  const int64_t m = plan.m;
  const uint64_t mask_bits = (uint64_t{1} << (8 * plan.tables.planes)) - 1;
  const int total_shift = 8 * plan.tables.planes;
  uint64_t sum = 0;
  if (plan.sorted_rows) {
    for (int64_t j = 0; j < m; ++j) {
      const uint64_t b = words[j] & mask_bits;
      const uint8_t size = plan.sorted.row_size[j];
      if ((size & kRowWholeGroup) != 0) {
        // One group of equal finite scores: the pattern's 1s times its 0s.
        const uint64_t ones = static_cast<uint64_t>(words[j] >> total_shift) & 0xff;
        sum += ones * (static_cast<uint64_t>(k) - ones);
        continue;
      }
      const uint8_t* row = plan.sorted.rows + j * k;
      if ((size & kRowUntied) == 0) {
        sum += row_pairs_of_case(row, size, b);
        continue;
      }
      const int n = size & kRowAttributeMask;
      uint64_t ones_below = 0;
      for (int s = 0; s < n; ++s) {
        const uint64_t x = (b >> (row[s] & kRowAttributeMask)) & 1;
        // x - 1 is all ones for a 0 and zero for a 1: a 0 adds the 1s below it.
        sum += ones_below & (x - 1);
        ones_below += x;
      }
    }
  } else {
    for (int64_t j = 0; j < m; ++j)
      sum += row_pairs_direct(plan.score, m, k, j, words[j] & mask_bits);
  }
  const AtLeast at_least;
  const bool prefetch = m * sizeof(Word) > kPrefetchFromBytes;
  for (int a = 0; a < k; ++a) {
    if (plan.sorted.column_one_group[a]) {
      // One group of equal finite scores: the 1s times the 0s, the 1s counted in position order.
      uint64_t ones = 0;
      for (int64_t j = 0; j < m; ++j) ones += static_cast<uint64_t>(words[j] >> a) & 1;
      sum += ones * (static_cast<uint64_t>(m) - ones);
      continue;
    }
    const uint32_t* entries = plan.sorted.columns + a * m;
    const uint32_t n = plan.sorted.column_size[a];
    sum += prefetch ? column_pairs_of_case<W, true>(plan, a, entries, n, words, at_least)
                    : column_pairs_of_case<W, false>(plan, a, entries, n, words, at_least);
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
    words[j] = static_cast<Word>(plan.tables.packed_word(in ? r - 1 : 0));
  }
  if (!ok) return kOutOfRange;
  // The counters need bytes 1..K + 1.
  switch ((plan.k + 1) / 8) {
    case 0:
      return plan.columns_by_case ? count_case_by_columns<1>(plan, words)
                                  : count_binary_case<1>(plan, words);
    case 1:
      return plan.columns_by_case ? count_case_by_columns<2>(plan, words)
                                  : count_binary_case<2>(plan, words);
    case 2:
      return plan.columns_by_case ? count_case_by_columns<3>(plan, words)
                                  : count_binary_case<3>(plan, words);
    default:
      return plan.columns_by_case ? count_case_by_columns<4>(plan, words)
                                  : count_binary_case<4>(plan, words);
  }
}

// One case counted on its own: its packed words gathered from its row of the ordering table
// (row[j * n] for position j), as 32-bit words when they fit, so that the column passes touch
// half the memory. Gives kOutOfRange for an ordering entry outside 1..M.
inline uint64_t count_binary_case_of(const Plan& plan, const int* row, int n) {
  return plan.tables.narrow ? gather_and_count_case<uint32_t>(plan, row, n)
                            : gather_and_count_case<uint64_t>(plan, row, n);
}

}  // namespace velno

#endif  // VELNO_CASE_BINARY_H_
