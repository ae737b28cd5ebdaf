// 256-bit vectors, on x86 processors that have AVX2: the functions written for them carry
// VELNO_WIDE, and run only where wide_vectors_available() says so when a call starts. Other
// processors, other compilers and other architectures keep the 128-bit code beside them.
#ifndef VELNO_WIDE_VECTORS_H_
#define VELNO_WIDE_VECTORS_H_

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELNO_WIDE_VECTORS 1
#include <immintrin.h>
#define VELNO_WIDE __attribute__((target("avx2")))
#else
#define VELNO_WIDE_VECTORS 0
#endif

namespace velno {

#if VELNO_WIDE_VECTORS
inline bool wide_vectors_available() { return __builtin_cpu_supports("avx2"); }
#else
inline bool wide_vectors_available() { return false; }
#endif

}  // namespace velno

#endif  // VELNO_WIDE_VECTORS_H_
