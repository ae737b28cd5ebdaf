// The per-call tables: whatever depends on the score and pattern tables only, built once and
// shared by every case, and the scratch the cases reuse. All of it lives in one malloc'd block,
// measured and then carved by the same code.
#ifndef VELNO_PLAN_H_
#define VELNO_PLAN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lanes.h"
#include "path_limits.h"
#include "pattern_tables.h"
#include "radix_sort.h"
#include "score_order.h"
#include "value_keys.h"

namespace velno {

// One block carved into the call's arrays. With no block it only adds up the sizes, so that the
// same carving code both measures and lays out the workspace.
class Arena {
 public:
  Arena() = default;
  explicit Arena(size_t bytes) : base_(static_cast<char*>(std::malloc(bytes > 0 ? bytes : 1))) {}
  ~Arena() { std::free(base_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  bool failed() const { return base_ == nullptr; }
  uint64_t used() const { return used_; }

  template <typename T>
  T* take(uint64_t count) {
    const uint64_t start = (used_ + 63) & ~uint64_t{63};  // cache-line aligned
    used_ = start + count * sizeof(T);
    return base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + start);
  }

 private:
  char* base_ = nullptr;
  uint64_t used_ = 0;
};

struct Plan {
  // The call.
  int k = 0;
  int64_t m = 0;
  Limits limits;
  const int* patterns = nullptr;  // m x k, the caller's
  const double* score = nullptr;  // m x k, the caller's
  bool sorted_rows = false;       // attribute_pairs from sorted rows, else pair by pair
  // A call with one case shares no sort: its columns are sorted in its own passes, with the
  // case's values beside the keys, and no sorted order is kept.
  bool columns_by_case = false;

  SortedScores sorted;
  PatternTables tables;

  // Scratch. The sorting is done before the first case, so one area serves the sort and then
  // the cases: a block's pattern rows (other values) or bit planes (0/1), or one case's words.
  KeyedPosition* sort_a = nullptr;  // m
  KeyedPosition* sort_b = nullptr;  // m
  uint32_t* histogram = nullptr;    // kColumnHistogramSize, for columns that are radix sorted
  uint32_t* fenwick = nullptr;      // m + 1
  uint32_t* tally = nullptr;        // m
  uint32_t* block_rows = nullptr;   // m * kLanes: the pattern row of each lane at each position
  // 0/1 blocks: planes + 2 arrays of m byte vectors: bit plane q (attributes 8q..8q+7 of each
  // lane's pattern at each position), then the lanes' totals, then one column's values.
  ByteLanes* block_bits = nullptr;
  uint64_t* case_words = nullptr;  // m: one case's packed words
  // With columns_by_case: one column's keys and values, and their scratch, and its group flags.
  uint64_t* case_keys = nullptr;   // 2 * m
  uint8_t* case_values = nullptr;  // 2 * m
  uint32_t* case_flags = nullptr;  // m

  // Blocks of other values: the lanes' byte keys of attribute a at position p at
  // block_values[a * m + p] (in the scratch); with kHolders the lanes' total ranks at
  // block_totals[p * kLanes + c], and per lane the counts of those ranks so far.
  ByteLanes* block_values = nullptr;  // k * m
  uint16_t* block_totals = nullptr;   // m * kLanes
  HalfLanes* lane_trees = nullptr;    // kLanes * holder_groups(holder_levels(holder_totals_most))

  Plan(int k_, int64_t m_, int n, const Limits& limits_, const int* patterns_, const double* score_)
      : k(k_), m(m_), limits(limits_), patterns(patterns_), score(score_) {
    tables.binary = all_binary(patterns, static_cast<uint64_t>(m) * static_cast<uint64_t>(k));
    tables.planes = bit_planes(k);
    if (!tables.binary) choose_value_engine(patterns, m, k, limits.value_keys_max, tables);
    sorted_rows = (tables.binary && n >= limits.sort_rows_from_cases) || value_blocks();
    columns_by_case = tables.binary && n == 1;
  }

  bool value_blocks() const { return !tables.binary && tables.value_engine != ValueEngine::kExact; }

  // Bit plane q of a 0/1 block; plane `planes` holds the totals, the next a column's values.
  const ByteLanes* block_plane(int q) const { return block_bits + q * m; }
  ByteLanes* block_plane(int q) { return block_bits + q * m; }

  void carve(Arena& arena) {
    const uint64_t cells = static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
    const uint64_t um = static_cast<uint64_t>(m);
    if (columns_by_case) {
      tables.packed = arena.take<uint64_t>(um);
      case_words = arena.take<uint64_t>(um);
      case_keys = arena.take<uint64_t>(2 * um);
      case_values = arena.take<uint8_t>(2 * um);
      case_flags = arena.take<uint32_t>(um);
      histogram = arena.take<uint32_t>(kColumnHistogramSize);
      return;
    }
    sorted.columns = arena.take<uint32_t>(cells);
    sorted.column_size = arena.take<uint32_t>(k);
    sorted.column_untied = arena.take<bool>(k);
    if (um > limits.std_sort_max) histogram = arena.take<uint32_t>(kColumnHistogramSize);
    uint64_t block_bytes;
    if (tables.binary) {
      tables.packed = arena.take<uint64_t>(um);
      if (sorted_rows) {
        sorted.rows = arena.take<uint8_t>(cells);
        sorted.row_size = arena.take<uint8_t>(um);
      }
      block_bytes = std::max(um * (tables.planes + 2) * sizeof(ByteLanes), um * sizeof(uint64_t));
    } else if (value_blocks()) {
      tables.key_rows = arena.take<uint8_t>(um * kKeyRowBytes);
      tables.value_columns = arena.take<ValueColumn>(k);
      sorted.rows = arena.take<uint8_t>(cells);
      sorted.row_size = arena.take<uint8_t>(um);
      if (tables.value_engine == ValueEngine::kHolders) {
        tables.holder_rank = arena.take<uint16_t>(um);
        block_totals = arena.take<uint16_t>(um * kLanes);
        lane_trees = arena.take<HalfLanes>(uint64_t{kLanes} *
                                           holder_groups(holder_levels(tables.holder_totals_most)));
      }
      block_bytes = cells * sizeof(ByteLanes);
    } else {
      tables.value_rank = arena.take<uint32_t>(cells);
      tables.value_count = arena.take<uint32_t>(k);
      tables.total_rank = arena.take<uint32_t>(um);
      fenwick = arena.take<uint32_t>(um + 1);
      tally = arena.take<uint32_t>(um);
      block_bytes = um * kLanes * sizeof(uint32_t);
    }
    // The column sort takes 2 * m items and m words of low key bits.
    const uint64_t sort_bytes =
        std::max(2 * um * sizeof(KeyedPosition), 2 * um * sizeof(uint64_t) + um * sizeof(uint32_t));
    char* scratch = arena.take<char>(std::max(block_bytes, sort_bytes));
    sort_a = reinterpret_cast<KeyedPosition*>(scratch);
    sort_b = sort_a == nullptr ? nullptr : sort_a + um;
    block_rows = reinterpret_cast<uint32_t*>(scratch);
    block_bits = reinterpret_cast<ByteLanes*>(scratch);
    case_words = reinterpret_cast<uint64_t*>(scratch);
    block_values = reinterpret_cast<ByteLanes*>(scratch);
  }

  // Sorts the score columns (and rows, when used) and builds the pattern tables.
  void prepare() {
    if (!columns_by_case) {
      uint64_t* items = reinterpret_cast<uint64_t*>(sort_a);
      sort_score_columns(score, m, k, items, reinterpret_cast<uint32_t*>(items + 2 * m), histogram,
                         limits.std_sort_max, limits.cached_part_max, limits.column_part_items,
                         sorted);
    }
    if (sorted_rows) sort_score_rows(score, m, k, sorted);
    if (tables.binary) {
      pack_binary_patterns(patterns, m, k, tables);
    } else if (value_blocks()) {
      // The totals and their ranks wait in the second half of the sort scratch.
      int64_t* totals = reinterpret_cast<int64_t*>(sort_b);
      key_pattern_values(patterns, m, k, sort_a, totals, reinterpret_cast<uint32_t*>(totals + m),
                         tables);
    } else {
      std::fill(tally, tally + m, 0u);
      // The row totals wait in the second half of the sort scratch while they are ranked.
      rank_pattern_values(patterns, m, k, sort_a, reinterpret_cast<int64_t*>(sort_b), tables);
    }
  }
};

}  // namespace velno

#endif  // VELNO_PLAN_H_
