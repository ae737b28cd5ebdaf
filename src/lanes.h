// Vectors with one lane per case of a block: the block engines count 16 cases at once.
#ifndef VELNO_LANES_H_
#define VELNO_LANES_H_

#include <cstdint>

namespace velno {

constexpr int kLanes = 16;

typedef uint8_t ByteLanes __attribute__((vector_size(kLanes)));
typedef int8_t SignedByteLanes __attribute__((vector_size(kLanes)));
typedef uint16_t HalfLanes __attribute__((vector_size(2 * kLanes)));
typedef uint32_t CountLanes __attribute__((vector_size(4 * kLanes)));
typedef uint64_t WideLanes __attribute__((vector_size(8 * kLanes)));

// Byte counters are folded into wider ones before they can wrap.
constexpr uint32_t kByteCounterMax = 255;

// Bytes I... of x followed by y (0..15 from x, 16..31 from y).
template <int... I>
ByteLanes shuffle_bytes(const ByteLanes& x, const ByteLanes& y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, I...);
#else
  return __builtin_shuffle(x, y, ByteLanes{I...});
#endif
}

// Bytes 0..7 (low) or 8..15 (high) of x and y, interleaved: x0 y0 x1 y1 ...
inline ByteLanes interleave_low(const ByteLanes& x, const ByteLanes& y) {
  return shuffle_bytes<0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23>(x, y);
}
inline ByteLanes interleave_high(const ByteLanes& x, const ByteLanes& y) {
  return shuffle_bytes<8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31>(x, y);
}

// The low (or high) 8 bytes of x, then those of y.
inline ByteLanes halves_low(const ByteLanes& x, const ByteLanes& y) {
  return shuffle_bytes<0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23>(x, y);
}
inline ByteLanes halves_high(const ByteLanes& x, const ByteLanes& y) {
  return shuffle_bytes<8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31>(x, y);
}

}  // namespace velno

#endif  // VELNO_LANES_H_
