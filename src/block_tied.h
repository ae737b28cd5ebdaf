// The engine for 0/1 patterns when the whole score table holds one finite value. No two scores
// then differ: attribute_pairs and position_pairs count every pair of a 1 and a 0, and
// total_pairs, which asks for a score difference of the opposite sign, counts none. A case's
// index is the sum over its positions of total * (K - total) and over the attributes of
// ones * (M - ones), so one pass over the ordering rows, 16 cases at a time, needs no sort
// and no layout of the block: the lanes' words are taken apart and counted as they are read.
#ifndef VELNO_BLOCK_TIED_H_
#define VELNO_BLOCK_TIED_H_

#include <algorithm>
#include <cstdint>
#include <utility>

#include "block_layout.h"
#include "lanes.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// A nibble holds a count of up to 15 positions.
constexpr uint32_t kNibbleCounterMax = 15;

// The running counts of a block's 16 lanes. Each byte of bits is counted in four vectors of
// nibbles, vector i taking bits i and i + 4 of every lane, and the nibbles go to byte counters
// per attribute every 15 positions, the bytes to 32-bit counters before they can wrap.
struct TiedBlock {
  int k = 0;
  uint32_t window = 0;    // positions in the nibbles
  uint32_t in_bytes = 0;  // positions in the byte counters
  // The byte counters fold after a window of nibbles once the next one could take them past
  // this many positions (at most 255).
  uint32_t fold_positions;
  ByteLanes nibbles[4][4] = {};
  ByteLanes ones[32] = {};           // attribute a's 1s of the byte window
  CountLanes ones_earlier[32] = {};  // the same over the folded windows
  HalfLanes rows = {};               // attribute_pairs of the byte window, at most 255 * 225
  WideLanes rows_earlier = {};
  void (*add_position)(TiedBlock&, const Plan&, const uint32_t*);

  TiedBlock(int k_, uint32_t fold_positions_);

  void add(const Plan& plan, const uint32_t* rows) {
    add_position(*this, plan, rows);
    if (++window == kNibbleCounterMax) fold_nibbles();
  }

  void fold_nibbles() {
    for (int q = 0; q < 4; ++q) {
      for (int i = 0; i < 4; ++i) {
        ones[8 * q + i] += nibbles[q][i] & 0x0f;
        ones[8 * q + i + 4] += nibbles[q][i] >> 4;
        nibbles[q][i] = ByteLanes{};
      }
    }
    in_bytes += window;
    window = 0;
    // The next window of nibbles must still fit the bytes.
    if (in_bytes + kNibbleCounterMax > fold_positions) fold_bytes();
  }

  void fold_bytes() {
    for (int a = 0; a < k; ++a) {
      ones_earlier[a] += __builtin_convertvector(ones[a], CountLanes);
      ones[a] = ByteLanes{};
    }
    rows_earlier += __builtin_convertvector(rows, WideLanes);
    rows = HalfLanes{};
    in_bytes = 0;
  }

  // index[c] receives lane c's sum over its m positions.
  void finish(int64_t m, uint64_t* index) {
    fold_nibbles();
    fold_bytes();
    WideLanes sum = rows_earlier;
    for (int a = 0; a < k; ++a) {
      const WideLanes wide = __builtin_convertvector(ones_earlier[a], WideLanes);
      sum += wide * (WideLanes{} + static_cast<uint64_t>(m) - wide);
    }
    for (int c = 0; c < kLanes; ++c) index[c] = sum[c];
  }
};

// One position of the block: the lanes' words taken apart into their bytes of bits and totals.
// Only the nibble vectors that hold one of the K attributes are added to.
template <int K>
void add_tied_position(TiedBlock& block, const Plan& plan, const uint32_t* rows) {
  constexpr int kPlanes = (K + 7) / 8;
  ByteLanes bytes[kPlanes + 1];
  gather_bytes_of<kPlanes>(plan, rows, bytes);
#pragma GCC unroll 4
  for (int q = 0; q < kPlanes; ++q) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      if (8 * q + i < K) block.nibbles[q][i] += (bytes[q] >> i) & 0x11;
    }
  }
  // A total and its 0s, at most 15 * 15.
  const ByteLanes total = bytes[kPlanes];
  block.rows += __builtin_convertvector(total * (static_cast<uint8_t>(K) - total), HalfLanes);
}

typedef void (*TiedPosition)(TiedBlock&, const Plan&, const uint32_t*);

template <int... Ks>
TiedPosition tied_position_for(int k, std::integer_sequence<int, Ks...>) {
  static const TiedPosition table[] = {add_tied_position<Ks + 1>...};
  return table[k - 1];
}

inline TiedBlock::TiedBlock(int k_, uint32_t fold_positions_)
    : k(k_),
      fold_positions(std::min(fold_positions_, kByteCounterMax)),
      add_position(tied_position_for(k_, std::make_integer_sequence<int, kMaxAttributes>{})) {}

}  // namespace velno

#endif  // VELNO_BLOCK_TIED_H_
