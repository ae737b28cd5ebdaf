// position_pairs and total_pairs of a column that one case sorts on its own: the column is split
// into bins by score (case_split.h), and each bin is sorted in cache and counted at once, the
// counters carried from bin to bin in score order.
#ifndef VELNO_CASE_COLUMNS_H_
#define VELNO_CASE_COLUMNS_H_

#include <algorithm>
#include <cstdint>

#include "case_counters.h"
#include "case_split.h"
#include "plan.h"
#include "radix_sort.h"
#include "score_order.h"

namespace velno {

// Counts the sorted full keys of run[0..n) with their values; all are finite.
template <int W>
void count_key_run(const KeyByteRun& run, uint32_t n, CaseRunCounters<W>& counters) {
  const uint8_t* bytes = run.bytes;
  auto value_at = [bytes](uint32_t i) { return uint32_t{bytes[i]}; };
  uint32_t s = 0;
  while (s < n) {
    const uint64_t key = run.keys[s];
    uint32_t end = s + 1;
    while (end < n && run.keys[end] == key) ++end;
    counters.group(value_at, s, end, true);
    s = end;
  }
}

// A run of packed words, ordered by their keys alone: words of one score stay in position order.
struct PackedRun {
  typedef uint64_t Record;
  uint64_t* item;
  uint64_t key(uint32_t i) const { return item[i] & ~kValueMask; }
  Record get(uint32_t i) const { return item[i]; }
  void set(uint32_t i, Record r) const { item[i] = r; }
  PackedRun from(uint32_t s) const { return {item + s}; }
};

// Sorts the packed bin a[0..n), whose words are below 2^high, and hands it to emit(run, count)
// in runs; b[0..n) is scratch. The bin's range of keys bounds the bits that vary, so no pass
// looks for them, but a bin that starts with a run of one score is checked for holding only it.
template <typename Emit>
void sort_packed_bin(uint64_t* a, uint64_t* b, uint32_t n, int high, const Limits& limits,
                     uint32_t* histogram, Emit& emit) {
  const PackedRun run{a};
  uint32_t same = 1;
  while (same < n && run.key(same) == run.key(0)) ++same;
  if (same == n) {
    emit(run, n);
  } else if (n <= std::min(kInsertionSortMax, limits.cached_part_max / 4) &&
             insertion_sort(run, n)) {
    emit(run, n);
  } else if (n <= limits.cached_part_max) {
    sort_cached_part(run, PackedRun{b}, n, kValueBits, high, histogram, emit);
  } else {
    sort_part(run, PackedRun{b}, n, kValueBits, limits.cached_part_max, histogram, emit);
  }
}

// position_pairs + total_pairs of column a for one case; value_of(j) gives position j's value.
template <int W, typename ValueOf>
uint64_t column_pairs_by_case(const Plan& plan, int a, ValueOf value_of, const AtLeast& at_least) {
  const uint32_t m = static_cast<uint32_t>(plan.m);
  const double* col = plan.score + uint64_t{m} * a;
  uint64_t* home = plan.case_keys;
  uint64_t* spare = plan.case_keys + m;
  uint8_t* home_bytes = plan.case_values;
  uint8_t* spare_bytes = plan.case_values + m;
  const CaseSplit split(col, m, plan.limits.column_part_items, plan.case_bins);
  InfiniteValues infinite;
  // The bins of the positions wait in the scratch between the two passes.
  uint16_t* bin_at = reinterpret_cast<uint16_t*>(spare);
  count_case_bins(col, m, split, plan.case_bins, plan.case_next, bin_at);
  place_case_bins(col, m, bin_at, value_of, home, home_bytes, plan.case_bins, plan.case_next,
                  infinite);
  CaseRunCounters<W> counters(at_least, plan.k, plan.limits.fold_positions);
  uint32_t* counts = plan.histogram;
  auto emit_packed = [&counters](const PackedRun& run, uint32_t count) {
    counters.packed_run(run.item, count);
  };
  auto emit_keys = [&counters](const KeyByteRun& run, uint32_t count) {
    count_key_run(run, count, counters);
  };
  auto infinities = [&counters](const uint64_t* seen) {
    uint64_t size = 0;
    for (int v = 0; v <= kMaxAttributes; ++v) size += seen[v];
    if (size > 0) counters.group_of_values(seen, size, false);
  };
  infinities(infinite.below);
  for (uint32_t b = 0; b < split.bins(); ++b) {
    const CaseBin& bin = plan.case_bins[b];
    if (bin.count == 0) continue;
    if (packed_bin(plan.case_bins, b)) {
      uint64_t* scratch =
          bin.count <= plan.limits.cached_part_max ? plan.case_part : spare + bin.start;
      const uint64_t span = plan.case_bins[b + 1].low - bin.low - 1;
      const int high = kValueBits + (span == 0 ? 0 : 64 - __builtin_clzll(span));
      sort_packed_bin(home + bin.start, scratch, bin.count, high, plan.limits, counts, emit_packed);
    } else {
      sort_part(KeyByteRun{home + bin.start, home_bytes + bin.start},
                KeyByteRun{spare + bin.start, spare_bytes + bin.start}, bin.count, 0,
                plan.limits.cached_part_max, counts, emit_keys);
    }
  }
  infinities(infinite.above);
  return counters.finish();
}

}  // namespace velno

#endif  // VELNO_CASE_COLUMNS_H_
