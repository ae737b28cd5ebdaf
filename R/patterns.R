# The most attributes whose pattern numbers, 1..2^k, are all R integers.
max_numbered_k <- 30L

# All 2^k patterns of k binary attributes, one per row, attribute 1 changing fastest: row r holds
# the binary digits of r - 1, lowest first.
binary_patterns <- function(k) {
  # As for the pattern table of icindex(): the largest k whose table compiled code takes.
  if (!is_count(k, 0) || k > max_k) {
    stop_arg("k", sprintf("a single whole number of attributes in 0..%d", max_k), describe_value(k))
  }
  k <- as.integer(k)
  m <- 2^k
  row <- seq_len(m) - 1
  p <- vapply(seq_len(k), function(a) as.integer(row %/% 2^(a - 1) %% 2), integer(m))
  matrix(p, nrow = m, ncol = k)
}

# The row of binary_patterns(ncol(x)) that equals each row of x.
pattern_number <- function(x) {
  expected <- sprintf("a matrix of 0 and 1 with one pattern per row and at most %d columns", max_numbered_k)
  if (!(is.matrix(x) && (is.numeric(x) || is.logical(x)) && !is.factor(x))) {
    stop_arg("x", expected, describe(x))
  }
  if (ncol(x) > max_numbered_k) stop_arg("x", expected, sprintf("it has %d columns", ncol(x)))
  if (anyNA(x) || !all(x == 0 | x == 1)) stop_arg("x", expected, "it holds other values or NA")
  weights <- 2^(seq_len(ncol(x)) - 1)
  number <- as.integer(drop(x %*% weights) + 1)
  names(number) <- rownames(x)
  number
}
