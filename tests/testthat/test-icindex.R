test_that("the worked example and its variants give the documented indexes", {
  variants <- list(
    list(change = function(s) s, expected = c(0L, 12L)),
    list(change = function(s) { s[2, 2] <- 0.75; s }, expected = 2L),
    list(change = function(s) { s[3, ] <- c(0.5, 0.5); s }, expected = 1L),
    list(change = function(s) { s[2, 1] <- 0.95; s }, expected = 1L),
    list(change = function(s) { s[2, 1] <- 0.9; s }, expected = 0L),
    list(change = function(s) { s[2, 1] <- NaN; s }, expected = c(0L, 9L))
  )
  for (v in variants) {
    score <- v$change(example_score)
    order <- example_order[seq_along(v$expected), , drop = FALSE]
    expect_identical(fortran_icindex(order, example_patterns, score), v$expected)
    expect_identical(icindex(order, example_patterns, score), v$expected)
  }
})

test_that("the routine agrees with the plain loops on random tables with ties and non-finite scores", {
  set.seed(42)
  for (k in 0:4) {
    m <- 2^k
    for (trial in 1:4) {
      patterns <- if (trial <= 2) binary_patterns(k) else matrix(sample(-2:3, m * k, TRUE), m, k)
      values <- c(0.25, 0.5, -0, 0, Inf, -Inf, NaN, NA)
      score <- matrix(sample(c(values, runif(4)), m * k, TRUE), m, k)
      order <- t(replicate(5, sample.int(m, m, replace = trial %% 2 == 0)))
      dim(order) <- c(5, m)
      expected <- apply(order, 1, reference_index, patterns = patterns, score = score)
      expect_identical(icindex(order, patterns, score), as.integer(expected))
    }
  }
})

test_that("the index names cases by the row names of order", {
  order <- example_order
  rownames(order) <- c("first", "second")
  expect_identical(icindex(order, example_patterns, example_score), c(first = 0L, second = 12L))
  expect_identical(unname(icindex(order[0, , drop = FALSE], example_patterns, example_score)),
                   integer(0))
  expect_identical(icindex(matrix(1, 2, 1), matrix(0, 1, 0), matrix(0, 1, 0)), c(0L, 0L))
  expect_identical(icindex(example_order + 0, example_patterns + 0, example_score), c(0L, 12L))
})
