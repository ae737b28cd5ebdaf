// The per-call tables: whatever depends on the score and pattern tables only, built once and
// shared by every case, and the scratch the cases reuse. All of it lives in one malloc'd block,
// measured and then carved by the same code.
#ifndef VELNO_PLAN_H_
#define VELNO_PLAN_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "case_split.h"
#include "lanes.h"
#include "path_limits.h"
#include "pattern_tables.h"
#include "radix_sort.h"
#include "row_order.h"
#include "score_order.h"
#include "value_keys.h"

namespace velno {

// One block carved into the call's arrays. With no block it only adds up the sizes, so that the
// same carving code both measures and lays out the workspace.
class Arena {
 public:
  Arena() = default;
  // malloc aligns to 16 bytes only: the block is taken a cache line larger and its arrays start
  // from the first cache line in it, so that where they fall in the cache does not depend on
  // where the heap happens to put the block.
  explicit Arena(size_t bytes)
      : block_(bytes <= SIZE_MAX - kLine ? std::malloc(bytes + kLine) : nullptr),
        base_(block_ == nullptr
                  ? nullptr
                  : reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block_) + kLine - 1) &
                                            ~uintptr_t{kLine - 1})) {}
  ~Arena() { std::free(block_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  bool failed() const { return base_ == nullptr; }
  uint64_t used() const { return used_; }
  // Where the next array starts.
  uint64_t next() const { return align(used_); }

  template <typename T>
  T* take(uint64_t count) {
    const uint64_t start = align(used_);
    used_ = start + count * sizeof(T);
    return base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + start);
  }

 private:
  static constexpr size_t kLine = 64;
  static uint64_t align(uint64_t offset) { return (offset + kLine - 1) & ~uint64_t{kLine - 1}; }

  void* block_ = nullptr;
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
  // 0/1 patterns and one finite score throughout: the counts need no sorted order at all.
  bool one_score = false;

  SortedScores sorted;
  PatternTables tables;

  // Scratch. The sorting is done before the first case, so one area serves the sort and then
  // the cases: a block's pattern rows (other values) or bit planes (0/1), or one case's words.
  KeyedPosition* sort_a = nullptr;  // m
  KeyedPosition* sort_b = nullptr;  // m
  // The column sort: 2 * m items and m words of low key bits, and its counters at the end of the
  // workspace. With 0/1 patterns the pattern tables are filled after it, so it starts at them.
  uint64_t* sort_items = nullptr;
  uint32_t* histogram = nullptr;   // for columns that are radix sorted (column_sort_counters)
  uint32_t* fenwick = nullptr;     // m + 1
  uint32_t* tally = nullptr;       // m
  uint32_t* block_rows = nullptr;  // m * kLanes: the pattern row of each lane at each position
  // 0/1 blocks: block_vectors(k) arrays of m byte vectors (see block_vectors).
  ByteLanes* block_bits = nullptr;
  uint64_t* case_words = nullptr;  // m: one case's packed words
  // With columns_by_case: one column's bins of keys and values, and their scratch (the scratch
  // first holds the chunks of score rows), and the bins with their write positions.
  uint64_t* case_keys = nullptr;   // 2 * m
  uint8_t* case_values = nullptr;  // 2 * m
  CaseBin* case_bins = nullptr;    // kCaseBinTable
  uint32_t* case_next = nullptr;   // kCaseLanes * kCaseBinTable
  uint64_t* case_part = nullptr;   // min(m, cached_part_max): a bin's scratch, kept in cache
  // Bins filled in blocks (0 words: counted first), with their state and the blocks' links.
  uint32_t case_block_words = 0;
  CaseFill* case_fill = nullptr;    // kCaseBinTable
  CaseChain* case_chain = nullptr;  // kCaseBinTable
  uint32_t* case_links = nullptr;   // 2 * m / case_block_words

  // Blocks of other values: the lanes' byte keys of attribute a at position p at
  // block_values[a * m + p] (in the scratch); with kHolders the lanes' total ranks at
  // block_totals[p * kLanes + c], a column's positions holding a 1 listed lane by lane, and the
  // counts of the ranks so far of the lane being counted.
  ByteLanes* block_values = nullptr;  // k * m
  uint16_t* block_totals = nullptr;   // m * kLanes
  HalfLanes* lane_trees = nullptr;    // holder_groups(holder_levels(holder_totals_most))
  uint32_t* lane_holders = nullptr;   // m * kLanes: a column's positions holding a 1, per lane

  Plan(int k_, int64_t m_, int n, const Limits& limits_, const int* patterns_, const double* score_)
      : k(k_), m(m_), limits(limits_), patterns(patterns_), score(score_) {
    tables.binary = all_binary(patterns, static_cast<uint64_t>(m) * static_cast<uint64_t>(k),
                               limits.binary_run);
    tables.planes = bit_planes(k);
    tables.narrow = k <= std::min(limits.narrow_word_max_k, kNarrowMaxK);
    if (!tables.binary) choose_value_engine(patterns, m, k, limits.value_keys_max, tables);
    one_score = tables.binary &&
                one_finite_score(score, static_cast<uint64_t>(m) * static_cast<uint64_t>(k));
    sorted_rows =
        !one_score && ((tables.binary && n >= limits.sort_rows_from_cases) || value_blocks());
    columns_by_case = tables.binary && n == 1 && !one_score;
  }

  // The packed words of 0/1 patterns, in 32 bits where they fit.
  void take_packed(Arena& arena) {
    if (tables.narrow) {
      tables.packed32 = arena.take<uint32_t>(static_cast<uint64_t>(m));
    } else {
      tables.packed = arena.take<uint64_t>(static_cast<uint64_t>(m));
    }
  }

  bool value_blocks() const { return !tables.binary && tables.value_engine != ValueEngine::kExact; }

  // Array q of a 0/1 block's byte vectors.
  const ByteLanes* block_plane(int q) const { return block_bits + q * m; }
  ByteLanes* block_plane(int q) { return block_bits + q * m; }

  void carve(Arena& arena) {
    const uint64_t cells = static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
    const uint64_t um = static_cast<uint64_t>(m);
    if (one_score) {
      take_packed(arena);
      return;
    }
    if (columns_by_case) {
      take_packed(arena);
      case_words = arena.take<uint64_t>(um);
      case_keys = arena.take<uint64_t>(2 * um);
      case_values = arena.take<uint8_t>(2 * um);
      case_bins = arena.take<CaseBin>(kCaseBinTable);
      case_next = arena.take<uint32_t>(kCaseLanes * kCaseBinTable);
      case_part = arena.take<uint64_t>(std::min<uint64_t>(um, limits.cached_part_max));
      case_block_words =
          velno::case_block_words(static_cast<uint32_t>(um), limits.column_part_items);
      if (case_block_words != 0) {
        case_fill = arena.take<CaseFill>(kCaseBinTable);
        case_chain = arena.take<CaseChain>(kCaseBinTable);
        case_links = arena.take<uint32_t>(2 * um / case_block_words);
      }
      histogram = arena.take<uint32_t>(kColumnHistogramSize);
      return;
    }
    sorted.columns = arena.take<uint32_t>(cells);
    sorted.column_size = arena.take<uint32_t>(k);
    sorted.column_one_group = arena.take<bool>(k);
    uint64_t block_bytes;
    uint64_t shared_from = 0;  // 0/1 patterns: where the column sort starts
    if (tables.binary) {
      shared_from = arena.next();
      sort_items = arena.take<uint64_t>(0);
      take_packed(arena);
      if (sorted_rows) {
        sorted.rows = arena.take<uint8_t>(cells);
        sorted.row_size = arena.take<uint8_t>(um);
      }
      block_bytes = std::max(um * block_vectors(k) * sizeof(ByteLanes), um * sizeof(uint64_t));
    } else if (value_blocks()) {
      tables.key_rows = arena.take<uint8_t>(um * kKeyRowBytes);
      tables.value_columns = arena.take<ValueColumn>(k);
      sorted.rows = arena.take<uint8_t>(cells);
      sorted.row_size = arena.take<uint8_t>(um);
      if (tables.value_engine == ValueEngine::kHolders) {
        tables.holder_rank = arena.take<uint16_t>(um);
        block_totals = arena.take<uint16_t>(um * kLanes);
        lane_trees = arena.take<HalfLanes>(holder_groups(holder_levels(tables.holder_totals_most)));
        lane_holders = arena.take<uint32_t>(um * kLanes);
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
    // The column sort's counters end the scratch, and so the workspace. Other values take
    // 2 * m keyed positions for their tables after the sort.
    const uint64_t histogram_bytes =
        uint64_t{column_sort_counters(static_cast<uint32_t>(um), k, limits.std_sort_max,
                                      limits.cached_part_max, limits.column_part_items)} *
        sizeof(uint32_t);
    const uint64_t column_sort_bytes =
        2 * um * sizeof(uint64_t) + um * sizeof(uint32_t) + histogram_bytes;
    uint64_t scratch_bytes;
    if (tables.binary) {
      const uint64_t before = arena.next() - shared_from;
      scratch_bytes =
          std::max(block_bytes, column_sort_bytes > before ? column_sort_bytes - before : 0);
    } else {
      scratch_bytes =
          std::max(block_bytes, std::max(2 * um * sizeof(KeyedPosition), column_sort_bytes));
    }
    char* scratch = arena.take<char>(scratch_bytes);
    if (!tables.binary) sort_items = reinterpret_cast<uint64_t*>(scratch);
    histogram = scratch == nullptr || histogram_bytes == 0
                    ? nullptr
                    : reinterpret_cast<uint32_t*>(scratch + scratch_bytes - histogram_bytes);
    sort_a = reinterpret_cast<KeyedPosition*>(scratch);
    sort_b = sort_a == nullptr ? nullptr : sort_a + um;
    block_rows = reinterpret_cast<uint32_t*>(scratch);
    block_bits = reinterpret_cast<ByteLanes*>(scratch);
    case_words = reinterpret_cast<uint64_t*>(scratch);
    block_values = reinterpret_cast<ByteLanes*>(scratch);
  }

  // Sorts the score columns (and rows, when used) and builds the pattern tables.
  void prepare() {
    if (!columns_by_case && !one_score) {
      sort_score_columns(score, m, k, sort_items, reinterpret_cast<uint32_t*>(sort_items + 2 * m),
                         histogram, limits.std_sort_max, limits.cached_part_max,
                         limits.column_part_items, sorted);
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
