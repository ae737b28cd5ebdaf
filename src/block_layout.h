// How a block of 16 cases with 0/1 patterns lays out its lanes' patterns position by position:
// up to kQuadMaxK attributes as quads (each byte a lane's total beside 4 of its attributes), beyond
// that as bit planes and the totals.
#ifndef VELNO_BLOCK_LAYOUT_H_
#define VELNO_BLOCK_LAYOUT_H_

#include <cstdint>
#include <cstring>

#include "lanes.h"
#include "plan.h"

namespace velno {

// The bit of the fourth attribute in a byte of quads is stored inverted (see add_column_of_block).
constexpr uint8_t kInvertedBit = 0x80;

// Spreads the packed words of the patterns at position p of a block over the block's arrays;
// rows[c] is lane c's pattern row. Bytes 0..Planes of the words are taken apart lane by lane:
// the bit planes, then the totals.
template <int Planes>
void gather_bytes_of(const Plan& plan, const uint32_t* rows, ByteLanes* bytes) {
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
