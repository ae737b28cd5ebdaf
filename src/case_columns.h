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

// The counters of a column pass for one case, fed bin by bin: sort_packed_bin() for bins of
// packed words, sort_part() for bins of full keys, and the infinities' values around them.
template <int W>
struct CaseBinCounter {
  const Plan& plan;
  CaseRunCounters<W> counters;

  CaseBinCounter(const Plan& plan_, const AtLeast& at_least)
      : plan(plan_), counters(at_least, plan_.k, plan_.limits.fold_positions) {}

  void infinities(const uint64_t* seen) {
    uint64_t size = 0;
    for (int v = 0; v <= kMaxAttributes; ++v) size += seen[v];
    if (size > 0) counters.group_of_values(seen, size, false);
  }

  // Bin b of packed words a[0..n), with scratch[0..n).
  void packed(uint32_t b, uint64_t* a, uint64_t* scratch, uint32_t n) {
    auto emit = [this](const PackedRun& run, uint32_t count) {
      counters.packed_run(run.item, count);
    };
    const uint64_t span = plan.case_bins[b + 1].low - plan.case_bins[b].low - 1;
    const int high = kValueBits + (span == 0 ? 0 : 64 - __builtin_clzll(span));
    sort_packed_bin(a, scratch, n, high, plan.limits, plan.histogram, emit);
  }

  // A bin of full keys with their values, and scratch for both.
  void keyed(const KeyByteRun& a, const KeyByteRun& scratch, uint32_t n) {
    auto emit = [this](const KeyByteRun& run, uint32_t count) {
      count_key_run(run, count, counters);
    };
    sort_part(a, scratch, n, 0, plan.limits.cached_part_max, plan.histogram, emit);
  }
};

// The bins of column a filled in blocks (place_case_blocks), each copied to the free words after
// the blocks and counted there; false, having counted nothing, where a bin and its scratch do
// not fit in them.
template <int W>
bool count_case_blocks(const Plan& plan, uint32_t used, const InfiniteValues& infinite,
                       const CaseSplit& split, CaseBinCounter<W>& counter) {
  const uint64_t room = 2 * plan.m - used;
  const uint32_t words = plan.case_block_words;
  for (uint32_t b = 0; b < split.bins(); ++b) {
    CaseChain& chain = plan.case_chain[b];
    const uint32_t n = chain_records(chain, plan.case_fill[b], words);
    const bool packed = packed_bin(plan.case_bins, b);
    if (packed && n > plan.limits.cached_part_max) {
      // A long bin of one score (heavy ties) is counted in its blocks, without a copy.
      const uint64_t key = plan.case_keys[uint64_t{chain.first} * words] >> kValueBits;
      const uint64_t* keys = plan.case_keys;
      chain.one_key =
          visit_chain(chain, n, words, plan.case_links, [keys, key](uint64_t at, uint32_t count) {
            uint64_t other = 0;
            for (uint32_t i = 0; i < count; ++i) other |= (keys[at + i] >> kValueBits) ^ key;
            return other == 0;
          });
      if (chain.one_key) continue;
    }
    const bool cached = packed && n <= plan.limits.cached_part_max;
    if ((cached ? uint64_t{n} : 2 * uint64_t{n}) > room) return false;
  }
  uint64_t* keys = plan.case_keys + used;
  uint8_t* bytes = plan.case_values + used;
  counter.infinities(infinite.below);
  for (uint32_t b = 0; b < split.bins(); ++b) {
    const uint32_t n = chain_records(plan.case_chain[b], plan.case_fill[b], words);
    if (n == 0) continue;
    if (plan.case_chain[b].one_key) {
      uint64_t seen[kMaxAttributes + 1] = {};
      const uint64_t* blocks = plan.case_keys;
      visit_chain(plan.case_chain[b], n, words, plan.case_links,
                  [&seen, blocks](uint64_t at, uint32_t count) {
                    for (uint32_t i = 0; i < count; ++i) ++seen[blocks[at + i] & kValueMask];
                    return true;
                  });
      counter.counters.group_of_values(seen, n, true);
    } else if (packed_bin(plan.case_bins, b)) {
      gather_chain(plan.case_keys, nullptr, plan.case_chain[b], n, words, plan.case_links, keys,
                   nullptr);
      counter.packed(b, keys, n <= plan.limits.cached_part_max ? plan.case_part : keys + n, n);
    } else {
      gather_chain(plan.case_keys, plan.case_values, plan.case_chain[b], n, words, plan.case_links,
                   keys, bytes);
      counter.keyed(KeyByteRun{keys, bytes}, KeyByteRun{keys + n, bytes + n}, n);
    }
  }
  counter.infinities(infinite.above);
  return true;
}

// position_pairs + total_pairs of column a for one case; values(j) gives position j's value, and
// values.values(first, n, t) those of a run of positions. The bins are filled in blocks in one
// pass where the bins fit, else counted first and placed.
template <int W, typename Values>
uint64_t column_pairs_by_case(const Plan& plan, int a, const Values& values,
                              const AtLeast& at_least) {
  const uint32_t m = static_cast<uint32_t>(plan.m);
  const double* col = plan.score + uint64_t{m} * a;
  uint64_t* home = plan.case_keys;
  uint64_t* spare = plan.case_keys + m;
  uint8_t* home_bytes = plan.case_values;
  uint8_t* spare_bytes = plan.case_values + m;
  const CaseSplit split(col, m, plan.limits.column_part_items, plan.case_bins,
                        plan.limits.wide_vectors);
  InfiniteValues infinite;
  if (plan.case_block_words != 0) {
    const uint32_t used = place_case_blocks(col, m, split, values, home, home_bytes, plan.case_bins,
                                            plan.case_block_words, plan.case_fill, plan.case_chain,
                                            plan.case_links, infinite);
    CaseBinCounter<W> counter(plan, at_least);
    if (count_case_blocks(plan, used, infinite, split, counter)) return counter.counters.finish();
  }
  // The bins of the positions wait in the scratch between the two passes.
  uint16_t* bin_at = reinterpret_cast<uint16_t*>(spare);
  count_case_bins(col, m, split, plan.case_bins, plan.case_next, bin_at);
  place_case_bins(col, m, bin_at, values, home, home_bytes, plan.case_bins, plan.case_next,
                  infinite);
  CaseBinCounter<W> counter(plan, at_least);
  counter.infinities(infinite.below);
  for (uint32_t b = 0; b < split.bins(); ++b) {
    const CaseBin& bin = plan.case_bins[b];
    if (bin.count == 0) continue;
    if (packed_bin(plan.case_bins, b)) {
      uint64_t* scratch =
          bin.count <= plan.limits.cached_part_max ? plan.case_part : spare + bin.start;
      counter.packed(b, home + bin.start, scratch, bin.count);
    } else {
      counter.keyed(KeyByteRun{home + bin.start, home_bytes + bin.start},
                    KeyByteRun{spare + bin.start, spare_bytes + bin.start}, bin.count);
    }
  }
  counter.infinities(infinite.above);
  return counter.counters.finish();
}

}  // namespace velno

#endif  // VELNO_CASE_COLUMNS_H_
