#include "icindex.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

// The index of a case counts discordant pairs among M = 2^K positions, which the plain double
// loops do in O(K * M^2). Here pairs are never enumerated: the score table is the same for every
// case, so each score column (positions) and each score row (attributes) is sorted once per call
// with its tie groups, and each case then becomes a few passes over those sorted orders, counting
// "one below zero" pairs with running counters. Up to 16 attributes, cases go in blocks of 16:
// the passes run on byte vectors with one lane per case, and the column-major ordering table is
// read a cache line at a time. Larger tables, and blocks of very few cases, are counted case by
// case with the counters packed into 64-bit words. Patterns other than 0/1 take a general path
// with Fenwick trees, in O(M * K * log M) per case.

namespace {

// R's NA for integers; a case whose index cannot be given gets it.
constexpr int kNaInteger = INT_MIN;

// Entry flags of a sorted column: positions are below 2^30, which leaves the two top bits.
constexpr uint32_t kGroupStart = 1u << 31;  // score differs from the previous entry's
constexpr uint32_t kInfinite = 1u << 30;    // score is +Inf or -Inf
constexpr uint32_t kPositionMask = kInfinite - 1;

// Entry flags of a sorted row (attribute numbers are below 32) and of its length byte.
constexpr uint8_t kRowGroupStart = 0x80;
constexpr uint8_t kRowInfinite = 0x40;
constexpr uint8_t kRowAttributeMask = 0x1f;
constexpr uint8_t kRowUntied = 0x80;

constexpr int kLanes = 16;

// Where the paths divide. The tests build this unit a second time with other values, so that the
// paths meant for large tables also run on the small tables the plain loops can check.
#ifndef VELNO_STD_SORT_MAX
#define VELNO_STD_SORT_MAX 4096  // longer columns are radix sorted
#endif
#ifndef VELNO_NARROW_MAX_K
#define VELNO_NARROW_MAX_K 16  // byte lanes hold totals and row counts up to here
#endif
#ifndef VELNO_SORT_ROWS_FROM_CASES
#define VELNO_SORT_ROWS_FROM_CASES 4  // fewer cases count attribute_pairs without sorted rows
#endif
#ifndef VELNO_MIN_VECTOR_LANES
#define VELNO_MIN_VECTOR_LANES 4  // blocks with fewer cases are counted case by case
#endif
static_assert(VELNO_NARROW_MAX_K <= 16, "byte lanes hold totals up to 16");

// One element per case of a block.
typedef uint32_t CountLanes __attribute__((vector_size(4 * kLanes)));
typedef uint64_t WideLanes __attribute__((vector_size(8 * kLanes)));
typedef uint8_t ByteLanes __attribute__((vector_size(kLanes)));
typedef int8_t SignedByteLanes __attribute__((vector_size(kLanes)));
typedef uint16_t HalfLanes __attribute__((vector_size(2 * kLanes)));

// Sorting a column sorts 64-bit items, the score's key above the position. Radix passes order
// them by the top 34 bits (positions need at most 30); the rest is settled afterwards.
constexpr int kPositionBits = 30;
constexpr int kRadixBits = 9;
static_assert((64 - kPositionBits + kRadixBits - 1) / kRadixBits == 4, "four radix passes");

// How many positions ahead a column pass asks for the data of a position.
constexpr uint32_t kPrefetchAhead = 32;

// The 34-bit prefixes of the keys of -Inf and +Inf, which no finite score shares.
constexpr uint64_t kNegativeInfinityPrefix = 0x000FFFFFFFFFFFFFull >> kPositionBits;
constexpr uint64_t kPositiveInfinityPrefix = 0xFFF0000000000000ull >> kPositionBits;

// M = 2^K as a 32-bit signed value: negative for K = 31, 0 outside 0..31.
int pattern_count(int k) {
  if (k < 0 || k > 31) return 0;
  if (k == 31) return INT_MIN;
  return 1 << k;
}

// Orders doubles as unsigned integers: -0.0 and 0.0 get the same key, -Inf the smallest and +Inf
// the largest. NaN never gets here.
uint64_t order_key(double v) {
  if (v == 0) v = 0.0;
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u >> 63) != 0 ? ~u : (u | (uint64_t{1} << 63));
}

// One malloc'd block carved into the call's arrays. With no block it only adds up the sizes, so
// the same carving code both measures and lays out the workspace.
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
    const uint64_t start = (used_ + 63) & ~uint64_t{63};
    used_ = start + count * sizeof(T);
    return base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + start);
  }

 private:
  char* base_ = nullptr;
  uint64_t used_ = 0;
};

struct KeyedPosition {
  uint64_t key;
  uint32_t position;
};

// The per-call tables: whatever depends on the score and pattern tables only.
struct Plan {
  int k = 0;
  int64_t m = 0;
  bool binary = false;

  // Column a: positions with a non-NaN score(., a), ascending, with group flags.
  uint32_t* columns = nullptr;    // m * k
  uint32_t* column_size = nullptr;  // k
  bool* column_untied = nullptr;    // k

  // 0/1 patterns: byte q of packed[r] holds patterns(r, 8q..8q+7) as bits, and byte `planes`
  // the row's total, laid out as a position of a block wants them.
  uint64_t* packed = nullptr;  // m
  // Row j: attributes with a non-NaN score(j, .), ascending, with group flags; row_size[j] holds
  // the length and kRowUntied.
  // With very few cases the rows are not sorted (rows stays null): each case then compares the
  // scores of its attribute pairs directly.
  bool sorted_rows = false;
  uint8_t* rows = nullptr;      // m * k
  uint8_t* row_size = nullptr;  // m
  const double* score = nullptr;

  // Other patterns: value_rank[r + a*m] is the rank of patterns(r, a) among the distinct values
  // of column a, value_count[a] their number; total_rank[r] ranks the row total of pattern r.
  uint32_t* value_rank = nullptr;  // m * k
  uint32_t* value_count = nullptr;  // k
  uint32_t* total_rank = nullptr;   // m
  uint32_t total_count = 0;

  // Scratch for sorting and for the per-case Fenwick trees.
  KeyedPosition* sort_a = nullptr;  // m
  KeyedPosition* sort_b = nullptr;  // m
  uint32_t* histogram = nullptr;    // 5 * 2^kRadixBits + 1, for long columns
  uint32_t* fenwick = nullptr;      // m + 1
  uint32_t* tally = nullptr;        // m

  // One block of cases, once the sorting is done (it shares the sort scratch). Other patterns:
  // the pattern row at each position, lane by lane. 0/1 patterns: for each position `planes`
  // byte vectors, plane q holding bits 8q..8q+7 of each lane's mask, then the lanes' totals.
  int planes = 0;
  uint32_t* block_rows = nullptr;   // m * kLanes
  ByteLanes* block_bits = nullptr;  // m * (planes + 1)
  uint64_t* case_words = nullptr;   // m: one case's packed words, for cases counted one by one

  const ByteLanes* bits_at(int64_t p) const { return block_bits + p * (planes + 1); }
  ByteLanes* bits_at(int64_t p) { return block_bits + p * (planes + 1); }
  // Lane c's pattern at position p as a packed word, laid out as in `packed`.
  uint64_t lane_word(int64_t p, int c) const {
    const ByteLanes* at = bits_at(p);
    uint64_t word = 0;
    for (int q = 0; q <= planes; ++q) word |= static_cast<uint64_t>(at[q][c]) << (8 * q);
    return word;
  }

  void carve(Arena& arena) {
    const uint64_t cells = static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
    const uint64_t um = static_cast<uint64_t>(m);
    columns = arena.take<uint32_t>(cells);
    column_size = arena.take<uint32_t>(k);
    column_untied = arena.take<bool>(k);
    if (um > VELNO_STD_SORT_MAX) histogram = arena.take<uint32_t>((uint64_t{5} << kRadixBits) + 1);
    uint64_t block_bytes;
    if (binary) {
      packed = arena.take<uint64_t>(um);
      if (sorted_rows) {
        rows = arena.take<uint8_t>(cells);
        row_size = arena.take<uint8_t>(um);
      }
      planes = (k + 7) / 8;
      block_bytes = std::max(um * (planes + 1) * sizeof(ByteLanes), um * sizeof(uint64_t));
    } else {
      value_rank = arena.take<uint32_t>(cells);
      value_count = arena.take<uint32_t>(k);
      total_rank = arena.take<uint32_t>(um);
      fenwick = arena.take<uint32_t>(um + 1);
      tally = arena.take<uint32_t>(um);
      block_bytes = um * kLanes * sizeof(uint32_t);
    }
    const uint64_t sort_bytes = 2 * um * sizeof(KeyedPosition);
    char* scratch = arena.take<char>(std::max(block_bytes, sort_bytes));
    sort_a = reinterpret_cast<KeyedPosition*>(scratch);
    sort_b = sort_a == nullptr ? nullptr : sort_a + um;
    block_rows = reinterpret_cast<uint32_t*>(scratch);
    block_bits = reinterpret_cast<ByteLanes*>(scratch);
    case_words = reinterpret_cast<uint64_t*>(scratch);
  }
};

constexpr uint32_t kDigits = uint32_t{1} << kRadixBits;
constexpr int kPasses = (64 - kPositionBits + kRadixBits - 1) / kRadixBits;

uint32_t digit(uint64_t item, int pass) {
  return static_cast<uint32_t>(item >> (kPositionBits + pass * kRadixBits)) & (kDigits - 1);
}

// Counts the digits of passes 0..passes-1 of items[0..n) into histogram[pass * kDigits + d].
void count_digits(const uint64_t* items, uint32_t n, int passes, uint32_t* histogram) {
  std::fill(histogram, histogram + passes * kDigits, 0u);
  for (uint32_t i = 0; i < n; ++i) {
    for (int pass = 0; pass < passes; ++pass) ++histogram[pass * kDigits + digit(items[i], pass)];
  }
}

// Moves items[0..n) to out in order of the pass's digit; `offset` holds the digit counts and is
// turned into end offsets.
void scatter(const uint64_t* items, uint32_t n, int pass, uint32_t* offset, uint64_t* out) {
  uint32_t sum = 0;
  for (uint32_t d = 0; d < kDigits; ++d) {
    const uint32_t c = offset[d];
    offset[d] = sum;
    sum += c;
  }
  for (uint32_t i = 0; i < n; ++i) out[offset[digit(items[i], pass)]++] = items[i];
}

// Sorts items[0..n) by their prefix. Short columns go to std::sort. Long ones are split by the
// highest digit that varies (the digits above it are all equal), and each part, small enough to
// stay in cache, is finished by LSD passes over the lower digits, or by std::sort when short.
void sort_by_prefix(uint64_t* items, uint64_t* spare, uint32_t* histogram, uint32_t n) {
  if (n <= VELNO_STD_SORT_MAX) {
    std::sort(items, items + n);
    return;
  }
  uint64_t varies = 0;
  for (uint32_t i = 0; i < n; ++i) varies |= items[i] ^ items[0];
  varies >>= kPositionBits;
  if (varies == 0) return;  // one prefix throughout
  int top = 0;
  while (top + 1 < kPasses && (varies >> ((top + 1) * kRadixBits)) != 0) ++top;
  uint32_t* starts = histogram + kPasses * kDigits;  // kDigits + 1 part boundaries
  uint32_t* top_counts = histogram + top * kDigits;
  std::fill(top_counts, top_counts + kDigits, 0u);
  for (uint32_t i = 0; i < n; ++i) ++top_counts[digit(items[i], top)];
  starts[0] = 0;
  for (uint32_t d = 0; d < kDigits; ++d) starts[d + 1] = starts[d] + top_counts[d];
  scatter(items, n, top, top_counts, spare);
  for (uint32_t d = 0; d < kDigits; ++d) {
    uint64_t* part = spare + starts[d];
    uint64_t* home = items + starts[d];
    const uint32_t size = starts[d + 1] - starts[d];
    if (size <= 256) {
      std::sort(part, part + size);
      std::copy(part, part + size, home);
      continue;
    }
    count_digits(part, size, top, histogram);
    uint64_t* from = part;
    uint64_t* to = home;
    for (int pass = 0; pass < top; ++pass) {
      if (histogram[pass * kDigits + digit(from[0], pass)] == size) continue;
      scatter(from, size, pass, histogram + pass * kDigits, to);
      std::swap(from, to);
    }
    if (from != home) std::copy(from, from + size, home);
  }
}

void plan_columns(Plan& plan, const double* score) {
  const int64_t m = plan.m;
  // Positions take the low K bits of an item; the key fills the rest, so items that tie above
  // the radix passes' 34 bits are mostly told apart without going back to the scores.
  const int position_bits = std::max(plan.k, 1);
  const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
  uint64_t* items = reinterpret_cast<uint64_t*>(plan.sort_a);
  uint64_t* spare = items + m;
  for (int a = 0; a < plan.k; ++a) {
    const double* col = score + a * m;
    auto key_at = [col, position_mask](uint64_t item) { return order_key(col[item & position_mask]); };
    uint32_t n = 0;
    for (int64_t j = 0; j < m; ++j) {
      if (std::isnan(col[j])) continue;
      items[n++] = (order_key(col[j]) & ~position_mask) | static_cast<uint64_t>(j);
    }
    sort_by_prefix(items, spare, plan.histogram, n);
    uint32_t* out = plan.columns + a * m;
    bool untied = true;
    for (uint32_t s = 0; s < n;) {
      // A run of items with the same 34-bit prefix: in order of the item, then of the full key
      // where the items' key bits are equal too.
      uint32_t end = s + 1;
      const uint64_t prefix = items[s] >> kPositionBits;
      while (end < n && (items[end] >> kPositionBits) == prefix) ++end;
      if (end - s > 1) {
        std::sort(items + s, items + end);
        for (uint32_t r = s; r + 1 < end;) {
          uint32_t same = r + 1;
          while (same < end && (items[same] >> position_bits) == (items[r] >> position_bits)) ++same;
          if (same - r > 1) {
            std::sort(items + r, items + same,
                      [&](uint64_t x, uint64_t y) { return key_at(x) < key_at(y); });
          }
          r = same;
        }
      }
      const uint32_t infinite =
          prefix == kNegativeInfinityPrefix || prefix == kPositiveInfinityPrefix ? kInfinite : 0;
      for (uint32_t r = s; r < end; ++r) {
        uint32_t entry = static_cast<uint32_t>(items[r] & position_mask) | infinite;
        if (r == s || (items[r] >> position_bits) != (items[r - 1] >> position_bits) ||
            key_at(items[r]) != key_at(items[r - 1])) {
          entry |= kGroupStart;
        } else {
          untied = false;
        }
        out[r] = entry;
      }
      s = end;
    }
    plan.column_size[a] = n;
    plan.column_untied[a] = untied;
  }
}

void plan_rows(Plan& plan, const double* score) {
  const int64_t m = plan.m;
  const int k = plan.k;
  double value[32];
  uint8_t attribute[32];
  uint8_t sorted[32];
  for (int64_t j = 0; j < m; ++j) {
    int n = 0;
    for (int a = 0; a < k; ++a) {
      const double v = score[j + a * m];
      if (std::isnan(v)) continue;
      value[n] = v;
      attribute[n++] = static_cast<uint8_t>(a);
    }
    // A row is short: each score's place is the number of scores below it, ties broken by
    // attribute, counted without branches. -0.0 equals 0.0 here, as in a score difference.
    for (int i = 0; i < n; ++i) {
      const double v = value[i];
      int place = 0;
      for (int l = 0; l < i; ++l) place += value[l] <= v;
      for (int l = i + 1; l < n; ++l) place += value[l] < v;
      sorted[place] = static_cast<uint8_t>(i);
    }
    uint8_t* out = plan.rows + j * k;
    bool untied = true;
    for (int s = 0; s < n; ++s) {
      const int i = sorted[s];
      uint8_t entry = attribute[i];
      if (s == 0 || value[i] != value[sorted[s - 1]]) {
        entry |= kRowGroupStart;
      } else {
        untied = false;
      }
      if (std::isinf(value[i])) entry |= kRowInfinite;
      out[s] = entry;
    }
    plan.row_size[j] = static_cast<uint8_t>(n | (untied ? kRowUntied : 0));
  }
}

// Dense ranks of values[0..n): rank[i] is the number of distinct values below values[i].
template <typename Value>
uint32_t dense_ranks(const Value* values, uint32_t n, uint32_t* rank, KeyedPosition* sorted) {
  for (uint32_t i = 0; i < n; ++i) {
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

void plan_patterns(Plan& plan, const int* patterns) {
  const int64_t m = plan.m;
  const int k = plan.k;
  if (plan.binary) {
    std::fill(plan.packed, plan.packed + m, uint64_t{0});
    for (int a = 0; a < k; ++a) {
      const int* column = patterns + a * m;
      for (int64_t r = 0; r < m; ++r) plan.packed[r] |= static_cast<uint64_t>(column[r]) << a;
    }
    for (int64_t r = 0; r < m; ++r) {
      const uint64_t total = static_cast<uint64_t>(__builtin_popcountll(plan.packed[r]));
      plan.packed[r] |= total << (8 * plan.planes);
    }
    return;
  }
  std::fill(plan.tally, plan.tally + m, 0u);
  for (int a = 0; a < k; ++a) {
    plan.value_count[a] = dense_ranks(patterns + a * m, static_cast<uint32_t>(m),
                                      plan.value_rank + a * m, plan.sort_a);
  }
  // Row totals as 64-bit sums, kept in the second half of the sort scratch while they are ranked.
  int64_t* row_total = reinterpret_cast<int64_t*>(plan.sort_b);
  for (int64_t r = 0; r < m; ++r) {
    int64_t t = 0;
    for (int a = 0; a < k; ++a) t += patterns[r + a * m];
    row_total[r] = t;
  }
  plan.total_count = dense_ranks(row_total, static_cast<uint32_t>(m), plan.total_rank, plan.sort_a);
}

void add_to(uint64_t& sum, const uint64_t& count) { sum += count; }
void add_to(ByteLanes& sum, const ByteLanes& count) { sum += count; }

// Adds to `sum` the pairs of one sorted sequence of 0/1 lanes whose 1 lies below or level with
// their 0 (level only within a group of equal finite scores). `bit(e, x)` sets x to the lanes of
// entry e. Vectors go by reference throughout: this keeps them off the calling convention.
template <typename Count, typename Sum, typename Entry, typename BitOf>
void add_ones_below_zeros(const Entry* entries, uint32_t n, bool untied, Entry start_flag,
                          Entry infinite_flag, BitOf bit, Sum& sum) {
  Count total = {};
  Count ones_below = {};
  Count x;
  if (untied) {
    for (uint32_t s = 0; s < n; ++s) {
      bit(entries[s], x);
      total += ones_below & (x - 1);
      ones_below += x;
    }
    add_to(sum, total);
    return;
  }
  Count group_ones = {};
  Count group_zeros = {};
  bool finite = true;
  for (uint32_t s = 0; s < n; ++s) {
    const Entry e = entries[s];
    if (e & start_flag) {
      total += group_zeros * ones_below;
      if (finite) total += group_zeros * group_ones;
      ones_below += group_ones;
      group_ones = Count{};
      group_zeros = Count{};
      finite = (e & infinite_flag) == 0;
    }
    bit(e, x);
    group_ones += x;
    group_zeros += 1 - x;
  }
  total += group_zeros * ones_below;
  if (finite) total += group_zeros * group_ones;
  add_to(sum, total);
}

// Fenwick tree over ranks 0..size-1 counting inserted ranks.
class Fenwick {
 public:
  Fenwick(uint32_t* tree, uint32_t size) : tree_(tree), size_(size) {
    std::fill(tree_, tree_ + size_ + 1, 0u);
  }
  void insert(uint32_t rank) {
    for (uint32_t i = rank + 1; i <= size_; i += i & (~i + 1)) ++tree_[i];
  }
  // Number of inserted ranks below `rank`.
  uint32_t below(uint32_t rank) const {
    uint32_t c = 0;
    for (uint32_t i = rank; i > 0; i -= i & (~i + 1)) c += tree_[i];
    return c;
  }

 private:
  uint32_t* tree_;
  uint32_t size_;
};

// Pairs of a sorted column whose ranks run strictly against the score order: a lower score with
// a higher rank. Pairs within a group of equal scores never count here. `item(position, &rank)`
// says whether the position takes part and gives its rank in 0..ranks-1.
template <typename Item>
uint64_t strict_inversions(const uint32_t* entries, uint32_t n, uint32_t* tree, uint32_t ranks,
                           Item item) {
  Fenwick fenwick(tree, ranks);
  uint64_t total = 0;
  uint32_t inserted = 0;
  for (uint32_t s = 0; s < n;) {
    uint32_t end = s + 1;
    while (end < n && (entries[end] & kGroupStart) == 0) ++end;
    for (uint32_t g = s; g < end; ++g) {
      uint32_t rank;
      if (item(entries[g] & kPositionMask, &rank)) total += inserted - fenwick.below(rank + 1);
    }
    for (uint32_t g = s; g < end; ++g) {
      uint32_t rank;
      if (item(entries[g] & kPositionMask, &rank)) {
        fenwick.insert(rank);
        ++inserted;
      }
    }
    s = end;
  }
  return total;
}

// Pairs of one case's column a for 0/1 patterns: position_pairs (a 1 below or level with a 0)
// and total_pairs (both 1, totals against the score order), for any column. `word(p)` gives the
// packed word of the pattern at position p.
template <typename WordOf>
void add_column_lane(const Plan& plan, int a, WordOf word, uint64_t& sum) {
  const uint32_t* col = plan.columns + a * plan.m;
  const uint32_t n = plan.column_size[a];
  const int total_shift = 8 * plan.planes;
  add_ones_below_zeros<uint64_t>(
      col, n, plan.column_untied[a], kGroupStart, kInfinite,
      [&](uint32_t e, uint64_t& x) { x = (word(e & kPositionMask) >> a) & 1; }, sum);
  uint32_t tree[40];
  sum += strict_inversions(col, n, tree, static_cast<uint32_t>(plan.k) + 1,
                           [&](uint32_t p, uint32_t* rank) {
                             const uint64_t w = word(p);
                             *rank = static_cast<uint32_t>(w >> total_shift) & 0xff;
                             return ((w >> a) & 1) != 0;
                           });
}

// The same pairs of an untied column in one pass, for one case whose packed words are words[p].
// Every position holds a value t: 0 if its pattern lacks attribute a, else the pattern's total
// (>= 1). Byte u of `below` counts the earlier positions with t >= u, and a position with value t
// adds byte t + 1: for t = 0 that is the earlier 1s above which this 0 lies (position_pairs), for
// t >= 1 the earlier positions holding attribute a with a higher total (total_pairs). The bytes
// are folded into `earlier` every 255 positions.
template <typename Word>
void add_untied_column_lane(const Plan& plan, int a, const Word* words,
                            const uint64_t (*at_least)[4], uint64_t& sum) {
  const uint32_t* entries = plan.columns + a * plan.m;
  const uint32_t n = plan.column_size[a];
  const int k = plan.k;
  const int total_shift = 8 * plan.planes;
  uint64_t below[4] = {};
  uint64_t earlier[32] = {};
  uint64_t window = 0;
  auto byte_at = [&below](int u) -> uint64_t { return (below[u >> 3] >> (8 * (u & 7))) & 0xff; };
  auto fold = [&]() {
    // The window's queries saw only the window's bytes: add the earlier windows' share. The
    // window holds byte v - byte v + 1 positions with value v (byte 0 stands for all of them).
    for (int v = 0; v < k; ++v) sum += earlier[v + 1] * ((v == 0 ? window : byte_at(v)) - byte_at(v + 1));
    for (int u = 1; u <= k; ++u) earlier[u] += byte_at(u);
    std::fill(below, below + 4, uint64_t{0});
    window = 0;
  };
  for (uint32_t s = 0; s < n; ++s) {
    // Positions come in score order, so the words are read at random: ask for them early.
    if (s + kPrefetchAhead < n) __builtin_prefetch(words + (entries[s + kPrefetchAhead] & kPositionMask));
    const uint64_t w = words[entries[s] & kPositionMask];
    const int t = ((w >> a) & 1) != 0 ? static_cast<int>((w >> total_shift) & 0xff) : 0;
    sum += byte_at(t + 1);
    for (int q = 0; q < 4; ++q) below[q] += at_least[t][q];
    if (++window == 255) fold();
  }
  fold();
}

// The three counts of one case with 0/1 patterns; words[j] is the packed word of the pattern at
// position j. For cases beyond 16 attributes and for blocks with few cases.
template <typename Word>
uint64_t binary_case(const Plan& plan, const Word* words) {
  const int k = plan.k;
  const int64_t m = plan.m;
  const uint64_t mask_bits = (uint64_t{1} << (8 * plan.planes)) - 1;
  uint64_t sum = 0;
  for (int64_t j = 0; j < m; ++j) {
    const uint64_t b = words[j] & mask_bits;
    if (plan.sorted_rows) {
      const uint8_t size = plan.row_size[j];
      add_ones_below_zeros<uint64_t>(
          plan.rows + j * k, size & kRowAttributeMask, (size & kRowUntied) != 0, kRowGroupStart,
          kRowInfinite, [b](uint8_t e, uint64_t& x) { x = (b >> (e & kRowAttributeMask)) & 1; },
          sum);
      continue;
    }
    // A pair of attributes with a 1 and a 0 counts when the 1's score is not above the 0's.
    double ones[32];
    double zeros[32];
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
  // at_least[t] has byte u set to 1 for 1 <= u <= t.
  uint64_t at_least[32][4] = {};
  for (int t = 1; t < 32; ++t) {
    std::copy(at_least[t - 1], at_least[t - 1] + 4, at_least[t]);
    at_least[t][t >> 3] += uint64_t{1} << (8 * (t & 7));
  }
  for (int a = 0; a < k; ++a) {
    if (plan.column_untied[a]) {
      add_untied_column_lane(plan, a, words, at_least, sum);
    } else {
      add_column_lane(plan, a, [words](uint32_t p) { return uint64_t{words[p]}; }, sum);
    }
  }
  return sum;
}

// position_pairs and total_pairs of an untied column a, for all 16 lanes in one pass over the
// column, with K <= 16 attributes. Every position holds a value t: 0 if the lane's pattern lacks
// attribute a, else the pattern's total (>= 1). below[u] counts the earlier positions with
// t >= u, and a position with value t adds below[t + 1]: for t = 0 that is the earlier 1s above
// which this 0 lies (position_pairs), for t >= 1 the earlier positions holding attribute a with a
// higher total (total_pairs). The byte counters are folded into wide ones every 255 positions.
template <int K>
void add_untied_column(const Plan& plan, int a, WideLanes& sum) {
  const uint32_t* entries = plan.columns + a * plan.m;
  const uint32_t n = plan.column_size[a];
  const int plane = a >> 3;
  const int shift = a & 7;
  ByteLanes below[K + 2] = {};
  CountLanes earlier[K + 2] = {};  // below[u] of the folded windows
  HalfLanes found_sum = {};
  uint32_t window = 0;
  auto fold = [&]() {
    // The window's queries saw only the window's counters: add the earlier windows' share. The
    // window holds below[v] - below[v + 1] positions with value v (below[0] is all of them).
    below[0] = ByteLanes{} + static_cast<uint8_t>(window);
    for (int v = 0; v < K; ++v) {
      const CountLanes with_v = __builtin_convertvector(below[v] - below[v + 1], CountLanes);
      sum += __builtin_convertvector(earlier[v + 1], WideLanes) *
             __builtin_convertvector(with_v, WideLanes);
    }
    for (int u = 1; u <= K; ++u) {
      earlier[u] += __builtin_convertvector(below[u], CountLanes);
      below[u] = ByteLanes{};
    }
    sum += __builtin_convertvector(found_sum, WideLanes);
    found_sum = HalfLanes{};
    window = 0;
  };
  for (uint32_t s = 0; s < n; ++s) {
    if (s + kPrefetchAhead < n) __builtin_prefetch(plan.bits_at(entries[s + kPrefetchAhead] & kPositionMask));
    const ByteLanes* at = plan.bits_at(entries[s] & kPositionMask);
    const ByteLanes has = (at[plane] >> shift) & 1;
    const SignedByteLanes t = reinterpret_cast<SignedByteLanes>(at[K <= 8 ? 1 : 2] & -has);
    // below[u] does not grow with u, so below[t + 1] is the largest below[u] over u > t.
    ByteLanes found = {};
#pragma GCC unroll 16
    for (int u = 1; u <= K; ++u) {
      // A comparison gives -1 where it holds, so subtracting it counts.
      const ByteLanes at_least_u = reinterpret_cast<ByteLanes>(t > static_cast<int8_t>(u - 1));
      below[u] -= at_least_u;
      const ByteLanes candidate = below[u] & ~at_least_u;
      found = candidate > found ? candidate : found;
    }
    found_sum += __builtin_convertvector(found, HalfLanes);
    if (++window == 255) fold();
  }
  fold();
}

// The three counts of a full block of 16 cases with 0/1 patterns over K <= 16 attributes, on
// byte vectors across the lanes; index[c] receives lane c's sum.
template <int K>
void binary_block_narrow(const Plan& plan, uint64_t* index) {
  const int64_t m = plan.m;
  WideLanes sum = {};
  // attribute_pairs: at most 120 per position, so a byte per lane holds a position's count.
  HalfLanes rows_sum = {};
  int rows_in_sum = 0;
  for (int64_t j = 0; j < m; ++j) {
    const ByteLanes* at = plan.bits_at(j);
    const uint8_t size = plan.row_size[j];
    ByteLanes row_total = {};
    add_ones_below_zeros<ByteLanes>(
        plan.rows + j * K, size & kRowAttributeMask, (size & kRowUntied) != 0, kRowGroupStart,
        kRowInfinite,
        [at](uint8_t e, ByteLanes& x) {
          const int a = e & kRowAttributeMask;
          x = (at[a >> 3] >> (a & 7)) & 1;
        },
        row_total);
    rows_sum += __builtin_convertvector(row_total, HalfLanes);
    if (++rows_in_sum == 255) {
      sum += __builtin_convertvector(rows_sum, WideLanes);
      rows_sum = HalfLanes{};
      rows_in_sum = 0;
    }
  }
  sum += __builtin_convertvector(rows_sum, WideLanes);
  for (int c = 0; c < kLanes; ++c) index[c] = sum[c];
  for (int a = 0; a < K; ++a) {
    if (plan.column_untied[a]) {
      WideLanes column = {};
      add_untied_column<K>(plan, a, column);
      for (int c = 0; c < kLanes; ++c) index[c] += column[c];
    } else {
      for (int c = 0; c < kLanes; ++c) {
        add_column_lane(
            plan, a,
            [&plan, c](uint32_t p) { return plan.lane_word(p, c); },
            index[c]);
      }
    }
  }
}

typedef void (*NarrowBlock)(const Plan&, uint64_t*);

template <int... Ks>
NarrowBlock narrow_block_for(int k, std::integer_sequence<int, Ks...>) {
  static const NarrowBlock table[] = {binary_block_narrow<Ks + 1>...};
  return table[k - 1];
}

// The three counts of one case with other pattern values; rows[j] is the pattern row at position
// j. Exact for any int values, in O(M * K * log M).
uint64_t general_lane(const Plan& plan, const int* patterns, const double* score,
                      const uint32_t* rows, int c) {
  const int k = plan.k;
  const int64_t m = plan.m;
  auto row_at = [&](int64_t j) -> int64_t { return rows[j * kLanes + c]; };
  uint64_t sum = 0;
  // Pairs of attributes within a position: at most 435 per position, so the plain rule.
  for (int64_t j = 0; j < m; ++j) {
    const int64_t r = row_at(j);
    for (int l = 0; l < k; ++l) {
      for (int a = l + 1; a < k; ++a) {
        const int64_t d = int64_t{patterns[r + l * m]} - patterns[r + a * m];
        if (d != 0 && (score[j + l * m] - score[j + a * m]) * static_cast<double>(d) <= 0) ++sum;
      }
    }
  }
  for (int a = 0; a < k; ++a) {
    const uint32_t* col = plan.columns + a * m;
    const uint32_t n = plan.column_size[a];
    const uint32_t* value_rank = plan.value_rank + a * m;
    const int* values = patterns + a * m;
    // Pairs of positions on a score tie within one finite group, with different values.
    for (uint32_t s = 0; s < n;) {
      uint32_t end = s + 1;
      while (end < n && (col[end] & kGroupStart) == 0) ++end;
      if (end - s > 1 && (col[s] & kInfinite) == 0) {
        uint64_t same = 0;
        for (uint32_t g = s; g < end; ++g) same += plan.tally[value_rank[row_at(col[g] & kPositionMask)]]++;
        for (uint32_t g = s; g < end; ++g) plan.tally[value_rank[row_at(col[g] & kPositionMask)]] = 0;
        const uint64_t size = end - s;
        sum += size * (size - 1) / 2 - same;
      }
      s = end;
    }
    // Pairs in strict score order with the values the other way round.
    sum += strict_inversions(col, n, plan.fenwick, plan.value_count[a],
                             [&](uint32_t p, uint32_t* rank) {
                               *rank = value_rank[row_at(p)];
                               return true;
                             });
    // Pairs of positions both holding 1, with totals against the score order.
    sum += strict_inversions(col, n, plan.fenwick, plan.total_count,
                             [&](uint32_t p, uint32_t* rank) {
                               const int64_t r = row_at(p);
                               *rank = plan.total_rank[r];
                               return values[r] == 1;
                             });
  }
  return sum;
}

// Spreads the packed bytes of the patterns at one position of a block over its byte vectors.
template <int Planes>
void gather_bits_of(const Plan& plan, const uint32_t* rows, ByteLanes* at) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(at);
  for (int c = 0; c < kLanes; ++c) {
    const uint64_t w = plan.packed[rows[c]];
    for (int q = 0; q <= Planes; ++q) bytes[q * kLanes + c] = static_cast<uint8_t>(w >> (8 * q));
  }
}

void gather_bits(const Plan& plan, const uint32_t* rows, ByteLanes* at) {
  switch (plan.planes) {
    case 0: gather_bits_of<0>(plan, rows, at); break;
    case 1: gather_bits_of<1>(plan, rows, at); break;
    case 2: gather_bits_of<2>(plan, rows, at); break;
    case 3: gather_bits_of<3>(plan, rows, at); break;
    default: gather_bits_of<4>(plan, rows, at); break;
  }
}

// One case counted on its own: its packed words gathered from its row of the ordering table (row[j
// * n] for position j), as 32-bit words when they fit (up to 24 attributes) so that the column
// passes touch half the memory. Gives a value past INT_MAX for an ordering entry out of range.
template <typename Word>
uint64_t gather_and_count(const Plan& plan, const int* row, int n) {
  Word* words = reinterpret_cast<Word*>(plan.case_words);
  const int64_t m = plan.m;
  bool ok = true;
  for (int64_t j = 0; j < m; ++j) {
    const int r = row[j * int64_t{n}];
    const bool in = r >= 1 && r <= m;
    ok = ok && in;
    words[j] = static_cast<Word>(plan.packed[in ? r - 1 : 0]);
  }
  return ok ? binary_case(plan, words) : UINT64_MAX;
}

bool all_binary(const int* patterns, uint64_t cells) {
  for (uint64_t c = 0; c < cells; ++c) {
    if ((patterns[c] & ~1) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" void icindex_(int* result, const int* nattr, const int* nobs, const int* order,
                         const int* patterns, const double* score) {
  const int k = *nattr;
  const int n = *nobs;
  const int signed_m = pattern_count(k);
  if (n <= 0) return;
  if (signed_m <= 0) {
    std::fill(result, result + n, 0);
    return;
  }

  Plan plan;
  plan.k = k;
  plan.m = signed_m;
  const uint64_t cells = static_cast<uint64_t>(plan.m) * static_cast<uint64_t>(k);
  plan.binary = all_binary(patterns, cells);
  plan.sorted_rows = plan.binary && n >= VELNO_SORT_ROWS_FROM_CASES;
  plan.score = score;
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
  plan.carve(arena);
  plan_columns(plan, score);
  plan_patterns(plan, patterns);
  if (plan.sorted_rows) plan_rows(plan, score);

  const int64_t m = plan.m;
  const NarrowBlock narrow_block =
      plan.binary && k >= 1 && k <= VELNO_NARROW_MAX_K
          ? narrow_block_for(k, std::make_integer_sequence<int, 16>{})
          : nullptr;
  uint64_t index[kLanes];
  bool in_range[kLanes];
  for (int first = 0; first < n; first += kLanes) {
    const int lanes = std::min(kLanes, n - first);
    if (plan.binary && (narrow_block == nullptr || lanes < VELNO_MIN_VECTOR_LANES ||
                        !plan.sorted_rows)) {
      for (int c = 0; c < lanes; ++c) {
        const int* row = order + first + c;
        const uint64_t sum = plan.planes < 4
                                 ? gather_and_count<uint32_t>(plan, row, n)
                                 : gather_and_count<uint64_t>(plan, row, n);
        result[first + c] = sum > INT_MAX ? kNaInteger : static_cast<int>(sum);
      }
      continue;
    }
    for (int c = 0; c < kLanes; ++c) in_range[c] = c < lanes;
    for (int64_t j = 0; j < m; ++j) {
      const int* column = order + j * int64_t{n} + first;
      uint32_t rows[kLanes];
      for (int c = 0; c < kLanes; ++c) {
        const int r = c < lanes ? column[c] : 1;
        const bool ok = r >= 1 && r <= m;
        in_range[c] = in_range[c] && ok;
        rows[c] = ok ? static_cast<uint32_t>(r - 1) : 0;
      }
      if (plan.binary) {
        gather_bits(plan, rows, plan.bits_at(j));
      } else {
        std::copy(rows, rows + kLanes, plan.block_rows + j * kLanes);
      }
    }
    if (plan.binary) {
      narrow_block(plan, index);
    } else {
      for (int c = 0; c < lanes; ++c) {
        if (in_range[c]) index[c] = general_lane(plan, patterns, score, plan.block_rows, c);
      }
    }
    for (int c = 0; c < lanes; ++c) {
      result[first + c] =
          !in_range[c] || index[c] > INT_MAX ? kNaInteger : static_cast<int>(index[c]);
    }
  }
}
