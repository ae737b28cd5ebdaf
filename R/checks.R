# Stops with a message naming the argument and what was expected of it.
stop_arg <- function(arg, expected, found = NULL) {
  msg <- sprintf("'%s' must be %s", arg, expected)
  if (!is.null(found)) msg <- paste0(msg, "; ", found)
  stop(msg, call. = FALSE)
}

# What a value is, in the words of an error message: "a data frame", "a character vector", ...
describe <- function(x) {
  if (is.null(x)) return("it is NULL")
  if (is.data.frame(x)) return("it is a data frame (as.matrix() turns one into a matrix)")
  if (is.factor(x)) return("it is a factor")
  shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else if (is.list(x)) "list" else "vector"
  if (is.list(x) && !is.array(x)) return(sprintf("it is a list of length %d", length(x)))
  type <- typeof(x)
  article <- if (grepl("^[aeiou]", type)) "an" else "a"
  paste("it is", article, type, shape)
}

# TRUE when x is an integer or double vector whose entries are all whole numbers in R's integer
# range (no NA, NaN or infinity).
is_int_valued <- function(x) {
  if (is.integer(x)) return(!anyNA(x))
  is.double(x) && !anyNA(x) && all(is.finite(x)) && all(x == trunc(x)) &&
    all(abs(x) <= .Machine$integer.max)
}

# A single whole number no smaller than `lowest`.
is_count <- function(x, lowest) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == trunc(x) &&
    x >= lowest && x <= .Machine$integer.max
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

as_int_matrix <- function(x) {
  d <- dim(x)
  x <- as.integer(x)
  dim(x) <- d
  x
}

is_numeric_matrix <- function(x) is.matrix(x) && is.numeric(x) && !is.factor(x)

check_patterns <- function(patterns) {
  # From K = 27 on the table has more than 2^31 - 1 entries, which compiled code cannot be handed.
  expected <- "an integer matrix with 2^K rows and K columns (K <= 26), without NA"
  if (!is_numeric_matrix(patterns)) stop_arg("patterns", expected, describe(patterns))
  k <- ncol(patterns)
  if (k > 26L) {
    stop_arg("patterns", expected, sprintf("it has %d columns, and a table of 2^%d rows would be too large", k, k))
  }
  if (nrow(patterns) != 2^k) {
    stop_arg("patterns", expected, sprintf("it has %d rows and %d columns, so 2^%d = %.0f %s expected",
                                           nrow(patterns), k, k, 2^k, if (k == 0L) "row was" else "rows were"))
  }
  if (!is_int_valued(patterns)) {
    stop_arg("patterns", expected, "it holds NA or values that are not whole numbers in the integer range")
  }
  as_int_matrix(patterns)
}

check_score <- function(score, m, k) {
  expected <- sprintf("a numeric matrix with %.0f rows and %d columns, the shape of 'patterns'", m, k)
  if (!is_numeric_matrix(score)) stop_arg("score", expected, describe(score))
  if (nrow(score) != m || ncol(score) != k) {
    stop_arg("score", expected, sprintf("it has %d rows and %d columns", nrow(score), ncol(score)))
  }
  d <- dim(score)
  score <- as.double(score)
  dim(score) <- d
  score
}

check_order <- function(order, m) {
  expected <- sprintf("an integer matrix with one row per case and 2^K = %.0f columns, holding pattern numbers 1..%.0f", m, m)
  if (!is_numeric_matrix(order)) {
    found <- describe(order)
    if (is.numeric(order) && is.null(dim(order)) && length(order) == m) {
      found <- paste0(found, " (matrix(x, nrow = 1) makes one case of it)")
    }
    stop_arg("order", expected, found)
  }
  if (ncol(order) != m) stop_arg("order", expected, sprintf("it has %d columns", ncol(order)))
  if (!is_int_valued(order)) {
    stop_arg("order", expected, "it holds NA or values that are not whole numbers in the integer range")
  }
  if (length(order) > 0L && (min(order) < 1 || max(order) > m)) {
    stop_arg("order", expected, sprintf("it holds values from %.0f to %.0f", min(order), max(order)))
  }
  names <- rownames(order)
  order <- as_int_matrix(order)
  list(order = order, names = names)
}

check_cluster <- function(cl, cores) {
  if (!is.null(cl) && !(inherits(cl, "cluster") && length(cl) >= 1L)) {
    stop_arg("cl", "NULL or a cluster made by parallel::makeCluster()", describe(cl))
  }
  if (!is_count(cores, 1)) {
    stop_arg("cores", "a single whole number of local processes, at least 1", describe_value(cores))
  }
  if (!is.null(cl) && cores != 1) {
    stop("give either 'cl' or 'cores', not both: 'cores' must be 1 when 'cl' is given", call. = FALSE)
  }
}

check_chunks <- function(chunks) {
  if (!is.null(chunks) && !is_count(chunks, 1)) {
    stop_arg("chunks", "NULL or a single whole number of chunks, at least 1", describe_value(chunks))
  }
}

check_progress <- function(progress) {
  if (!is_flag(progress)) stop_arg("progress", "TRUE or FALSE", describe_value(progress))
}

# Like describe(), but shows a short atomic value itself.
describe_value <- function(x) {
  if (is.atomic(x) && !is.null(x) && length(x) == 1L && is.null(dim(x))) {
    return(paste("it is", deparse(x)))
  }
  describe(x)
}
