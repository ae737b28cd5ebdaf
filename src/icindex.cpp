#include "icindex.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// R's NA for integers; a case whose index cannot be given gets it.
constexpr int kNaInteger = INT_MIN;

// M = 2^K as a 32-bit signed value: negative for K = 31, 0 outside 0..31.
int pattern_count(int k) {
  if (k < 0 || k > 31) return 0;
  if (k == 31) return INT_MIN;
  return 1 << k;
}

// Pairs of attributes within one position, pairs of positions within one attribute (both count a
// score tie), and pairs of positions with different totals over attributes both equal to 1 (a
// score tie does not count). Differences are formed in 64 bits so their sign is always right.
int64_t discordant_pairs(const int* ranked, const double* score, int64_t m, int k) {
  int64_t attribute_pairs = 0;
  for (int64_t j = 0; j < m; ++j) {
    for (int l = 0; l + 1 < k; ++l) {
      for (int c = l + 1; c < k; ++c) {
        const int64_t d = int64_t{ranked[j + l * m]} - ranked[j + c * m];
        if (d == 0) continue;
        const double t = (score[j + l * m] - score[j + c * m]) * static_cast<double>(d);
        if (t <= 0) ++attribute_pairs;
      }
    }
  }
  if (m == 1) return attribute_pairs;

  int64_t position_pairs = 0;
  for (int64_t p = 0; p + 1 < m; ++p) {
    for (int64_t q = p + 1; q < m; ++q) {
      for (int a = 0; a < k; ++a) {
        const int64_t d = int64_t{ranked[p + a * m]} - ranked[q + a * m];
        if (d == 0) continue;
        const double t = (score[p + a * m] - score[q + a * m]) * static_cast<double>(d);
        if (t <= 0) ++position_pairs;
      }
    }
  }

  int64_t total_pairs = 0;
  for (int64_t p = 0; p + 1 < m; ++p) {
    int64_t total_p = 0;
    for (int a = 0; a < k; ++a) total_p += ranked[p + a * m];
    for (int64_t q = p + 1; q < m; ++q) {
      int64_t total_q = 0;
      for (int a = 0; a < k; ++a) total_q += ranked[q + a * m];
      if (total_p == total_q) continue;
      const double dt = static_cast<double>(total_p - total_q);
      for (int a = 0; a < k; ++a) {
        if (ranked[p + a * m] != 1 || ranked[q + a * m] != 1) continue;
        const double t = (score[p + a * m] - score[q + a * m]) * dt;
        if (t < 0) ++total_pairs;
      }
    }
  }
  return attribute_pairs + position_pairs + total_pairs;
}

}  // namespace

extern "C" void icindex_(int* result, const int* nattr, const int* nobs, const int* order,
                         const int* patterns, const double* score) {
  const int k = *nattr;
  const int n = *nobs;
  const int m = pattern_count(k);
  if (n <= 0) return;
  if (m <= 0) {
    for (int i = 0; i < n; ++i) result[i] = 0;
    return;
  }

  const size_t cells = static_cast<size_t>(m) * static_cast<size_t>(k);
  int* ranked = static_cast<int*>(std::malloc(cells > 0 ? cells * sizeof(int) : 1));
  if (ranked == nullptr) {
    for (int i = 0; i < n; ++i) result[i] = kNaInteger;
    return;
  }

  for (int i = 0; i < n; ++i) {
    bool in_range = true;
    for (int64_t j = 0; j < m && in_range; ++j) {
      const int r = order[i + j * int64_t{n}];
      in_range = r >= 1 && r <= m;
    }
    if (!in_range) {
      result[i] = kNaInteger;
      continue;
    }
    for (int64_t j = 0; j < m; ++j) {
      const int64_t r = order[i + j * int64_t{n}] - 1;
      for (int a = 0; a < k; ++a) ranked[j + a * int64_t{m}] = patterns[r + a * int64_t{m}];
    }
    const int64_t index = discordant_pairs(ranked, score, m, k);
    result[i] = index > INT_MAX ? kNaInteger : static_cast<int>(index);
  }
  std::free(ranked);
}
