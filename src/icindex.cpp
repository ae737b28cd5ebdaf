#include "icindex.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "block_binary.h"
#include "block_tied.h"
#include "block_values.h"
#include "case_binary.h"
#include "case_general.h"
#include "path_limits.h"
#include "plan.h"

// One call. The index of a case counts discordant pairs among M = 2^K positions, which the plain
// double loops do in O(K * M^2). Here pairs are never enumerated: the score table is the same for
// every case, so the plan sorts each score column and row once, and each case is then a few
// passes over those orders with running counters. Cases go in blocks of 16, one lane of a byte
// vector each, or one at a time where a block does not pay.

namespace velno {
namespace {

// R's NA for integers; a case whose index cannot be given gets it.
constexpr int kNaInteger = INT_MIN;

// M = 2^K as a 32-bit signed value: negative for K = 31, 0 outside 0..31.
int pattern_count(int k) {
  if (k < 0 || k > 31) return 0;
  if (k == 31) return INT_MIN;
  return 1 << k;
}

// How many positions ahead read_block asks for the ordering entries.
constexpr int64_t kOrderAhead = 16;

int index_of(uint64_t count) { return count > INT_MAX ? kNaInteger : static_cast<int>(count); }

// Copies the pattern rows of cases first..first+lanes-1 at every position into the block with
// `store(plan, p, rows)`, and says which cases hold only entries in 1..M. The lanes past `lanes`
// are padding: they read pattern row 1, and their counts are dropped.
template <typename Store>
void read_block(Plan& plan, const int* order, int n, int first, int lanes, bool* in_range,
                Store store) {
  for (int c = 0; c < kLanes; ++c) in_range[c] = true;
  for (int64_t j = 0; j < plan.m; ++j) {
    const int* column = order + j * int64_t{n} + first;
    if (j + kOrderAhead < plan.m) {
      // The block's entries at one position are a short run, N entries after the last: with
      // many cases each lies in a page of its own, which the hardware does not fetch ahead.
      const int* ahead = column + kOrderAhead * int64_t{n};
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + lanes - 1);
    }
    uint32_t rows[kLanes];
    for (int c = 0; c < kLanes; ++c) {
      const int r = c < lanes ? column[c] : 1;
      const bool ok = r >= 1 && r <= plan.m;
      in_range[c] = in_range[c] && ok;
      rows[c] = ok ? static_cast<uint32_t>(r - 1) : 0;
    }
    store(plan, j, rows);
  }
}

// Whether every case puts one pattern at every position, a pattern whose entries are all equal:
// such a case has no pair of cells that differ, and its index is 0. A call of such cases alone
// (R asks for one to tell whether the working memory can be obtained) then needs no set-up.
// Other calls stop looking at their first case that is not such a case, nearly always case 1.
bool only_flat_cases(const int* order, int n, int64_t m, const int* patterns, int k) {
  for (int i = 0; i < n; ++i) {
    const int r = order[i];
    if (r < 1 || r > m) return false;
    const int* row = patterns + (r - 1);
    for (int a = 1; a < k; ++a) {
      if (row[a * m] != row[0]) return false;
    }
    for (int64_t j = 1; j < m; ++j) {
      if (order[i + j * n] != r) return false;
    }
  }
  return true;
}

}  // namespace

void count_indexes(int* result, int k, int n, const int* order, const int* patterns,
                   const double* score, const Limits& limits) {
  const int signed_m = pattern_count(k);
  if (n <= 0) return;
  if (signed_m <= 0) {
    std::fill(result, result + n, 0);
    return;
  }

  Plan plan(k, signed_m, n, limits, patterns, score);
  Arena sizing;
  plan.carve(sizing);
  if (sizing.used() > SIZE_MAX) {
    std::fill(result, result + n, kNaInteger);
    return;
  }
  Arena arena(static_cast<size_t>(sizing.used()));
  if (arena.failed()) {
    std::fill(result, result + n, kNaInteger);
    return;
  }
  if (only_flat_cases(order, n, signed_m, patterns, k)) {
    std::fill(result, result + n, 0);
    return;
  }
  plan.carve(arena);
  plan.prepare();

  const bool binary = plan.tables.binary;
  const bool blocks_fit =
      k >= 1 && k <= std::min(limits.block_max_k, kBlockMaxK) && plan.sorted_rows;
  uint64_t count[kLanes];
  bool in_range[kLanes];
  for (int first = 0; first < n; first += kLanes) {
    const int lanes = std::min(kLanes, n - first);
    if (!binary && plan.value_blocks()) {
      read_block(
          plan, order, n, first, lanes, in_range,
          [](Plan& p, int64_t j, const uint32_t* rows) { store_value_block_position(p, j, rows); });
      count_value_block(plan, count);
      for (int c = 0; c < lanes; ++c) count[c] = in_range[c] ? count[c] : kOutOfRange;
    } else if (!binary) {
      read_block(plan, order, n, first, lanes, in_range, store_general_block_position);
      for (int c = 0; c < lanes; ++c) {
        count[c] = in_range[c] ? count_general_case(plan, plan.block_rows, c) : kOutOfRange;
      }
    } else if (plan.one_score) {
      TiedBlock tied(k, limits.fold_positions);
      read_block(plan, order, n, first, lanes, in_range,
                 [&tied](Plan& p, int64_t, const uint32_t* rows) { tied.add(p, rows); });
      tied.finish(plan.m, count);
      for (int c = 0; c < lanes; ++c) count[c] = in_range[c] ? count[c] : kOutOfRange;
    } else if (blocks_fit && lanes >= limits.min_block_cases) {
      read_block(plan, order, n, first, lanes, in_range, store_binary_block_position);
      count_binary_block(plan, count);
      for (int c = 0; c < lanes; ++c) count[c] = in_range[c] ? count[c] : kOutOfRange;
    } else {
      for (int c = 0; c < lanes; ++c) count[c] = count_binary_case_of(plan, order + first + c, n);
    }
    for (int c = 0; c < lanes; ++c) result[first + c] = index_of(count[c]);
  }
}

}  // namespace velno

extern "C" void icindex_(int* result, const int* nattr, const int* nobs, const int* order,
                         const int* patterns, const double* score) {
  velno::count_indexes(result, *nattr, *nobs, order, patterns, score, velno::Limits{});
}
