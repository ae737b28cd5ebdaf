test_that("binary_patterns gives every pattern once, attribute 1 changing fastest", {
  expect_identical(binary_patterns(2), example_patterns)
  expect_identical(binary_patterns(0), matrix(integer(0), 1, 0))
  for (k in 1:6) {
    expect_identical(binary_patterns(k), patterns_from_bits(k), info = k)
  }
  expect_identical(binary_patterns(3L), binary_patterns(3))
})

test_that("pattern_number finds each pattern's row of binary_patterns", {
  for (k in 0:5) {
    patterns <- binary_patterns(k)
    expect_identical(pattern_number(patterns), seq_len(2^k), info = k)
  }
  # The worked example's case 1, held as its rearranged patterns.
  ranked <- rbind(first = c(1, 1), second = c(TRUE, FALSE), third = c(0L, 1L), fourth = c(0, 0))
  expect_identical(pattern_number(ranked), c(first = 4L, second = 2L, third = 3L, fourth = 1L))
  expect_identical(pattern_number(matrix(0L, 0, 3)), integer(0))
  expect_identical(icindex(rbind(pattern_number(ranked)), binary_patterns(2), example_score), 0L)
})
