// Where the counting paths divide. The values are data, read at run time, so that a test can send
// small tables down the paths meant for large ones without a second build.
#ifndef VELNO_PATH_LIMITS_H_
#define VELNO_PATH_LIMITS_H_

#include <cstdint>

namespace velno {

struct Limits {
  // Score columns up to this length are sorted with std::sort; longer ones go through radix
  // passes, whose histograms cost more than they save on short columns (from 512 scores on the
  // radix passes are faster on every score kind).
  uint32_t std_sort_max = 256;
  // Parts of a radix-sorted column up to this many items (128 KiB, within a core's cache) are
  // finished by LSD passes; longer ones are split on their top bits first.
  uint32_t cached_part_max = 16384;
  // A radix-sorted column is first split into parts of about this many items (at most 2048
  // parts), small enough to be sorted in cache.
  uint32_t column_part_items = 512;
  // Blocks of 16 cases on byte vectors take 0/1 patterns up to this many attributes; a byte per
  // case holds a pattern total and each counter of a window of positions for every K up to 30.
  int block_max_k = 30;
  // Calls with fewer cases compare each position's attribute pairs directly: sorting every score
  // row once only pays when several cases share it.
  int sort_rows_from_cases = 4;
  // Blocks with fewer cases than this are counted one case at a time.
  int min_block_cases = 4;
  // The packed pattern words, and one case's words, take 32 bits up to this many attributes
  // (three bytes of attribute bits and a byte of total), which halves the memory that the
  // gathers and passes touch; beyond, 64 bits.
  int narrow_word_max_k = 24;
  // The column passes count in bytes and fold them into wide counters every this many positions,
  // before a byte can wrap (at most 255).
  uint32_t fold_positions = 255;
  // Pattern values other than 0/1 go to blocks of 16 cases on byte vectors when the table has at
  // most this many distinct values (at most 64), and at most 16 attributes: a column pass keeps a
  // byte counter per value. When the values and the distinct totals of the rows holding a 1 need
  // no more counters together, one per value and total, the pairs of 1s are counted in the same
  // pass; beyond, in counters per case over the digits of the totals' ranks. More values go one
  // case at a time. The large-paths limits take 6: small tables then take the counters per case
  // for their 1s, or go one case at a time.
  uint32_t value_keys_max = 48;
  // The scan that tells 0/1 tables from others ORs runs of this many pattern cells at a time
  // (a multiple of 64), without a branch, and tests the cells after the last whole run one by
  // one.
  uint32_t binary_run = 1024;
  // The one case of a call compares each position's attribute pairs from chunks of at most this
  // many rows copied out of the score columns, and of at least row_chunk_min rows: tables too
  // short for that are read in place.
  uint32_t row_chunk_rows = 1024;
  uint32_t row_chunk_min = 128;
  // One case's rows are compared, and the arithmetic of its column split done, in 256-bit
  // vectors where the processor has AVX2; false keeps the 128-bit code that every x86-64
  // processor runs, so that tests reach both.
  bool wide_vectors = true;

  // Limits that send tables small enough for the plain loops down the paths for large ones:
  // radix sorting with parts split again, blocks down to a single case, 64-bit words for cases
  // counted one at a time, byte counters folded every few positions, so that tie groups
  // straddle the folds, and the 0/1 scan and the row chunks of one case in runs of a few cells
  // and rows.
  static Limits large_paths() {
    Limits l;
    l.std_sort_max = 8;
    l.cached_part_max = 16;
    l.column_part_items = 4;
    l.min_block_cases = 1;
    l.narrow_word_max_k = 0;
    l.fold_positions = 5;
    l.value_keys_max = 6;
    l.binary_run = 64;
    l.row_chunk_rows = 4;
    l.row_chunk_min = 2;
    return l;
  }
};

// The routine with the limits given: what icindex_ does with the default ones.
void count_indexes(int* result, int k, int n, const int* order, const int* patterns,
                   const double* score, const Limits& limits);

}  // namespace velno

#endif  // VELNO_PATH_LIMITS_H_
