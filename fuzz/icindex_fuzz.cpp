// libFuzzer target: raw bytes become small sizes and tables, and the library must agree with the
// plain loops on every one, including ordering entries out of range.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "oracle.h"
#include "path_limits.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

double score_from(uint8_t b) {
  const double inf = std::numeric_limits<double>::infinity();
  switch (b >> 5) {
    case 0:
      return std::nan("");
    case 1:
      return (b & 1) != 0 ? inf : -inf;
    case 2:
      return (b & 1) != 0 ? 0.0 : -0.0;
    case 3:
      return (b & 1) != 0 ? 1e308 : -1e308;
    default:
      return (b & 31) / 8.0 - 2.0;  // few distinct values, so many ties
  }
}

int pattern_from(uint8_t b, int mode) {
  switch (mode) {
    case 0:
      return b & 1;
    case 1:
      return (b % 7) - 2;
    default: {
      const int extreme[] = {
          std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0, 1, -1, 2};
      return extreme[b % 6];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const uint8_t shape = in.next();
  const int k = shape % 7;
  const int64_t m = int64_t{1} << k;
  // A few non-positive counts too; fewer cases for larger tables keep the plain loops quick.
  const int n = std::min(static_cast<int>(in.next() % 24) - 2,
                         static_cast<int>(std::max<int64_t>(4, 4096 / (m * m))));
  const uint8_t modes = in.next();
  const int pattern_mode = modes % 3;
  const bool all_patterns = (modes & 4) != 0;  // every 0/1 row once, in order
  const bool free_order = (modes & 8) != 0;    // entries need not be a permutation, nor in range
  velno::Limits limits = (modes & 16) != 0 ? velno::Limits::large_paths() : velno::Limits{};
  // One case's rows and column split in 128-bit vectors, else in wider ones where there are.
  limits.wide_vectors = (modes & 128) == 0;
  const bool one_score = (modes & 32) != 0;  // one score throughout, zeros of either sign

  std::vector<int> patterns(static_cast<size_t>(m * k));
  for (int64_t r = 0; r < m; ++r) {
    for (int a = 0; a < k; ++a) {
      patterns[r + a * m] =
          all_patterns ? static_cast<int>((r >> a) & 1) : pattern_from(in.next(), pattern_mode);
    }
  }
  // One other value in a table of 0s and 1s, which the scan for 0/1 tables must find wherever it
  // lies: in a run of cells read at once or in the cells after the last.
  if ((modes & 64) != 0 && !patterns.empty()) {
    const size_t high = in.next();
    const size_t cell = (high << 8 | in.next()) % patterns.size();
    const int other[] = {2, -1, 3, std::numeric_limits<int>::min()};
    patterns[cell] = other[in.next() % 4];
  }
  std::vector<double> score(static_cast<size_t>(m * k));
  const double only = score_from(in.next());
  for (double& s : score) {
    s = one_score ? only : score_from(in.next());
    if (one_score && s == 0) s = (in.next() & 1) != 0 ? 0.0 : -0.0;
  }
  const int cases = n > 0 ? n : 0;
  std::vector<int> order(static_cast<size_t>(cases * m));
  for (int i = 0; i < cases; ++i) {
    std::vector<int> row(static_cast<size_t>(m));
    for (int64_t j = 0; j < m; ++j) row[j] = static_cast<int>(j + 1);
    for (int64_t j = m - 1; j > 0; --j) std::swap(row[j], row[in.next() % (j + 1)]);
    for (int64_t j = 0; j < m; ++j) {
      if (free_order) {
        const uint8_t b = in.next();
        row[j] = b >= 250 ? static_cast<int>(b) - 250 + static_cast<int>(m) - 2 : 1 + b % m;
      }
      order[i + j * cases] = row[j];
    }
  }

  std::vector<int> expected(static_cast<size_t>(cases) + 1, -7);
  std::vector<int> actual(expected);
  velno_test::oracle_icindex(expected.data(), k, n, order.data(), patterns.data(), score.data());
  velno::count_indexes(actual.data(), k, n, order.data(), patterns.data(), score.data(), limits);
  if (actual != expected) std::abort();
  return 0;
}
