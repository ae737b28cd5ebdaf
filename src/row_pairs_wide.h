// attribute_pairs of a case's positions in 256-bit vectors, on x86 processors that have AVX2,
// chosen when the call starts. The score rows are copied into a chunk row by row (four columns
// at a time, turned in registers), so that a row's scores lie side by side. Each position then
// takes the attributes of its smaller side (its 1s or its 0s) one at a time and compares each
// with all of its row's scores, four at a time: the row's lanes that are not on the other side
// hold NaN, and a NaN difference never counts, so the count needs no masks. A pair counts when
// the 1's score minus the 0's is not above zero, as the plain rule reads; with the 0s outside,
// both sides are negated first, which leaves that difference exactly as it is.
#ifndef VELNO_ROW_PAIRS_WIDE_H_
#define VELNO_ROW_PAIRS_WIDE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "wide_vectors.h"

namespace velno {

// A row of the chunk takes a whole number of vectors: at most 8 for K <= 30.
constexpr int kWideLanes = 4;

inline int wide_row_vectors(int k) { return (k + kWideLanes - 1) / kWideLanes; }

#if VELNO_WIDE_VECTORS

// Rows first..first+rows-1 of the k columns of score (m rows each) into chunk, `width` doubles
// to a row; the lanes from k to width are left as they are.
VELNO_WIDE inline void turn_rows_into(const double* score, int64_t m, int k, int64_t first,
                                      int64_t rows, int width, double* chunk) {
  int a = 0;
  for (; a + 4 <= k; a += 4) {
    const double* c0 = score + a * m + first;
    const double* c1 = c0 + m;
    const double* c2 = c1 + m;
    const double* c3 = c2 + m;
    double* out = chunk + a;
    int64_t j = 0;
    for (; j + 4 <= rows; j += 4, out += 4 * width) {
      const __m256d r0 = _mm256_loadu_pd(c0 + j);
      const __m256d r1 = _mm256_loadu_pd(c1 + j);
      const __m256d r2 = _mm256_loadu_pd(c2 + j);
      const __m256d r3 = _mm256_loadu_pd(c3 + j);
      const __m256d t0 = _mm256_unpacklo_pd(r0, r1);  // rows j, j + 2 of columns a, a + 1
      const __m256d t1 = _mm256_unpackhi_pd(r0, r1);  // rows j + 1, j + 3
      const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
      const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
      _mm256_storeu_pd(out, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(out + width, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(out + 2 * width, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(out + 3 * width, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    for (; j < rows; ++j, out += width) {
      out[0] = c0[j];
      out[1] = c1[j];
      out[2] = c2[j];
      out[3] = c3[j];
    }
  }
  for (; a < k; ++a) {
    const double* c = score + a * m + first;
    for (int64_t j = 0; j < rows; ++j) chunk[j * width + a] = c[j];
  }
}

// The counted pairs of the chunk's rows, of V vectors each, added into the lanes of two
// counters. words[j] is the packed word of row j: its attribute bits under attribute_mask, its
// number of 1s in the byte from total_shift.
template <int V, typename Word>
VELNO_WIDE inline void count_wide_rows(const double* chunk, int64_t rows, const Word* words,
                                       uint64_t attribute_mask, int total_shift, int k,
                                       __m256i& even, __m256i& odd) {
  const __m256d nan = _mm256_set1_pd(NAN);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  // Lane i of a vector takes bit i of a nibble to its top bit, which blendv reads.
  const __m256i to_top = _mm256_set_epi64x(60, 61, 62, 63);
  const uint64_t all = (uint64_t{1} << k) - 1;
  __m256i c0 = even;
  __m256i c1 = odd;
  for (int64_t j = 0; j < rows; ++j) {
    const double* row = chunk + j * (V * kWideLanes);
    const uint64_t bits = static_cast<uint64_t>(words[j]) & attribute_mask;
    const int ones = static_cast<int>(static_cast<uint64_t>(words[j]) >> total_shift) & 0xff;
    const bool ones_outside = 2 * ones <= k;
    uint64_t outside = ones_outside ? bits : ~bits & all;
    const uint64_t inside = ones_outside ? ~bits & all : bits;
    const __m256d flip = ones_outside ? zero : sign;
    __m256d y[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      const __m256i lanes = _mm256_sllv_epi64(
          _mm256_set1_epi64x(static_cast<int64_t>((inside >> (kWideLanes * v)) & 0xf)), to_top);
      y[v] = _mm256_blendv_pd(nan, _mm256_xor_pd(_mm256_loadu_pd(row + kWideLanes * v), flip),
                              _mm256_castsi256_pd(lanes));
    }
    while (outside != 0) {
      const int a = __builtin_ctzll(outside);
      outside &= outside - 1;
      const __m256d x = _mm256_xor_pd(_mm256_set1_pd(row[a]), flip);
      // A comparison's mask is -1 where the pair counts.
#pragma GCC unroll 8
      for (int v = 0; v < V; v += 2) {
        c0 = _mm256_sub_epi64(
            c0, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_sub_pd(x, y[v]), zero, _CMP_LE_OQ)));
        if (v + 1 < V) {
          c1 = _mm256_sub_epi64(
              c1, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_sub_pd(x, y[v + 1]), zero, _CMP_LE_OQ)));
        }
      }
    }
  }
  even = c0;
  odd = c1;
}

// count_wide_rows() for rows of `vectors` vectors (V up to 8).
template <int V, typename Word>
VELNO_WIDE inline void count_wide_rows_of(int vectors, const double* chunk, int64_t rows,
                                          const Word* words, uint64_t attribute_mask,
                                          int total_shift, int k, __m256i& even, __m256i& odd) {
  if constexpr (V < 8) {
    if (vectors > V) {
      count_wide_rows_of<V + 1>(vectors, chunk, rows, words, attribute_mask, total_shift, k, even,
                                odd);
      return;
    }
  }
  count_wide_rows<V>(chunk, rows, words, attribute_mask, total_shift, k, even, odd);
}

// attribute_pairs of positions 0..m-1, whose packed words are words[]: the k score columns
// (k >= 2) copied chunk_rows rows at a time into `chunk`, which has room for chunk_rows rows of
// wide_row_vectors(k) vectors.
template <typename Word>
VELNO_WIDE uint64_t wide_row_pairs(const double* score, int64_t m, int k, const Word* words,
                                   uint64_t attribute_mask, int total_shift, int64_t chunk_rows,
                                   double* chunk) {
  const int vectors = wide_row_vectors(k);
  const int width = vectors * kWideLanes;
  // The lanes past the last attribute are never compared, but are read: they are set once.
  for (int64_t j = 0; j < chunk_rows; ++j) {
    for (int a = k; a < width; ++a) chunk[j * width + a] = 0.0;
  }
  __m256i even = _mm256_setzero_si256();
  __m256i odd = _mm256_setzero_si256();
  for (int64_t first = 0; first < m; first += chunk_rows) {
    const int64_t rows = std::min(chunk_rows, m - first);
    turn_rows_into(score, m, k, first, rows, width, chunk);
    const Word* w = words + first;
    count_wide_rows_of<1>(vectors, chunk, rows, w, attribute_mask, total_shift, k, even, odd);
  }
  alignas(32) uint64_t lanes[kWideLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(even, odd));
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

#else

template <typename Word>
uint64_t wide_row_pairs(const double*, int64_t, int, const Word*, uint64_t, int, int64_t, double*) {
  return 0;
}

#endif

}  // namespace velno

#endif  // VELNO_ROW_PAIRS_WIDE_H_
