// How a block of 16 cases with 0/1 patterns lays out its lanes' patterns position by position:
// up to kQuadMaxK attributes as quads (each byte a lane's total beside 4 of its attributes), beyond
// that as bit planes and the totals.
#ifndef VELNO_BLOCK_LAYOUT_H_
#define VELNO_BLOCK_LAYOUT_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "plan.h"

namespace velno {

// The bit of the fourth attribute in a byte of quads is stored inverted (see add_column_of_block).
constexpr uint8_t kInvertedBit = 0x80;

// Four lanes' 32-bit words.
typedef uint32_t WordQuad __attribute__((vector_size(16)));

// Whether byte q of a word in memory holds its bits 8q..8q+7, as the transposed gather assumes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLowByteFirst = true;
#else
constexpr bool kLowByteFirst = false;
#endif

// Spreads the packed words of the patterns at position p of a block over the block's arrays;
// rows[c] is lane c's pattern row. Bytes 0..Planes of the words are taken apart lane by lane:
// the bit planes, then the totals. Narrow words are loaded four to a vector and transposed in
// registers: three rounds of interleaving bytes turn the 16 words into their bytes 0 and 1, 2
// and 3 in the two halves of each vector, and a round of halves puts each byte in a vector of
// its own. Stored lane by lane to memory and read back as vectors, the bytes would wait for
// the stores to leave the core before the loads could read them.
template <int Planes>
void gather_bytes_of(const Plan& plan, const uint32_t* rows, ByteLanes* bytes) {
  // Narrow words hold at most three bytes of bits and the total.
  if (kLowByteFirst && Planes <= 3 && plan.tables.narrow) {
    const uint32_t* table = plan.tables.packed32;
    ByteLanes v[4];
    for (int q = 0; q < 4; ++q) {
      const uint32_t* r = rows + 4 * q;
      const WordQuad words = {table[r[0]], table[r[1]], table[r[2]], table[r[3]]};
      v[q] = reinterpret_cast<ByteLanes>(words);
    }
    const ByteLanes t0 = interleave_low(v[0], v[1]);
    const ByteLanes t1 = interleave_high(v[0], v[1]);
    const ByteLanes t2 = interleave_low(v[2], v[3]);
    const ByteLanes t3 = interleave_high(v[2], v[3]);
    const ByteLanes u0 = interleave_low(t0, t1);
    const ByteLanes u1 = interleave_high(t0, t1);
    const ByteLanes u2 = interleave_low(t2, t3);
    const ByteLanes u3 = interleave_high(t2, t3);
    // x0 holds byte 0 of lanes 0..7, then byte 1; x1 bytes 2 and 3; x2 and x3 those of lanes
    // 8..15.
    const ByteLanes x0 = interleave_low(u0, u1);
    const ByteLanes x1 = interleave_high(u0, u1);
    const ByteLanes x2 = interleave_low(u2, u3);
    const ByteLanes x3 = interleave_high(u2, u3);
    const ByteLanes all[4] = {halves_low(x0, x2), halves_high(x0, x2), halves_low(x1, x3),
                              halves_high(x1, x3)};
    for (int q = 0; q <= std::min(Planes, 3); ++q) bytes[q] = all[q];
    return;
  }
  uint8_t lanes[Planes + 1][kLanes];
  for (int c = 0; c < kLanes; ++c) {
    const uint64_t w = plan.tables.packed_word(rows[c]);
    for (int q = 0; q <= Planes; ++q) lanes[q][c] = static_cast<uint8_t>(w >> (8 * q));
  }
  std::memcpy(bytes, lanes, sizeof lanes);
}

// Quads: array q gets the totals and, in the high half of each byte, attributes 4q..4q+3, the
// last of them inverted.
template <int Quads>
void gather_quads_of(Plan& plan, int64_t p, const uint32_t* rows) {
  constexpr int kPlanes = (Quads + 1) / 2;
  ByteLanes bytes[kPlanes + 1];
  gather_bytes_of<kPlanes>(plan, rows, bytes);
  for (int q = 0; q < Quads; ++q) {
    const ByteLanes b = bytes[q >> 1];
    plan.block_plane(q)[p] = (bytes[kPlanes] | ((q & 1) != 0 ? b & 0xf0 : b << 4)) ^ kInvertedBit;
  }
}

// Bit planes: array q < Planes gets byte q of the packed words, array Planes the totals.
template <int Planes>
void gather_bits_of(Plan& plan, int64_t p, const uint32_t* rows) {
  ByteLanes bytes[Planes + 1];
  gather_bytes_of<Planes>(plan, rows, bytes);
  for (int q = 0; q <= Planes; ++q) plan.block_plane(q)[p] = bytes[q];
}

inline void store_binary_block_position(Plan& plan, int64_t p, const uint32_t* rows) {
  if (plan.k <= kQuadMaxK) {
    switch ((plan.k + 3) / 4) {
      case 1:
        gather_quads_of<1>(plan, p, rows);
        break;
      case 2:
        gather_quads_of<2>(plan, p, rows);
        break;
      case 3:
        gather_quads_of<3>(plan, p, rows);
        break;
      default:
        gather_quads_of<4>(plan, p, rows);
        break;
    }
    return;
  }
  switch (plan.tables.planes) {
    case 2:
      gather_bits_of<2>(plan, p, rows);
      break;
    case 3:
      gather_bits_of<3>(plan, p, rows);
      break;
    default:
      gather_bits_of<4>(plan, p, rows);
      break;
  }
}

}  // namespace velno

#endif  // VELNO_BLOCK_LAYOUT_H_
