// The first pass of a column that one case sorts on its own: its finite scores go into bins by
// key, each position's value beside its score's key, ready for a sort of each bin in cache.
//
// The bins are ranges of keys: one below the lowest score of a sample, `parts` that cover the
// sample's range in equal steps of score, so that scores spread like the sample's fill them
// about evenly, and one above. A score's bin is worked out from its value on that linear scale
// alone, by a function that never decreases with the score, and each bin's first key is the
// least key the function puts in it, found once per column: no score needs its bin checked
// against the keys. A bin whose keys span less than 2^59 holds packed words, (key - the bin's
// first key) above the value, which order as (score, value); the others hold full keys with the
// values in bytes beside them. The infinities only need the numbers of their values (a group
// of equal infinities has no pair of its own), and NaN scores are dropped, since no pair with
// one counts. Scores are counted in four interleaved lanes, so that runs of equal bins do not
// wait on one counter (the pass that places them writes to one stream per bin).
#ifndef VELNO_CASE_SPLIT_H_
#define VELNO_CASE_SPLIT_H_

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "score_order.h"
#include "wide_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velno {

// A position's value takes the low bits of a packed word (values are at most K <= 30).
constexpr int kValueBits = 5;
constexpr uint64_t kValueMask = (uint64_t{1} << kValueBits) - 1;
// At most this many linear bins: more write streams than this cost the split pass more than
// their smaller bins save.
constexpr uint32_t kCaseBinsMax = 256;
// A bin holds about this many times the plan's column part size.
constexpr uint32_t kCaseBinParts = 4;
constexpr uint32_t kCaseLanes = 4;
// The bins' table: the linear bins, the two outer ones, and the end of the last.
constexpr uint32_t kCaseBinTable = kCaseBinsMax + 3;

// Positions whose bins are worked out at a time, and the bin that bins_of() gives the infinities
// and NaN.
constexpr uint32_t kCaseBatch = 64;
constexpr uint32_t kNotFinite = ~uint32_t{0};

struct CaseBin {
  uint64_t low;    // first key; the next bin's low ends this one's range
  uint32_t start;  // first record
  uint32_t count;  // records
};

// The values of a column's infinite scores: how many positions hold each value, at -Inf and
// +Inf.
struct InfiniteValues {
  uint64_t below[kMaxAttributes + 1] = {};
  uint64_t above[kMaxAttributes + 1] = {};

  // A score whose bits u are those of an infinity or NaN, at a position of value t: NaN is
  // dropped, since no pair with it counts.
  void add(uint64_t u, uint32_t t) {
    if ((u & ~(kSignBit | kInfinityBits)) != 0) return;  // NaN
    ++((u & kSignBit) != 0 ? below : above)[t];
  }
};

// A bin of full keys rather than packed words (see put_record).
constexpr uint64_t kUnpacked = ~uint64_t{0};

// The order key of a finite score's bits u (see order_key()).
inline uint64_t finite_key(uint64_t u) {
  u = (u & ~kSignBit) == 0 ? 0 : u;
  return u ^ (static_cast<uint64_t>(static_cast<int64_t>(u) >> 63) | kSignBit);
}

// The word of a finite score's bits u with value t before its bin's offset is taken off: the
// order key above the value.
inline uint64_t unplaced_word(uint64_t u, uint32_t t) { return (finite_key(u) << kValueBits) | t; }

// The finite score whose order key is `key` (-0.0 for the key just below that of 0).
inline double score_of_key(uint64_t key) {
  const uint64_t u = (key & kSignBit) != 0 ? key ^ kSignBit : ~key;
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

inline bool is_infinite_or_nan(uint64_t u) { return (u & kInfinityBits) == kInfinityBits; }

inline uint64_t key_of(double x) { return finite_key(bits_of(&x)); }

// The keys of the finite scores, -DBL_MAX to DBL_MAX.
constexpr uint64_t kLeastFiniteKey = 0x0010000000000000ull;
constexpr uint64_t kGreatestFiniteKey = 0xFFEFFFFFFFFFFFFFull;

// The linear bins a column of m scores is split into, at most: about kCaseBinParts * part_items
// scores to a bin.
inline uint32_t case_parts_wanted(uint32_t m, uint32_t part_items) {
  uint32_t wanted = 1;
  while (wanted < kCaseBinsMax && uint64_t{wanted} * part_items * kCaseBinParts * 2 <= m) {
    wanted *= 2;
  }
  return wanted;
}

struct CaseSplit {
  uint32_t parts = 1;  // linear bins, 1..parts; bins = parts + 2
  double low = 0;      // the lowest finite score of the sample
  double high = 0;     // the highest
  double scale = 0;    // linear bins per unit of score; 0 puts the sample's range in one bin
  double last = 0;     // parts - 1
  bool wide = false;   // records_of() in 256-bit vectors

  // Lays out the bins of col[0..m) in bins[0..parts + 3), about part_items scores to a bin;
  // `wide` asks for 256-bit vectors, which the processor may not have.
  CaseSplit(const double* col, uint32_t m, uint32_t part_items, CaseBin* bins, bool wide_)
      : wide(wide_ && wide_vectors_available()) {
    const uint32_t wanted = case_parts_wanted(m, part_items);
    double lowest = HUGE_VAL;
    double highest = -HUGE_VAL;
    const uint32_t samples = std::min(kColumnSamples, m);
    for (uint32_t i = 0; i < samples; ++i) {
      const double x = col[uint64_t{i} * m / samples];
      if (!std::isfinite(x)) continue;
      lowest = std::min(lowest, x);
      highest = std::max(highest, x);
    }
    if (lowest > highest) lowest = highest = 0;  // no finite sample
    low = lowest;
    high = highest;
    const double span = highest - lowest;
    if (span > 0 && span <= DBL_MAX) {
      parts = wanted;
      scale = parts / span;
      last = parts - 1;
    }
    bins[0].low = 0;
    const double step = span / parts;
    for (uint32_t b = 1; b <= parts + 1; ++b) {
      const uint64_t guess = b == 1       ? key_of(lowest)
                             : b <= parts ? key_of(std::min(lowest + (b - 1) * step, highest))
                                          : key_of(highest) + 1;
      bins[b].low = first_key_in(b, std::max(guess, bins[b - 1].low));
    }
    bins[parts + 2].low = ~uint64_t{0};  // above every finite key
  }

  uint32_t bins() const { return parts + 2; }

  // The bin of finite score x: below the sample, on the linear scale, or above it. Each term
  // never decreases with x, and so neither does their sum; equal scores, 0 and -0 among them,
  // share a bin. The place on the scale is clamped to [-0.5, last] and truncated towards zero,
  // without a branch. A NaN place goes to the bottom: Inf * 0 without a scale, where every place
  // is 0, or 0 * Inf at x = low when the range is so narrow that the scale is infinite.
  uint32_t bin_of(double x) const {
    double v = (x - low) * scale;
    v = v > -0.5 ? v : -0.5;
    v = v < last ? v : last;
    return static_cast<uint32_t>(x >= low) + static_cast<uint32_t>(static_cast<int32_t>(v)) +
           static_cast<uint32_t>(x > high);
  }

  // bin[i] = bin_of(x[i]) for the finite scores of x[0..n), kNotFinite for the others, and
  // word[i] = (the order key of x[i] << kValueBits) | t[i] for the finite ones: a packed word
  // with its bin's first key, shifted alike, still to be taken off; in vectors where there are,
  // with the same operations.
  void records_of(const double* x, const uint32_t* t, uint32_t n, uint32_t* bin,
                  uint64_t* word) const {
#if VELNO_WIDE_VECTORS
    if (wide) {
      wide_records_of(x, t, n, bin, word);
      return;
    }
#endif
    narrow_records_of(x, t, n, bin, word);
  }

#if VELNO_WIDE_VECTORS
  // records_of() four at a time in 256-bit vectors, the rest by narrow_records_of().
  VELNO_WIDE void wide_records_of(const double* x, const uint32_t* t, uint32_t n, uint32_t* bin,
                                  uint64_t* word) const {
    const __m256d lowest = _mm256_set1_pd(low);
    const __m256d highest = _mm256_set1_pd(high);
    const __m256d per_unit = _mm256_set1_pd(scale);
    const __m256d floor = _mm256_set1_pd(-0.5);
    const __m256d ceiling = _mm256_set1_pd(last);
    const __m256i sign = _mm256_set1_epi64x(static_cast<int64_t>(kSignBit));
    const __m256d magnitude =
        _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<int64_t>(~kSignBit)));
    const __m256d largest = _mm256_set1_pd(DBL_MAX);
    const __m256i zero = _mm256_setzero_si256();
    // The even 32-bit lanes first, then the odd ones.
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      const __m256d v = _mm256_loadu_pd(x + i);
      __m256d place = _mm256_mul_pd(_mm256_sub_pd(v, lowest), per_unit);
      place = _mm256_min_pd(_mm256_max_pd(place, floor), ceiling);
      // Masks of -1 where they hold: their sum, -1 for each side passed, in the low halves of
      // the 64-bit lanes, and not-finite in the high halves, then each kind side by side.
      const __m256i passed =
          _mm256_add_epi64(_mm256_castpd_si256(_mm256_cmp_pd(v, lowest, _CMP_GE_OQ)),
                           _mm256_castpd_si256(_mm256_cmp_pd(v, highest, _CMP_GT_OQ)));
      const __m256i not_finite =
          _mm256_castpd_si256(_mm256_cmp_pd(_mm256_and_pd(v, magnitude), largest, _CMP_NLE_UQ));
      const __m256i sides =
          _mm256_permutevar8x32_epi32(_mm256_blend_epi32(passed, not_finite, 0xAA), halves);
      const __m128i b = _mm_sub_epi32(_mm256_cvttpd_epi32(place), _mm256_castsi256_si128(sides));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bin + i),
                       _mm_or_si128(b, _mm256_extracti128_si256(sides, 1)));
      // finite_key(): -0 as 0, then the sign spread over the word, or'd with the sign bit,
      // flips the bits.
      __m256i u = _mm256_castpd_si256(v);
      u = _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_andnot_si256(sign, u), zero), u);
      const __m256i key = _mm256_xor_si256(u, _mm256_or_si256(_mm256_cmpgt_epi64(zero, u), sign));
      const __m256i value =
          _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(word + i),
                          _mm256_or_si256(_mm256_slli_epi64(key, kValueBits), value));
    }
    narrow_records_of(x + i, t + i, n - i, bin + i, word + i);
  }
#endif

  // records_of() two at a time in 128-bit vectors where there are.
  void narrow_records_of(const double* x, const uint32_t* t, uint32_t n, uint32_t* bin,
                         uint64_t* word) const {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d lowest = _mm_set1_pd(low);
    const __m128d highest = _mm_set1_pd(high);
    const __m128d per_unit = _mm_set1_pd(scale);
    const __m128d floor = _mm_set1_pd(-0.5);
    const __m128d ceiling = _mm_set1_pd(last);
    const __m128i sign = _mm_set1_epi64x(static_cast<int64_t>(kSignBit));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(static_cast<int64_t>(~kSignBit)));
    const __m128d largest = _mm_set1_pd(DBL_MAX);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
      const __m128d v = _mm_loadu_pd(x + i);
      // max and min give their second operand where the first is NaN, as bin_of() does.
      __m128d place = _mm_mul_pd(_mm_sub_pd(v, lowest), per_unit);
      place = _mm_min_pd(_mm_max_pd(place, floor), ceiling);
      // The comparisons' masks, -1 where they hold, taken from 64 bits to 32.
      const __m128i above_low = _mm_castpd_si128(_mm_cmpge_pd(v, lowest));
      const __m128i above_high = _mm_castpd_si128(_mm_cmpgt_pd(v, highest));
      const __m128i finite = _mm_castpd_si128(_mm_cmple_pd(_mm_and_pd(v, magnitude), largest));
      const __m128i b =
          _mm_sub_epi32(_mm_sub_epi32(_mm_cvttpd_epi32(place), _mm_shuffle_epi32(above_low, 0x08)),
                        _mm_shuffle_epi32(above_high, 0x08));
      const __m128i out =
          _mm_or_si128(b, _mm_xor_si128(_mm_shuffle_epi32(finite, 0x08), _mm_set1_epi32(-1)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(bin + i), out);
      // finite_key(): -0 as 0 (both halves of the magnitude zero), then the sign spread over the
      // word (the high half's, shifted arithmetically), or'd with the sign bit, flips the bits.
      __m128i u = _mm_castpd_si128(v);
      __m128i is_zero = _mm_cmpeq_epi32(_mm_castpd_si128(_mm_and_pd(v, magnitude)), zero);
      is_zero = _mm_and_si128(is_zero, _mm_shuffle_epi32(is_zero, 0xB1));
      u = _mm_andnot_si128(is_zero, u);
      const __m128i spread = _mm_shuffle_epi32(_mm_srai_epi32(u, 31), 0xF5);
      const __m128i key = _mm_xor_si128(u, _mm_or_si128(spread, sign));
      const __m128i value =
          _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i)), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(word + i),
                       _mm_or_si128(_mm_slli_epi64(key, kValueBits), value));
    }
#endif
    for (; i < n; ++i) {
      const uint64_t u = bits_of(x + i);
      bin[i] = is_infinite_or_nan(u) ? kNotFinite : bin_of(x[i]);
      word[i] = unplaced_word(u, t[i]);
    }
  }

  // The least finite key whose score bin_of() puts in bin b or above (the key of +Inf when there
  // is none), searched from `guess` outwards and then halved down.
  uint64_t first_key_in(uint32_t b, uint64_t guess) const {
    auto reaches = [this, b](uint64_t key) { return bin_of(score_of_key(key)) >= b; };
    guess = std::min(std::max(guess, kLeastFiniteKey), kGreatestFiniteKey);
    // reaches(below) is false and reaches(above) true, counting the ends as beyond the keys.
    uint64_t below = kLeastFiniteKey - 1;
    uint64_t above = kGreatestFiniteKey + 1;
    if (reaches(guess)) {
      above = guess;
      for (uint64_t d = 1; d != 0 && guess - kLeastFiniteKey >= d; d *= 2) {
        if (!reaches(guess - d)) {
          below = guess - d;
          break;
        }
        above = guess - d;
      }
    } else {
      below = guess;
      for (uint64_t d = 1; d != 0 && kGreatestFiniteKey - guess >= d; d *= 2) {
        if (reaches(guess + d)) {
          above = guess + d;
          break;
        }
        below = guess + d;
      }
    }
    while (above - below > 1) {
      const uint64_t mid = below + (above - below) / 2;
      (reaches(mid) ? above : below) = mid;
    }
    return above;
  }
};

// Whether bin b holds packed words.
inline bool packed_bin(const CaseBin* bins, uint32_t b) {
  return ((bins[b + 1].low - bins[b].low - 1) >> (64 - kValueBits)) == 0;
}

// Bin b's first key shifted above the values, as unplaced_word() shifts the keys, for a bin of
// packed words; kUnpacked, which no shifted key is, for a bin of full keys.
inline uint64_t bin_offset(const CaseBin* bins, uint32_t b) {
  return packed_bin(bins, b) ? bins[b].low << kValueBits : kUnpacked;
}

// Writes the record of a finite score's bits u with value t at q, given its unplaced_word(): in a
// bin of packed words, the word less the bin's offset, which is (key - first key) above the
// value, since a packed bin's keys differ from its first key by less than 2^(64 - kValueBits);
// in a bin of full keys, the key in keys[q] and the value in bytes[q].
inline void put_record(uint64_t word, uint64_t u, uint32_t t, uint64_t offset, uint32_t q,
                       uint64_t* keys, uint8_t* bytes) {
  if (offset != kUnpacked) {
    keys[q] = word - offset;
  } else {
    keys[q] = finite_key(u);
    bytes[q] = static_cast<uint8_t>(t);
  }
}

// Counts the finite scores of col[0..m) in each bin of `split`, and lays the bins out:
// bins[b].start and count, and next[b] at the start. `next` has room for kCaseLanes *
// kCaseBinTable counters, since the count is kept in lanes.
inline void count_case_bins(const double* col, uint32_t m, const CaseSplit& split, CaseBin* bins,
                            uint32_t* next, uint16_t* bin_at) {
  const uint32_t nbins = split.bins();
  std::fill(next, next + kCaseLanes * kCaseBinTable, 0u);
  for (uint32_t j = 0; j < m; ++j) {
    const uint64_t u = bits_of(col + j);
    if (is_infinite_or_nan(u)) continue;
    const uint32_t b = split.bin_of(col[j]);
    bin_at[j] = static_cast<uint16_t>(b);
    ++next[(j % kCaseLanes) * kCaseBinTable + b];
  }
  uint32_t at = 0;
  for (uint32_t b = 0; b < nbins; ++b) {
    uint32_t count = 0;
    for (uint32_t lane = 0; lane < kCaseLanes; ++lane) count += next[lane * kCaseBinTable + b];
    bins[b].start = at;
    bins[b].count = count;
    next[b] = at;
    at += count;
  }
}

// Puts the scores of col[0..m) into the bins laid out by count_case_bins(): packed words, or
// keys with the values in `bytes`, in keys[bins[b].start..). value_of(j) gives position j's
// value.
template <typename ValueOf>
void place_case_bins(const double* col, uint32_t m, const uint16_t* bin_at, ValueOf value_of,
                     uint64_t* keys, uint8_t* bytes, const CaseBin* bins, uint32_t* next,
                     InfiniteValues& infinite) {
  infinite = InfiniteValues{};
  for (uint32_t j = 0; j < m; ++j) {
    const uint64_t u = bits_of(col + j);
    const uint32_t t = static_cast<uint32_t>(value_of(j));
    if (is_infinite_or_nan(u)) {
      infinite.add(u, t);
      continue;
    }
    const uint32_t b = bin_at[j];
    put_record(unplaced_word(u, t), u, t, bin_offset(bins, b), next[b]++, keys, bytes);
  }
}

// The bins can also be filled in one pass, without counting them first: each bin takes blocks of
// B words of the keys' 2 * m, one after another as it fills them, and its blocks are chained.
// Every bin wastes less than a block, so B * bins <= m leaves room for the m scores.
constexpr uint32_t kCaseBlockWordsMax = 512;
constexpr uint32_t kCaseBlockWordsMin = 8;

// B for columns of m scores: the largest power of 2 up to kCaseBlockWordsMax that leaves room for
// every bin's waste, or 0 where that is below kCaseBlockWordsMin (the bins are then counted).
inline uint32_t case_block_words(uint32_t m, uint32_t part_items) {
  const uint64_t bins = uint64_t{case_parts_wanted(m, part_items)} + 2;
  uint32_t words = kCaseBlockWordsMax;
  while (words >= kCaseBlockWordsMin && words * bins > m) words /= 2;
  return words >= kCaseBlockWordsMin ? words : 0;
}

// A bin being filled: its offset (bin_offset), and the free words of its last block,
// [cursor, end).
struct CaseFill {
  uint64_t offset;
  uint32_t cursor;
  uint32_t end;
};

// A bin's chain of blocks: the first and the last, and how many; links[block] follows a block.
struct CaseChain {
  uint32_t first;
  uint32_t last;
  uint32_t blocks;
  bool one_key;  // a bin of packed words longer than a cached part, all of one score
};

// The records of a bin filled in blocks of `block_words`.
inline uint32_t chain_records(const CaseChain& chain, const CaseFill& fill, uint32_t block_words) {
  return chain.blocks == 0
             ? 0
             : (chain.blocks - 1) * block_words + fill.cursor - (fill.end - block_words);
}

// Puts the scores of col[0..m) into the bins of `split` as place_case_bins() does, into blocks
// of `block_words` (see case_block_words) of keys and bytes, in one pass; gives the words the
// blocks take, from the start of keys. values.values(first, n, t) gives the values of positions
// first..first+n-1.
template <typename Values>
uint32_t place_case_blocks(const double* col, uint32_t m, const CaseSplit& split,
                           const Values& values, uint64_t* keys, uint8_t* bytes,
                           const CaseBin* bins, uint32_t block_words, CaseFill* fill,
                           CaseChain* chain, uint32_t* links, InfiniteValues& infinite) {
  infinite = InfiniteValues{};
  for (uint32_t b = 0; b < split.bins(); ++b) {
    fill[b] = {bin_offset(bins, b), 0, 0};
    chain[b] = {0, 0, 0, false};
  }
  uint32_t top = 0;
  for (uint32_t first = 0; first < m; first += kCaseBatch) {
    const uint32_t n = std::min(kCaseBatch, m - first);
    const double* x = col + first;
    // The batch's bins and words first, so that each position's bin is known before its block
    // is looked up: a lookup waiting on the arithmetic of its bin would be reordered with the
    // update of the same bin's block by a position just before it.
    uint32_t t[kCaseBatch];
    uint32_t bin[kCaseBatch];
    uint64_t word[kCaseBatch];
    values.values(first, n, t);
    split.records_of(x, t, n, bin, word);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t b = bin[i];
      if (b == kNotFinite) {
        infinite.add(bits_of(x + i), t[i]);
        continue;
      }
      CaseFill& f = fill[b];
      if (f.cursor == f.end) {
        const uint32_t block = top / block_words;
        CaseChain& c = chain[b];
        if (c.blocks == 0) {
          c.first = block;
        } else {
          links[c.last] = block;
        }
        c.last = block;
        ++c.blocks;
        f.cursor = top;
        f.end = top + block_words;
        top += block_words;
      }
      put_record(word[i], bits_of(x + i), t[i], f.offset, f.cursor++, keys, bytes);
    }
  }
  return top;
}

// Calls visit(at, n) on the records of a bin's chain of blocks, block by block (n records from
// word `at` of the blocks), while it returns true; says whether every call did.
template <typename Visit>
bool visit_chain(const CaseChain& chain, uint32_t records, uint32_t block_words,
                 const uint32_t* links, Visit visit) {
  uint32_t block = chain.first;
  for (uint32_t done = 0; done < records;) {
    const uint32_t n = std::min(block_words, records - done);
    if (!visit(uint64_t{block} * block_words, n)) return false;
    done += n;
    if (done < records) block = links[block];
  }
  return true;
}

// Copies the `records` records of a bin's chain of blocks to `keys` (and the bytes beside them to
// `bytes`, unless null).
inline void gather_chain(const uint64_t* from_keys, const uint8_t* from_bytes,
                         const CaseChain& chain, uint32_t records, uint32_t block_words,
                         const uint32_t* links, uint64_t* keys, uint8_t* bytes) {
  uint32_t done = 0;
  visit_chain(chain, records, block_words, links, [&](uint64_t at, uint32_t n) {
    std::memcpy(keys + done, from_keys + at, n * sizeof(uint64_t));
    if (bytes != nullptr) std::memcpy(bytes + done, from_bytes + at, n);
    done += n;
    return true;
  });
}

}  // namespace velno

#endif  // VELNO_CASE_SPLIT_H_
