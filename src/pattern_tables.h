// The pattern table as the engines read it: 0/1 patterns packed into words with their totals,
// other values replaced by their ranks.
#ifndef VELNO_PATTERN_TABLES_H_
#define VELNO_PATTERN_TABLES_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lanes.h"

namespace velno {

// How patterns with values other than 0 and 1 are counted.
enum class ValueEngine : uint8_t {
  kExact,    // any values: one case at a time, Fenwick trees over value and total ranks
  kKeys,     // few values, few totals of the rows holding a 1: one byte key orders both
  kHolders,  // few values, many such totals: byte keys order the values, and the positions
             // holding a 1 are counted per case by the ranks of their totals
};

// A pattern row's byte keys take this many bytes, so blocks of other values take up to this many
// attributes.
constexpr int kKeyRowBytes = 16;
// The most byte keys a column of a block of other values can have.
constexpr uint32_t kMaxValueKeys = 64;

// A column of a block of other values: keys - base run over 0..keys-1.
struct ValueColumn {
  uint8_t base;
  uint8_t keys;
  // kKeys: the keys of the value 1 (one per total), relative to base: [ones_from, ones_to).
  uint8_t ones_from;
  uint8_t ones_to;
  // kHolders: the key of the value 1, and whether the column holds 1s with different totals.
  uint8_t one;
  bool holders;
};

// The most attributes whose packed words, three bytes of bits and a byte of total, fit 32 bits.
constexpr int kNarrowMaxK = 24;

struct PatternTables {
  bool binary = false;
  // 0/1 patterns: byte q < planes of packed word r holds patterns(r, 8q..8q+7) as bits, and
  // byte `planes` the row's total. Narrow words take 32 bits, in packed32, so that the gathers,
  // which read them at random, touch half the memory; others 64 bits, in packed.
  int planes = 0;
  bool narrow = false;
  uint64_t* packed = nullptr;    // m
  uint32_t* packed32 = nullptr;  // m

  uint64_t packed_word(uint64_t r) const { return narrow ? packed32[r] : packed[r]; }
  // Other values: value_rank[r + a*m] is the rank of patterns(r, a) among the distinct values of
  // column a, value_count[a] their number; total_rank[r] ranks the row total of pattern r.
  uint32_t* value_rank = nullptr;   // m * k
  uint32_t* value_count = nullptr;  // k
  uint32_t* total_rank = nullptr;   // m
  uint32_t total_count = 0;
  // Other values, in blocks (kKeys, kHolders). Each cell gets a byte key that orders as its value:
  // key_rows[r * kKeyRowBytes + a] for patterns(r, a). With kKeys the value 1 takes one key per
  // total of the rows holding a 1 (those totals' rank added to it), so the keys order the pairs
  // of 1s by total as well; rows hold one total, so keys within a row still order as values.
  ValueEngine value_engine = ValueEngine::kExact;
  uint32_t distinct_values = 0;  // G, with the values in `values` (unsorted until prepared)
  int values[kMaxValueKeys] = {};
  uint32_t holder_totals_most = 0;       // at most this many: the rows, or their totals' span
  uint32_t holder_totals = 0;            // distinct totals of those rows
  uint8_t* key_rows = nullptr;           // m * kKeyRowBytes
  uint16_t* holder_rank = nullptr;       // m: kHolders, the rank of a holding row's total
  ValueColumn* value_columns = nullptr;  // k
};

// Bytes of attribute bits in a packed word of k attributes; the total takes the next byte.
inline int bit_planes(int k) { return (k + 7) / 8; }

// A block of 16 cases with 0/1 patterns keeps arrays of byte vectors, one byte per case at each
// position. Up to kQuadMaxK attributes a total fits in 4 bits, so each byte holds the pattern's
// total in its low half and 4 of its attributes in its high half: array q holds attributes
// 4q..4q+3, and a column pass reads its values from one array. Beyond, array q < planes holds
// attributes 8q..8q+7, the next the totals and the last the values of the column being counted.
constexpr int kQuadMaxK = 15;
inline int block_vectors(int k) { return k <= kQuadMaxK ? (k + 3) / 4 : bit_planes(k) + 2; }

// Whether every entry is 0 or 1. The entries are read in runs of `run_cells` (rounded down to
// whole blocks of kBinaryBlock, at least one), whose bits are gathered block by block without a
// branch, which compilers turn into vector code; the first run holding any other value ends the
// scan.
constexpr uint64_t kBinaryBlock = 64;

inline bool all_binary(const int* patterns, uint64_t cells, uint64_t run_cells) {
  const uint64_t run = std::max<uint64_t>(run_cells / kBinaryBlock, 1) * kBinaryBlock;
  uint64_t c = 0;
  for (; c + run <= cells; c += run) {
    int bits = 0;
    for (uint64_t b = c; b < c + run; b += kBinaryBlock) {
      int block = 0;
      for (uint64_t i = 0; i < kBinaryBlock; ++i) block |= patterns[b + i];
      bits |= block;
    }
    if ((bits & ~1) != 0) return false;
  }
  for (; c < cells; ++c) {
    if ((patterns[c] & ~1) != 0) return false;
  }
  return true;
}

// Each 1 of attribute a adds its bit and one to the row's total, so that no second pass counts
// the bits (and no bit count is called for each row, without a popcount instruction).
template <typename Word>
void pack_binary_words(const int* patterns, int64_t m, int k, int planes, Word* packed) {
  std::fill(packed, packed + m, Word{0});
  for (int a = 0; a < k; ++a) {
    const int* column = patterns + a * m;
    const Word one = (Word{1} << a) | (Word{1} << (8 * planes));
    for (int64_t r = 0; r < m; ++r) packed[r] += one & (Word{0} - static_cast<Word>(column[r]));
  }
}

inline void pack_binary_patterns(const int* patterns, int64_t m, int k, PatternTables& out) {
  if (out.narrow) {
    pack_binary_words(patterns, m, k, out.planes, out.packed32);
  } else {
    pack_binary_words(patterns, m, k, out.planes, out.packed);
  }
}

struct KeyedPosition {
  uint64_t key;
  uint32_t position;
};

// Dense ranks of values[0..n): rank[i] is the number of distinct values below values[i].
template <typename Value>
uint32_t dense_ranks(const Value* values, uint32_t n, uint32_t* rank, KeyedPosition* sorted) {
  for (uint32_t i = 0; i < n; ++i) {
    // Flipping the sign bit orders signed values as unsigned keys.
    sorted[i] = {static_cast<uint64_t>(values[i]) ^ (uint64_t{1} << 63), i};
  }
  std::sort(sorted, sorted + n,
            [](const KeyedPosition& a, const KeyedPosition& b) { return a.key < b.key; });
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i > 0 && sorted[i].key != sorted[i - 1].key) ++distinct;
    rank[sorted[i].position] = distinct;
  }
  return n > 0 ? distinct + 1 : 0;
}

// Ranks each column's values and the row totals, formed in 64 bits. `sorted` has room for m
// items and `row_total` for m totals.
inline void rank_pattern_values(const int* patterns, int64_t m, int k, KeyedPosition* sorted,
                                int64_t* row_total, PatternTables& out) {
  const uint32_t um = static_cast<uint32_t>(m);
  for (int a = 0; a < k; ++a) {
    out.value_count[a] = dense_ranks(patterns + a * m, um, out.value_rank + a * m, sorted);
  }
  for (int64_t r = 0; r < m; ++r) {
    int64_t t = 0;
    for (int a = 0; a < k; ++a) t += patterns[r + a * m];
    row_total[r] = t;
  }
  out.total_count = dense_ranks(row_total, um, out.total_rank, sorted);
}

}  // namespace velno

#endif  // VELNO_PATTERN_TABLES_H_
