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

}  // namespace velno

#endif  // VELNO_LANES_H_
