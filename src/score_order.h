// Each score column and each score row sorted once per call, with their tie groups and infinity
// flags. Every case's counts are passes over these orders.
#ifndef VELNO_SCORE_ORDER_H_
#define VELNO_SCORE_ORDER_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "radix_sort.h"

namespace velno {

// Entry flags of a sorted column: positions are below 2^30, which leaves the two top bits.
constexpr uint32_t kGroupStart = 1u << 31;  // score differs from the previous entry's
constexpr uint32_t kInfinite = 1u << 30;    // score is +Inf or -Inf
constexpr uint32_t kPositionMask = kInfinite - 1;

// Entry flags of a sorted row (attribute numbers are below 32) and of its length byte.
constexpr uint8_t kRowGroupStart = 0x80;
constexpr uint8_t kRowInfinite = 0x40;
constexpr uint8_t kRowAttributeMask = 0x1f;
constexpr uint8_t kRowUntied = 0x80;

// The most attributes a counted table has: M = 2^K must be a positive 32-bit value.
constexpr int kMaxAttributes = 30;

struct SortedScores {
  // Column a: the positions with a non-NaN score(., a), ascending, with group flags.
  uint32_t* columns = nullptr;      // m * k
  uint32_t* column_size = nullptr;  // k
  bool* column_untied = nullptr;    // k
  // Row j: the attributes with a non-NaN score(j, .), ascending, with group flags; row_size[j]
  // holds the length and kRowUntied. Left out (null) when the call does not sort its rows.
  uint8_t* rows = nullptr;      // m * k
  uint8_t* row_size = nullptr;  // m
};

// Sorts the k columns of score (m x k). `items` has room for 2 * m items, `histogram` for
// kHistogramSize counters.
inline void sort_score_columns(const double* score, int64_t m, int k, uint64_t* items,
                               uint32_t* histogram, uint32_t std_sort_max, SortedScores& out) {
  // Positions take the low K bits of an item; the key fills the rest, so items that tie above
  // the radix passes' 34 bits are mostly told apart without going back to the scores.
  const int position_bits = std::max(k, 1);
  const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
  uint64_t* spare = items + m;
  for (int a = 0; a < k; ++a) {
    const double* col = score + a * m;
    auto key_at = [col, position_mask](uint64_t item) {
      return order_key(col[item & position_mask]);
    };
    uint32_t n = 0;
    for (int64_t j = 0; j < m; ++j) {
      if (std::isnan(col[j])) continue;
      items[n++] = (order_key(col[j]) & ~position_mask) | static_cast<uint64_t>(j);
    }
    sort_by_prefix(items, spare, histogram, n, std_sort_max);
    uint32_t* entries = out.columns + a * m;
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
          while (same < end && (items[same] >> position_bits) == (items[r] >> position_bits))
            ++same;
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
        entries[r] = entry;
      }
      s = end;
    }
    out.column_size[a] = n;
    out.column_untied[a] = untied;
  }
}

// Sorts the m rows of score (m x k), k <= kMaxAttributes.
inline void sort_score_rows(const double* score, int64_t m, int k, SortedScores& out) {
  double value[kMaxAttributes];
  uint8_t attribute[kMaxAttributes];
  uint8_t sorted[kMaxAttributes];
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
    uint8_t* entries = out.rows + j * k;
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
      entries[s] = entry;
    }
    out.row_size[j] = static_cast<uint8_t>(n | (untied ? kRowUntied : 0));
  }
}

}  // namespace velno

#endif  // VELNO_SCORE_ORDER_H_
