// The counting rules the engines share. A pair of positions (or of attributes) is never visited:
// with the scores sorted, each entry adds the number of earlier entries it forms a discordant pair
// with, kept in running counters.
//
// - position_pairs and attribute_pairs: a pair with different pattern values counts when the
//   score difference is zero or runs against the value difference. For 0/1 values that is "the
//   1 lies below or level with the 0". Level means within one group of equal finite scores; two
//   equal infinities have a NaN difference and never count.
// - total_pairs: a pair of positions both holding 1 on the attribute counts when the score order
//   runs strictly against the order of the pattern totals. Ties in score never count.
// - NaN scores are left out of the sorted orders, so no pair with one counts.
#ifndef VELNO_PAIR_COUNTS_H_
#define VELNO_PAIR_COUNTS_H_

#include <algorithm>
#include <cstdint>

#include "lanes.h"
#include "plan.h"
#include "score_order.h"

namespace velno {

// What an engine gives for a case with an ordering entry outside 1..M: past any count, so that
// it comes out as NA.
constexpr uint64_t kOutOfRange = UINT64_MAX;

// How many entries ahead a column pass asks for the data of a position: positions come in score
// order, so that data is read at random.
constexpr uint32_t kPrefetchAhead = 32;

// One pass over a sorted column for position_pairs and total_pairs together. Every position
// holds a value t: 0 where its pattern lacks the attribute, else the pattern's total (>= 1). A
// position adds the number of positions in lower score groups with a larger value: for t = 0
// the 1s below this 0 (position_pairs), for t >= 1 the positions below it that hold the
// attribute with a higher total (total_pairs). Within a group of equal finite scores every pair
// of a 1 and a 0 counts too (position_pairs only: a tie never counts in total_pairs), and within
// a group of equal infinite scores nothing does.
//
// `Counters` keeps, per case, byte counters of the values seen in the current window of
// positions, folded into wide ones every `fold_positions` positions, before a byte can wrap:
//   visit<false>(t): count the larger values so far, then add t to the counters;
//   visit<true>(t): the same, but t goes to the pending counters of the current tie group,
//     which its own members do not see;
//   fold(window): add the folded counters' share of the window's `window` positions, and fold;
//   commit(straddled, finite, size): the group of `size` members ends; its pending counters join
//     the others (after fold() when the group straddled one) and, if its score is finite, its
//     1-0 pairs count.
// `value_at(s)` gives entry s's value(s) in the form the counters take.
template <typename Counters, typename ValueAt>
void count_column(const uint32_t* entries, uint32_t n, uint32_t fold_positions, ValueAt value_at,
                  Counters& counters) {
  uint32_t window = 0;
  uint32_t s = 0;
  while (s < n) {
    if (s + 1 == n || (entries[s + 1] & kGroupStart) != 0) {
      // A score of its own: most positions, unless the scores are heavily tied.
      counters.template visit<false>(value_at(s));
      ++s;
      if (++window == fold_positions) {
        counters.fold(window);
        window = 0;
      }
      continue;
    }
    const uint32_t start = s;
    const bool finite = (entries[s] & kInfinite) == 0;
    bool straddled = false;
    do {
      counters.template visit<true>(value_at(s));
      ++s;
      if (++window == fold_positions) {
        counters.fold(window);
        window = 0;
        straddled = true;
      }
    } while (s < n && (entries[s] & kGroupStart) == 0);
    if (straddled) {
      // The window's members must be folded with the counters as they were before the group.
      counters.fold(window);
      window = 0;
    }
    counters.commit(straddled, finite, s - start);
  }
  counters.fold(window);
}

// Fenwick tree over ranks 0..size-1 counting inserted ranks.
class Fenwick {
 public:
  Fenwick(uint32_t* tree, uint32_t size) : tree_(tree), size_(size) {
    std::fill(tree_, tree_ + size_ + 1, 0u);
  }
  // i & -i, the lowest set bit, steps between the tree's nodes.
  void insert(uint32_t rank) {
    for (uint32_t i = rank + 1; i <= size_; i += i & (~i + 1)) ++tree_[i];
  }
  // Number of inserted ranks below `rank`.
  uint32_t below(uint32_t rank) const {
    uint32_t c = 0;
    for (uint32_t i = rank; i > 0; i -= i & (~i + 1)) c += tree_[i];
    return c;
  }

 private:
  uint32_t* tree_;
  uint32_t size_;
};

// Pairs of a sorted column whose ranks run strictly against the score order: a lower score with
// a higher rank. Pairs within a group of equal scores never count here. `item(position, &rank)`
// says whether the position takes part and gives its rank in 0..ranks-1; `tree` has room for
// ranks + 1 counters.
template <typename Item>
uint64_t strict_inversions(const uint32_t* entries, uint32_t n, uint32_t* tree, uint32_t ranks,
                           Item item) {
  Fenwick fenwick(tree, ranks);
  uint64_t total = 0;
  uint32_t inserted = 0;
  for (uint32_t s = 0; s < n;) {
    uint32_t end = s + 1;
    while (end < n && (entries[end] & kGroupStart) == 0) ++end;
    for (uint32_t g = s; g < end; ++g) {
      uint32_t rank;
      if (item(entries[g] & kPositionMask, &rank)) total += inserted - fenwick.below(rank + 1);
    }
    for (uint32_t g = s; g < end; ++g) {
      uint32_t rank;
      if (item(entries[g] & kPositionMask, &rank)) {
        fenwick.insert(rank);
        ++inserted;
      }
    }
    s = end;
  }
  return total;
}

}  // namespace velno

#endif  // VELNO_PAIR_COUNTS_H_
