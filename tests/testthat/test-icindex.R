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

test_that("sizes the routine does not count give zeros, and no cases leave the result alone", {
  order <- matrix(1L, 3, 1)
  for (k in c(-1L, 31L, 32L, .Machine$integer.max)) {
    expect_identical(fortran_icindex(order, 0L, 0, k = k), integer(3))
  }
  expect_identical(fortran_icindex(order, matrix(0L, 1, 0), matrix(0, 1, 0)), integer(3))
  for (n in c(0L, -5L)) {
    expect_identical(fortran_icindex(example_order, example_patterns, example_score, n = n,
                                     result = c(7L, 8L)), c(7L, 8L))
  }
})

test_that("an ordering entry out of range makes only that case NA", {
  order <- rbind(example_order, c(4L, 2L, 0L, 1L), c(5L, 2L, 3L, 1L))
  expect_identical(fortran_icindex(order, example_patterns, example_score),
                   c(0L, 12L, NA, NA))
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

test_that("bad arguments stop with a message naming the argument and what was expected", {
  p <- example_patterns
  s <- example_score
  o <- example_order
  bad <- list(
    list(quote(icindex(o, p[1:3, ], s)), "'patterns' must be an integer matrix with 2\\^K rows"),
    list(quote(icindex(o, as.data.frame(p), s)), "'patterns' must be"),
    list(quote(icindex(o, p == 1, s)), "'patterns' must be"),
    list(quote(icindex(o, matrix(as.character(p), 4), s)), "'patterns' must be"),
    list(quote(icindex(o, replace(p, 1, NA), s)), "'patterns'.*NA"),
    list(quote(icindex(o, p + 0.5, s)), "'patterns'.*whole numbers"),
    list(quote(icindex(o, matrix(0L, 1, 31), s)), "'patterns'"),
    list(quote(icindex(o, p, s[, 1, drop = FALSE])), "'score' must be a numeric matrix with 4 rows and 2 columns"),
    list(quote(icindex(o, p, as.vector(s))), "'score' must be"),
    list(quote(icindex(o, p, matrix("a", 4, 2))), "'score' must be"),
    list(quote(icindex(o[, 1:3], p, s)), "'order' must be an integer matrix .* 4 columns"),
    list(quote(icindex(as.vector(o), p, s)), "'order' must be"),
    list(quote(icindex(replace(o, 1, NA), p, s)), "'order'.*NA"),
    list(quote(icindex(replace(o, 1, 1.5), p, s)), "'order'.*whole numbers"),
    list(quote(icindex(replace(o, 1, 0), p, s)), "'order'.*values from 0 to 4"),
    list(quote(icindex(replace(o, 1, 5), p, s)), "'order'.*values from 1 to 5"),
    list(quote(icindex(replace(o, 1, -3), p, s)), "'order'.*1..4"),
    list(quote(icindex(replace(o, 1, 1e10), p, s)), "'order'")
  )
  for (b in bad) {
    expect_error(eval(b[[1]]), b[[2]], info = deparse(b[[1]]))
  }
})
