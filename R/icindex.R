# Stops with a message naming the argument and what was expected of it.
stop_arg <- function(arg, expected) {
  stop(sprintf("'%s' must be %s", arg, expected), call. = FALSE)
}

# TRUE when x is an integer or double vector whose entries are all whole numbers in R's integer
# range (no NA, NaN or infinity).
is_int_valued <- function(x) {
  if (is.integer(x)) return(!anyNA(x))
  is.double(x) && !anyNA(x) && all(is.finite(x)) && all(x == trunc(x)) &&
    all(abs(x) <= .Machine$integer.max)
}

as_int_matrix <- function(x) {
  d <- dim(x)
  x <- as.integer(x)
  dim(x) <- d
  x
}

check_patterns <- function(patterns) {
  expected <- "an integer matrix with 2^K rows and K columns (K <= 30), without NA"
  if (!is.matrix(patterns) || !is.numeric(patterns)) stop_arg("patterns", expected)
  k <- ncol(patterns)
  if (k > 30L) stop_arg("patterns", paste0(expected, "; it has ", k, " columns"))
  if (nrow(patterns) != 2^k) {
    stop_arg("patterns", sprintf("%s; it has %d rows and %d columns, so 2^%d = %.0f rows were expected",
                                 expected, nrow(patterns), k, k, 2^k))
  }
  if (!is_int_valued(patterns)) {
    stop_arg("patterns", paste0(expected, "; it holds NA or values that are not whole numbers in the integer range"))
  }
  as_int_matrix(patterns)
}

check_score <- function(score, m, k) {
  expected <- sprintf("a numeric matrix with %.0f rows and %d columns, the shape of 'patterns'", m, k)
  if (!is.matrix(score) || !is.numeric(score)) stop_arg("score", expected)
  if (nrow(score) != m || ncol(score) != k) {
    stop_arg("score", sprintf("%s; it has %d rows and %d columns", expected, nrow(score), ncol(score)))
  }
  d <- dim(score)
  score <- as.double(score)
  dim(score) <- d
  score
}

check_order <- function(order, m) {
  expected <- sprintf("an integer matrix with one row per case and 2^K = %.0f columns, holding pattern numbers 1..%.0f", m, m)
  if (!is.matrix(order) || !is.numeric(order)) stop_arg("order", expected)
  if (ncol(order) != m) stop_arg("order", sprintf("%s; it has %d columns", expected, ncol(order)))
  if (length(order) > .Machine$integer.max) {
    stop_arg("order", paste0(expected, "; it has more than 2^31 - 1 entries, so split the cases"))
  }
  if (!is_int_valued(order)) {
    stop_arg("order", paste0(expected, "; it holds NA or values that are not whole numbers in the integer range"))
  }
  if (length(order) > 0L && (min(order) < 1 || max(order) > m)) {
    stop_arg("order", sprintf("%s; it holds values from %.0f to %.0f",
                              expected, min(order), max(order)))
  }
  names <- rownames(order)
  order <- as_int_matrix(order)
  list(order = order, names = names)
}

# Discordance index of each case: checks the tables, then counts in compiled code.
icindex <- function(order, patterns, score) {
  patterns <- check_patterns(patterns)
  k <- ncol(patterns)
  m <- nrow(patterns)
  score <- check_score(score, m, k)
  checked <- check_order(order, m)
  n <- nrow(checked$order)
  out <- .Fortran(C_icindex, result = integer(n), as.integer(k), as.integer(n),
                  checked$order, patterns, score, NAOK = TRUE)$result
  if (anyNA(out)) {
    # Below K = 15 no index can pass the integer range, so an NA means that the routine could not
    # obtain its working memory.
    if (k < 15L) {
      stop("not enough memory for the working tables of 'icindex'", call. = FALSE)
    }
    warning("NAs produced by integer overflow: an index passed the integer range ",
            "(or the working memory could not be obtained)", call. = FALSE)
  }
  names(out) <- checked$names
  out
}
