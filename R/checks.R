# Limits of the tables.
# The largest K whose pattern table, 2^K rows of K entries, compiled code can be handed: from
# K = 27 on it has more than 2^31 - 1 entries.
max_k <- 26L
# The largest K at which no index can pass the integer range: the largest index possible is
# K * choose(M, 2) + M * choose(K, 2) (for each pair of positions and attribute at most one of
# the two counts over position pairs adds 1), which is 1,880,424,448 at K = 14 and 8,056,258,560
# at K = 15.
max_k_in_int_range <- 14L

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

# Like describe(), but shows a short atomic value itself.
describe_value <- function(x) {
  if (is.atomic(x) && !is.null(x) && length(x) == 1L && is.null(dim(x))) {
    return(paste("it is", deparse(x)))
  }
  describe(x)
}

# A single whole number no smaller than `lowest`.
is_count <- function(x, lowest) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == trunc(x) &&
    x >= lowest && x <= .Machine$integer.max
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

is_numeric_matrix <- function(x) is.matrix(x) && is.numeric(x) && !is.factor(x)

# x with its entries stored as `mode`, its attributes kept. Called as a function: the replacement
# form `storage.mode(x) <- mode` on a value the caller still holds first wraps it in a view that
# shares its entries, and the conversion then reads every entry through that view, at twice the
# time.
with_storage <- function(x, mode) `storage.mode<-`(x, mode)

# An entry of matrix x for an error message: "order[2, 3] is 1.5, not a whole number".
entry_found <- function(name, x, i, j) {
  v <- x[i, j]
  what <- if (is.na(v)) {
    if (is.nan(v)) "NaN" else "NA"
  } else {
    # 15 digits show most values as they were typed; 17 tell apart a near-whole value.
    shown <- format(v, digits = 15)
    if (as.numeric(shown) != v) format(v, digits = 17) else shown
  }
  why <- if (is.na(v) || is.infinite(v)) {
    ""
  } else if (v != trunc(v)) {
    ", not a whole number"
  } else if (abs(v) > .Machine$integer.max) {
    ", outside the integer range"
  } else {
    ""
  }
  sprintf("%s[%.0f, %.0f] is %s%s", name, i, j, what, why)
}

# The first row of matrix x, among `rows`, that holds an entry that `bad` marks, and the first
# such entry in it, described for an error message; NULL when there is none. Only called once an
# error is known, so that checks that pass make one pass over the entries. The rows are looked at
# a slice at a time, since it may be called when memory has run short.
first_bad_entry <- function(name, x, bad, rows = seq_len(nrow(x))) {
  if (length(rows) == 0L) return(NULL)
  slice <- max(1L, floor(2^20 / max(ncol(x), 1L)))
  for (start in seq(1L, length(rows), by = slice)) {
    in_slice <- rows[start:min(start + slice - 1L, length(rows))]
    marked <- bad(x[in_slice, , drop = FALSE])
    hit <- which(rowSums(marked) > 0L)
    if (length(hit) > 0L) {
      i <- in_slice[hit[1L]]
      return(entry_found(name, x, i, which(marked[hit[1L], ])[1L]))
    }
  }
  NULL
}

# TRUE where an entry is not a whole number in R's integer range.
not_int_valued <- function(v) is.na(v) | v != trunc(v) | abs(v) > .Machine$integer.max

# x as an integer matrix, for a numeric matrix whose entries must be whole numbers in R's integer
# range; stops, naming the first entry that is not, otherwise. An integer matrix is returned as it
# is. A double one is converted once, and the conversion is checked by whole_numbers().
checked_integer_matrix <- function(x, name, expected) {
  if (is.integer(x)) {
    if (anyNA(x)) stop_arg(name, expected, first_bad_entry(name, x, is.na))
    return(x)
  }
  conversion <- to_integer(x)
  if (!whole_numbers(x, conversion)) {
    stop_arg(name, expected, first_bad_entry(name, x, not_int_valued))
  }
  conversion$converted
}

# The double matrix x converted to integer, which is NA where x is NA, NaN, infinite or outside
# the integer range and truncated where x is not whole, and whether the conversion turned an entry
# that is not NA or NaN into NA: it warns for those (whatever options(warn) says, the handler
# sees the warning).
to_integer <- function(x) {
  narrowed <- FALSE
  converted <- withCallingHandlers(with_storage(x, "integer"), warning = function(w) {
    narrowed <<- TRUE
    invokeRestart("muffleWarning")
  })
  list(converted = converted, narrowed = narrowed)
}

# Whether the double matrix x holds only whole numbers in R's integer range, given its
# `conversion` by to_integer(). With rlang installed, its is_integerish() reads x once and
# allocates nothing; the entries that it takes but the integer range does not are those the
# conversion warned for. Base R has no such test: x is compared with its conversion, which takes
# a logical matrix as large as the conversion, in fresh memory; the count of entries that differ
# is 0 only when there are none, and NA when an entry is NA (sum() of the comparison takes about
# half the time of min() of it, and less than all(); it can only overflow, to NA, when more than
# 2^31 - 1 entries differ, which is an error either way).
whole_numbers <- function(x, conversion, integerish = has_integerish()) {
  if (integerish) return(!conversion$narrowed && rlang::is_integerish(x, finite = TRUE))
  isTRUE(suppressWarnings(sum(x != conversion$converted)) == 0L)
}

# Whether rlang (1.0.0 or later, whose is_integerish() is compiled code) is installed; looked up
# once per session.
has_integerish <- function() {
  if (is.null(machine$integerish)) {
    machine$integerish <- requireNamespace("rlang", quietly = TRUE) &&
      package_version(getNamespaceVersion("rlang")) >= "1.0.0"
  }
  machine$integerish
}

check_patterns <- function(patterns) {
  # The wording of the errors, formed only for an error: a call that passes its checks makes none.
  delayedAssign("expected", sprintf("an integer matrix with 2^K rows and K columns (K <= %d), without NA", max_k))
  if (!is_numeric_matrix(patterns)) stop_arg("patterns", expected, describe(patterns))
  k <- ncol(patterns)
  if (k > max_k) {
    stop_arg("patterns", expected, sprintf("it has %d columns, and a table of 2^%d rows would be too large", k, k))
  }
  if (nrow(patterns) != 2^k) {
    found <- sprintf("it has %d rows and %d columns, so 2^%d = %.0f %s expected",
                     nrow(patterns), k, k, 2^k, if (k == 0L) "row was" else "rows were")
    if (nrow(patterns) <= max_k && k == 2^nrow(patterns)) {
      found <- paste0(found, " (t(patterns) has one row per pattern)")
    }
    stop_arg("patterns", expected, found)
  }
  checked_integer_matrix(patterns, "patterns", expected)
}

# `score` for the pattern table of m = 2^k rows and k columns. When score is itself the shape of a
# table for another K, either of the two may be the wrong one, so the message names both; `m_order`
# (the columns of order) says which of them the orderings fit.
check_score <- function(score, m, k, m_order = NULL) {
  delayedAssign("expected", sprintf("a numeric matrix with %.0f rows and %d columns, the shape of 'patterns'", m, k))
  if (!is_numeric_matrix(score)) stop_arg("score", expected, describe(score))
  if (ncol(score) != k && nrow(score) == 2^ncol(score)) {
    msg <- sprintf("'patterns' and 'score' must be tables for the same K: patterns has K = %d columns but score has %d",
                   k, ncol(score))
    if (!is.null(m_order) && m_order %in% c(m, nrow(score))) {
      msg <- sprintf("%s, and order's %.0f columns fit %s", msg, m_order,
                     if (m_order == m) "patterns" else "score")
    }
    stop(msg, call. = FALSE)
  }
  if (nrow(score) != m || ncol(score) != k) {
    found <- sprintf("it has %d rows and %d columns", nrow(score), ncol(score))
    if (nrow(score) == k && ncol(score) == m && m != k) {
      found <- paste0(found, " (t(score) has one row per position)")
    }
    stop_arg("score", expected, found)
  }
  with_storage(score, "double")
}

# The row names of the cases in `order`, taken before it is checked: those of a matrix, or those
# that a data frame was given (not its automatic 1..n).
case_names <- function(order) {
  if (is.data.frame(order)) {
    if (.row_names_info(order) > 0L) row.names(order) else NULL
  } else if (is.matrix(order)) {
    rownames(order)
  } else {
    NULL
  }
}

# `order` as an integer matrix with m columns. A data frame of numeric columns, or another object
# that as.matrix() turns into a numeric matrix, is taken as that matrix. An integer matrix is
# returned as it is, with no pass over its entries: the routine tests every entry against 1..M as
# it reads the rows, and gives NA for a case holding one outside, which stop_at_bad_entry() then
# explains.
order_expected <- function(m) {
  sprintf("an integer matrix with one row per case and 2^K = %.0f columns, holding pattern numbers 1..%.0f", m, m)
}

check_order <- function(order, m) {
  delayedAssign("expected", order_expected(m))
  if (is.data.frame(order)) {
    numeric <- vapply(order, function(column) is.numeric(column) && !is.factor(column), logical(1))
    if (!all(numeric)) {
      first <- which(!numeric)[1L]
      label <- if (is.null(names(order)) || names(order)[first] == "") sprintf("column %d", first) else sprintf("column '%s'", names(order)[first])
      stop_arg("order", expected, sprintf("%s of the data frame is %s, not numeric (drop it, or make it the row names)",
                                          label, describe_type(order[[first]])))
    }
    order <- as.matrix(order)
  } else if (is.object(order) && !is.matrix(order) && !is.factor(order)) {
    as_matrix <- tryCatch(as.matrix(order), error = function(e) NULL)
    if (is_numeric_matrix(as_matrix)) order <- as_matrix
  }
  if (!is_numeric_matrix(order)) {
    found <- describe(order)
    if (is.numeric(order) && is.null(dim(order)) && length(order) == m) {
      found <- paste0(found, " (matrix(x, nrow = 1) makes one case of it)")
    }
    stop_arg("order", expected, found)
  }
  if (ncol(order) != m) {
    found <- if (nrow(order) == m) {
      sprintf("it has %d rows and %d columns, one column per case: t(order) has one row per case", nrow(order), ncol(order))
    } else {
      sprintf("it has %d columns", ncol(order))
    }
    stop_arg("order", expected, found)
  }
  if (is.integer(order)) return(order)
  checked_integer_matrix(order, "order", expected)
}

# The type of a data frame column, in words: "character", "a factor", "logical".
describe_type <- function(x) if (is.factor(x)) "a factor" else typeof(x)

# Stops when one of the cases `rows` (those whose index came back NA) holds an entry of order
# outside 1..m, naming the first such entry.
stop_at_bad_entry <- function(order, m, rows) {
  # Two passes over the whole table first: when it holds no entry outside 1..m, which is the
  # common case when the NAs are overflow (every case of a large K may pass the integer range),
  # no row needs the slower search that names the entry. (range() would first copy the table.)
  lowest <- min(order)
  if (!is.na(lowest) && lowest >= 1L && max(order) <= m) return(invisible())
  bad <- first_bad_entry("order", order, function(v) is.na(v) | v < 1L | v > m, rows)
  if (!is.null(bad)) stop_arg("order", order_expected(m), bad)
}

check_cluster <- function(cl, cores) {
  if (!is.null(cl) && !identical(cl, "future") && !(inherits(cl, "cluster") && length(cl) >= 1L)) {
    stop_arg("cl", "NULL, a cluster made by parallel::makeCluster(), or \"future\" for the plan of future::plan()",
             describe_value(cl))
  }
  if (!is.null(cores) && !is_count(cores, 1)) {
    stop_arg("cores", "NULL or a single whole number of local processes, at least 1",
             describe_value(cores))
  }
  if (!is.null(cl) && !is.null(cores) && cores != 1) {
    stop("give either 'cl' or 'cores', not both: 'cores' must be NULL or 1 when 'cl' is given",
         call. = FALSE)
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
