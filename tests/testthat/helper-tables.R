# The worked example: K = 2, patterns in the order attribute 1 changes fastest.
example_patterns <- matrix(c(0L, 1L, 0L, 1L,
                             0L, 0L, 1L, 1L), nrow = 4)
example_score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                          0.8, 0.2, 0.6, 0.1), nrow = 4)
example_order <- rbind(c(4L, 2L, 3L, 1L),
                       c(1L, 3L, 2L, 4L))

# All 2^k binary patterns from the bits of 0..2^k - 1, lowest bit first, to compare
# binary_patterns() against.
patterns_from_bits <- function(k) {
  rows <- lapply(seq_len(2^k) - 1L, function(r) as.integer(intToBits(r))[seq_len(k)])
  matrix(unlist(rows), nrow = 2^k, ncol = k, byrow = TRUE)
}

# A small random data set: k attributes, n cases with row names, patterns not all 0 and 1, and
# scores with ties, NaN and infinities.
random_tables <- function(k, n, seed) {
  set.seed(seed)
  m <- 2^k
  values <- c(0.25, 0.5, -0, 0, Inf, -Inf, NaN, NA, runif(4))
  order <- matrix(sample.int(m, n * m, replace = TRUE), n, m,
                  dimnames = list(paste0("case", seq_len(n)), NULL))
  list(order = order,
       patterns = matrix(sample(-1:2, m * k, TRUE), m, k),
       score = matrix(sample(values, m * k, TRUE), m, k))
}

# What an expression writes to standard output and to standard error, and its value.
capture_streams <- function(expr) {
  err <- character()
  out <- utils::capture.output(err <- utils::capture.output(value <- expr, type = "message"))
  list(value = value, stdout = paste(out, collapse = "\n"), stderr = paste(err, collapse = "\n"))
}

# The routine called directly through .Fortran by its registered name.
fortran_icindex <- function(order, patterns, score, k = ncol(patterns), n = nrow(order),
                            result = integer(max(n, 0L))) {
  .Fortran("icindex", result = result, as.integer(k), as.integer(n), order, patterns, score,
           NAOK = TRUE, PACKAGE = "VELNO")$result
}

# The three counts written as the plain double loops, for comparison.
reference_index <- function(order_row, patterns, score) {
  m <- nrow(patterns)
  k <- ncol(patterns)
  r <- patterns[order_row, , drop = FALSE]
  counted <- function(t, strict) !is.na(t) & (if (strict) t < 0 else t <= 0)
  n <- 0
  for (j in seq_len(m)) {
    for (l in seq_len(max(k - 1, 0))) for (c in (l + 1):k) {
      if (r[j, l] != r[j, c]) {
        n <- n + counted((score[j, l] - score[j, c]) * (r[j, l] - r[j, c]), FALSE)
      }
    }
  }
  totals <- rowSums(r)
  for (p in seq_len(m - 1)) for (q in (p + 1):m) {
    d <- r[p, ] - r[q, ]
    s <- score[p, ] - score[q, ]
    n <- n + sum(counted(s[d != 0] * d[d != 0], FALSE))
    if (totals[p] != totals[q]) {
      both <- r[p, ] == 1 & r[q, ] == 1
      n <- n + sum(counted(s[both] * (totals[p] - totals[q]), TRUE))
    }
  }
  as.integer(n)
}
