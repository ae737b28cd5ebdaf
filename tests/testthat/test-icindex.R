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

test_that("a data frame of orderings is taken as its matrix, named by the row names it was given", {
  expected <- c(0L, 12L)
  given <- list(
    list(order = as.data.frame(example_order), names = NULL),
    list(order = as.data.frame(example_order + 0), names = NULL),
    list(order = data.frame(example_order, row.names = c("ann", "bob")), names = c("ann", "bob")),
    list(order = data.frame(a = c(4, 1), b = 2:3, c = c(3, 2), d = c(1L, 4L), row.names = c("x", "y")),
         names = c("x", "y"))
  )
  for (g in given) {
    expect_identical(icindex(g$order, example_patterns, example_score),
                     stats::setNames(expected, g$names))
  }
})

test_that("pattern values whose differences or row totals leave the 32-bit range are compared exactly", {
  big <- .Machine$integer.max
  set.seed(7)
  for (k in 2:3) {
    m <- 2^k
    patterns <- matrix(sample(c(big, -big, big - 1L, -1L, 0L, 1L), m * k, TRUE), m, k)
    patterns[1, 1:2] <- c(big, -1L)  # a difference of 2^31
    patterns[2, 1:2] <- c(big, 1L)   # a total of 2^31
    score <- matrix(sample(c(runif(6), 0.5, 0.5), m * k, TRUE), m, k)
    order <- rbind(rep(1L, m), rep(2L, m), t(replicate(6, sample.int(m, m, TRUE))))
    expected <- apply(order, 1, reference_index, patterns = patterns + 0, score = score)
    expect_identical(icindex(order, patterns, score), as.integer(expected))
  }
})

test_that("from K = 15 an index past the integer range is NA with a warning that counts them", {
  k <- 15
  m <- 2^k
  set.seed(15)
  patterns <- binary_patterns(k)
  score <- matrix(runif(m * k), m, k)
  # One pattern at every position (all zeros here) runs against nothing; random orderings run
  # against about a third of the pairs, past 2^31 - 1.
  order <- rbind(rep(1L, m), sample.int(m), sample.int(m))
  expect_warning(index <- icindex(order, patterns, score),
                 "^NAs produced by integer overflow: the indexes of 2 of 3 cases passed the integer range")
  expect_identical(index, c(0L, NA, NA))
  # Every case past the range is still overflow, not a memory failure.
  expect_warning(index <- icindex(order[2:3, ], patterns, score), "the indexes of 2 of 2 cases")
  expect_identical(index, c(NA_integer_, NA_integer_))
})

test_that("below K = 15 an NA index that no ordering entry explains is a memory failure", {
  na <- rep(NA_integer_, 2)
  expect_error(VELNO:::explain_na(na, example_order, 2L, example_patterns, example_score, NULL, 1L),
               "^not enough memory for the working tables of 'icindex'$")
  expect_error(VELNO:::explain_na(c(0L, NA), rbind(c(4L, 2L, 3L, 1L), c(1L, 3L, 0L, 4L)), 2L,
                                  example_patterns, example_score, NULL, 1L),
               "order\\[2, 3\\] is 0$")
})

test_that("an integer order reaches the routine with no copy of ours, a double one converted once", {
  skip_if_not(capabilities("profmem"))
  # Bytes of the allocations of at least `least` bytes made while evaluating expr.
  allocated <- function(expr, least = 1e5) {
    file <- tempfile()
    on.exit(unlink(file))
    utils::Rprofmem(file, threshold = least)
    force(expr)
    utils::Rprofmem(NULL)
    lines <- grep("^[0-9]+ :", readLines(file), value = TRUE)
    sum(as.numeric(sub(" :.*", "", lines)))
  }
  k <- 8L
  set.seed(8)
  order <- matrix(sample.int(2^k, 2^k * 2000, TRUE), 2000)
  patterns <- binary_patterns(k)
  score <- matrix(runif(2^k * k), 2^k)
  int_bytes <- 4 * length(order)
  raw <- allocated(fortran_icindex(order, patterns, score))
  # .Fortran's own copy of the orders is the only large allocation of a plain call.
  expect_gt(raw, int_bytes)
  expect_lt(allocated(icindex(order, patterns, score, progress = FALSE)), raw + int_bytes / 4)
  # A double table: the integer matrix, and the comparison that proves the conversion exact.
  doubles <- order + 0
  expect_lt(allocated(icindex(doubles, patterns, score, progress = FALSE)) - raw,
            2 * int_bytes + int_bytes / 4)
})
