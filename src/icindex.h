// Entry point of the discordance index routine. Plain C types only, so that the C++ tests and
// benchmarks can link the computing unit without R.
#ifndef VELNO_ICINDEX_H_
#define VELNO_ICINDEX_H_

#if defined(_WIN32)
// Exports on Windows come from VELNO-win.def.
#define VELNO_VISIBLE
#else
#define VELNO_VISIBLE __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// For each of *nobs cases, result[i] receives the sum of the three discordance counts of the
// pattern table rearranged by row i of `order` against `score`. Every matrix is column-major:
// order is N x 2^K, patterns and score are 2^K x K.
VELNO_VISIBLE void icindex_(int* result, const int* nattr, const int* nobs, const int* order,
                            const int* patterns, const double* score);

#ifdef __cplusplus
}
#endif

#endif  // VELNO_ICINDEX_H_
