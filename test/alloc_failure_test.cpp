// A workspace that cannot be obtained. The binary links with --wrap=malloc and --wrap=free, so
// every malloc and free of the statically linked library passes through the functions below,
// which count the blocks and can refuse a chosen request.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "icindex.h"
#include "path_limits.h"
#include "run.h"
#include "tables.h"

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* p);

namespace {

// Touched only by the test's own thread, between arm() and disarm().
struct Watch {
  bool armed = false;
  int refuse = 0;  // 1-based number of the malloc request to refuse; 0 for none
  bool refuse_new = false;
  int requests = 0;
  int live = 0;  // blocks handed out and not yet freed
  void* blocks[64] = {};
  int frees_of_unknown = 0;
};
Watch watch;

void arm(int refuse, bool refuse_new = false) {
  watch = Watch{};
  watch.refuse = refuse;
  watch.refuse_new = refuse_new;
  watch.armed = true;
}
void disarm() { watch.armed = false; }

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
  if (!watch.armed) return __real_malloc(size);
  ++watch.requests;
  if (watch.requests == watch.refuse) return nullptr;
  void* p = __real_malloc(size);
  if (p != nullptr) {
    for (void*& b : watch.blocks) {
      if (b == nullptr) {
        b = p;
        ++watch.live;
        break;
      }
    }
  }
  return p;
}

extern "C" void __wrap_free(void* p) {
  if (watch.armed && p != nullptr) {
    bool known = false;
    for (void*& b : watch.blocks) {
      if (b == p) {
        b = nullptr;
        --watch.live;
        known = true;
        break;
      }
    }
    if (!known) ++watch.frees_of_unknown;
  }
  __real_free(p);
}

// Memory through operator new cannot be refused by the wrap above; a routine that used it for
// its workspace would throw out of a C function when it failed. Refused here too when asked.
void* operator new(size_t size) {
  if (watch.armed && watch.refuse_new) throw std::bad_alloc();
  if (void* p = __real_malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { __real_free(p); }
void operator delete[](void* p) noexcept { __real_free(p); }
void operator delete(void* p, size_t) noexcept { __real_free(p); }
void operator delete[](void* p, size_t) noexcept { __real_free(p); }

namespace velno_test {
namespace {

constexpr int kGuard = 3;

std::vector<int> fresh_result(int n) {
  return std::vector<int>(static_cast<size_t>(std::max(n, 0) + kGuard), kUntouched);
}

void run(const Tables& t, std::vector<int>& result, const velno::Limits& limits = velno::Limits{}) {
  velno::count_indexes(result.data(), t.k, t.n, t.order.data(), t.patterns.data(), t.score.data(),
                       limits);
}

std::vector<int> call(const Tables& t, const velno::Limits& limits = velno::Limits{}) {
  std::vector<int> result = fresh_result(t.n);
  run(t, result, limits);
  return result;
}

std::vector<int> refused_result(int n) {
  std::vector<int> r(static_cast<size_t>(n), INT_MIN);
  r.insert(r.end(), kGuard, kUntouched);
  return r;
}

struct Case {
  const char* name;
  Tables tables;
};

// The zero pattern at every position of every case, as R's check of the working memory asks:
// the routine gives 0s without its set-up, but only once the workspace is obtained.
Tables zero_pattern_everywhere(std::mt19937_64& rng, int k, int n) {
  Tables t = random_tables(rng, k, n, PatternKind::kAllBinary, ScoreKind::kUniform, false);
  std::fill(t.order.begin(), t.order.end(), 1);
  return t;
}

std::vector<Case> cases() {
  std::mt19937_64 rng(404);
  return {
      {"k=10 n=16 the zero pattern everywhere", zero_pattern_everywhere(rng, 10, 16)},
      {"worked example", worked_example()},
      {"k=0 n=3", random_tables(rng, 0, 3, PatternKind::kAllBinary, ScoreKind::kUniform, false)},
      {"k=1 n=5", random_tables(rng, 1, 5, PatternKind::kRandomBinary, ScoreKind::kTies, true)},
      {"k=10 n=40 binary",
       random_tables(rng, 10, 40, PatternKind::kAllBinary, ScoreKind::kUniform, false)},
      {"k=6 n=9 small integers",
       random_tables(rng, 6, 9, PatternKind::kSmallIntegers, ScoreKind::kNonFinite, true)},
      {"k=13 n=2 binary",
       random_tables(rng, 13, 2, PatternKind::kRandomBinary, ScoreKind::kTies, false)},
  };
}

TEST(AllocationFailure, EveryCaseIsNAWhenTheWorkspaceIsRefusedAndNothingLeaks) {
  for (const Case& c : cases()) {
    for (const NamedLimits& l : both_limits()) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << l.name);
      arm(0);
      const std::vector<int> normal = call(c.tables, l.limits);
      disarm();
      const int requests = watch.requests;
      // One block for the whole call, released before it returns.
      EXPECT_EQ(requests, 1);
      EXPECT_EQ(watch.live, 0);
      EXPECT_EQ(watch.frees_of_unknown, 0);
      EXPECT_NE(normal, refused_result(c.tables.n));

      for (int refuse = 1; refuse <= requests; ++refuse) {
        SCOPED_TRACE(::testing::Message() << "request " << refuse << " refused");
        arm(refuse);
        const std::vector<int> refused = call(c.tables, l.limits);
        disarm();
        EXPECT_EQ(refused, refused_result(c.tables.n));
        EXPECT_EQ(watch.live, 0);
        EXPECT_EQ(watch.frees_of_unknown, 0);
      }
      // A refused call leaves nothing behind that changes the next one.
      EXPECT_EQ(call(c.tables, l.limits), normal);
    }
  }
}

TEST(AllocationFailure, NoMemoryAtAllStillGivesNAAndNoException) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Tables& t = c.tables;
    std::vector<int> result = fresh_result(t.n);
    bool threw = false;
    arm(1, true);
    try {
      run(t, result);
    } catch (...) {
      threw = true;
    }
    disarm();
    EXPECT_FALSE(threw);
    EXPECT_EQ(result, refused_result(t.n));
    EXPECT_EQ(watch.live, 0);
  }
}

TEST(AllocationFailure, SizesThatCountNothingDoNotDependOnMemory) {
  const int n = 3;
  for (int k : ks_outside_the_counted_range()) {
    SCOPED_TRACE(::testing::Message() << "k=" << k);
    std::vector<int> result = fresh_result(n);
    arm(1, true);
    icindex_(result.data(), &k, &n, nullptr, nullptr, nullptr);
    disarm();
    EXPECT_EQ(result, (std::vector<int>{0, 0, 0, kUntouched, kUntouched, kUntouched}));
    EXPECT_EQ(watch.live, 0);
  }
  for (int no_cases : ns_without_cases()) {
    SCOPED_TRACE(::testing::Message() << "n=" << no_cases);
    Tables t = worked_example();
    t.n = no_cases;
    std::vector<int> result = fresh_result(t.n);
    arm(1, true);
    run(t, result);
    disarm();
    EXPECT_EQ(result, std::vector<int>(kGuard, kUntouched));
    EXPECT_EQ(watch.live, 0);
  }
}

}  // namespace
}  // namespace velno_test
