# Hostile arguments, one row each: a call and what it must do. Through the exported functions
# every bad argument stops with base R's form of message, naming the argument and what was
# expected; straight through .Fortran the routine gives the results it defines for sizes it does
# not count (zeros, or an untouched result) and NA for a case whose ordering leaves 1..M.
fails <- function(expr, error) list(expr = substitute(expr), error = error)
gives <- function(expr, value) list(expr = substitute(expr), value = value)

p <- example_patterns
s <- example_score
o <- example_order
# Passes the first look at 'cl'; no worker is ever reached through it.
fake_cl <- structure(list(list()), class = c("SOCKcluster", "cluster"))
too_wide <- "'patterns' must be an integer matrix with 2\\^K rows and K columns \\(K <= 26\\)"

hostile <- list(
  # patterns: shape, type, entries, and K too large for its 2^K rows to exist
  fails(icindex(o, p[1:3, ], s), "'patterns' must be an integer matrix with 2\\^K rows.*it has 3 rows and 2 columns"),
  fails(icindex(o, p[0, ], s), "'patterns'.*it has 0 rows and 2 columns, so 2\\^2 = 4 rows"),
  fails(icindex(o, matrix(0L, 0, 0), s), "'patterns'.*it has 0 rows and 0 columns, so 2\\^0 = 1 row was expected"),
  fails(icindex(o, matrix(0L, 8, 2), s), "'patterns'.*it has 8 rows and 2 columns"),
  fails(icindex(o, as.data.frame(p), s), "'patterns' must be .*it is a data frame"),
  fails(icindex(o, p == 1, s), "'patterns' must be .*it is a logical matrix"),
  fails(icindex(o, matrix(as.character(p), 4), s), "'patterns' must be .*it is a character matrix"),
  fails(icindex(o, as.vector(p), s), "'patterns' must be .*it is an integer vector"),
  fails(icindex(o, NULL, s), "'patterns' must be .*it is NULL"),
  fails(icindex(o, matrix(as.list(p), 4), s), "'patterns' must be .*it is a list matrix"),
  fails(icindex(o, t(p), s), "'patterns'.*it has 2 rows and 4 columns.*t\\(patterns\\) has one row per pattern"),
  # the first bad entry of patterns, by row, then column
  fails(icindex(o, replace(p, 1, NA), s), "'patterns' must be .*without NA; patterns\\[1, 1\\] is NA$"),
  fails(icindex(o, replace(p + 0, 7, NaN), s), "; patterns\\[3, 2\\] is NaN$"),
  fails(icindex(o, replace(p + 0, c(2, 5), c(Inf, 0.5)), s), "; patterns\\[1, 2\\] is 0.5, not a whole number$"),
  fails(icindex(o, replace(p + 0, 4, -Inf), s), "; patterns\\[4, 1\\] is -Inf$"),
  fails(icindex(o, p + 0.5, s), "; patterns\\[1, 1\\] is 0.5, not a whole number$"),
  fails(icindex(o, replace(p + 0, 1, 1 + 2^-40), s), "; patterns\\[1, 1\\] is 1.0000000000009095, not a whole number$"),
  fails(icindex(o, replace(p + 0, 8, 2^31), s), "; patterns\\[4, 2\\] is 2147483648, outside the integer range$"),
  fails(icindex(o, replace(p + 0, 1, -2^31), s), "; patterns\\[1, 1\\] is -2147483648, outside the integer range$"),
  fails(icindex(o, matrix(0L, 1, 31), s), paste0(too_wide, ".*it has 31 columns")),
  fails(icindex(o, matrix(0L, 0, 27), s), paste0(too_wide, ".*it has 27 columns")),
  fails(icindex(o, matrix(integer(0), 0, .Machine$integer.max), s), paste0(too_wide, ".*it has 2147483647 columns")),
  # score: shape and type; NA and infinities are allowed
  fails(icindex(o, p, s[, 1, drop = FALSE]), "'score' must be a numeric matrix with 4 rows and 2 columns.*it has 4 rows and 1 columns"),
  fails(icindex(o, p, s[0, ]), "'score' must be a numeric matrix with 4 rows.*it has 0 rows and 2 columns"),
  fails(icindex(o, p, t(s)), "'score' must be .*it has 2 rows and 4 columns \\(t\\(score\\) has one row per position\\)"),
  # score a table for another K: patterns may be the wrong one, and order tells which fits
  fails(icindex(o, binary_patterns(3), s), "^'patterns' and 'score' must be tables for the same K: patterns has K = 3 columns but score has 2, and order's 4 columns fit score$"),
  fails(icindex(o, p, matrix(0, 8, 3)), "^'patterns' and 'score' must be tables for the same K: patterns has K = 2 columns but score has 3, and order's 4 columns fit patterns$"),
  fails(icindex(matrix(1L, 1, 16), binary_patterns(3), s), "^'patterns' and 'score' must be tables for the same K: patterns has K = 3 columns but score has 2$"),
  fails(icindex(o, binary_patterns(3), matrix(0, 1, 0)), "patterns has K = 3 columns but score has 0$"),
  fails(icindex(o, p, as.vector(s)), "'score' must be .*it is a double vector"),
  fails(icindex(o, p, as.data.frame(s)), "'score' must be .*it is a data frame"),
  fails(icindex(o, p, matrix("a", 4, 2)), "'score' must be .*it is a character matrix"),
  fails(icindex(o, p, s > 0.5), "'score' must be .*it is a logical matrix"),
  fails(icindex(o, p, matrix(complex(8), 4)), "'score' must be .*it is a complex matrix"),
  # order: shape, type and entries
  fails(icindex(o[, 1:3], p, s), "'order' must be an integer matrix with one row per case and 2\\^K = 4 columns.*it has 3 columns"),
  fails(icindex(o[, 0], p, s), "'order' must be .*it has 0 columns"),
  fails(icindex(matrix(1L, 2, 8), binary_patterns(3), matrix(0, 4, 3)), "'score' must be a numeric matrix with 8 rows"),
  fails(icindex(o, binary_patterns(3), matrix(0, 8, 3)), "'order' must be .*2\\^K = 8 columns.*it has 4 columns"),
  fails(icindex(as.vector(o), p, s), "'order' must be .*it is an integer vector"),
  fails(icindex(c(4, 2, 3, 1), p, s), "'order' must be .*matrix\\(x, nrow = 1\\) makes one case of it"),
  fails(icindex(t(o), p, s), "'order' must be .*it has 4 rows and 2 columns, one column per case: t\\(order\\) has one row per case$"),
  fails(icindex(matrix(1L, 4, 4), binary_patterns(3), matrix(0, 8, 3)), "'order' must be .*; it has 4 columns$"),
  # a data frame: every column numeric, the first that is not named
  fails(icindex(data.frame(id = c("a", "b"), o), p, s), "'order' must be .*; column 'id' of the data frame is character, not numeric \\(drop it, or make it the row names\\)$"),
  fails(icindex(data.frame(o, group = factor(c("x", "y")), ok = TRUE), p, s), "; column 'group' of the data frame is a factor, not numeric"),
  fails(icindex(data.frame(o, ok = TRUE), p, s), "; column 'ok' of the data frame is logical, not numeric"),
  fails(icindex(data.frame(o[, 1:3], o[, 4] + 0.5), p, s), "; order\\[1, 4\\] is 1.5, not a whole number$"),
  fails(icindex(data.frame(o[, 1:3]), p, s), "'order' must be .*; it has 3 columns$"),
  fails(icindex(o > 2, p, s), "'order' must be .*it is a logical matrix"),
  fails(icindex(matrix(as.character(o), 2), p, s), "'order' must be .*it is a character matrix"),
  # the first bad entry of order, by case, then position; integer and double tables alike
  fails(icindex(replace(o, 1, NA), p, s), "'order' must be .*pattern numbers 1..4; order\\[1, 1\\] is NA$"),
  fails(icindex(replace(o + 0, 6, NaN), p, s), "; order\\[2, 3\\] is NaN$"),
  fails(icindex(replace(o, 1, 1.5), p, s), "; order\\[1, 1\\] is 1.5, not a whole number$"),
  fails(icindex(replace(o, 8, 4 - 2^-50), p, s), "; order\\[2, 4\\] is 3.9999999999999991, not a whole number$"),
  fails(icindex(replace(o, 1, Inf), p, s), "; order\\[1, 1\\] is Inf$"),
  fails(icindex(replace(o, 4, 0L), p, s), "; order\\[2, 2\\] is 0$"),
  fails(icindex(replace(o, 4, 0), p, s), "; order\\[2, 2\\] is 0$"),
  fails(icindex(replace(o, c(2, 5), c(0L, 9L)), p, s), "; order\\[1, 3\\] is 9$"),
  fails(icindex(replace(o, c(2, 5), c(0.5, 9)), p, s), "; order\\[2, 1\\] is 0.5, not a whole number$"),
  fails(icindex(replace(o, 7, 5L), p, s), "; order\\[1, 4\\] is 5$"),
  fails(icindex(replace(o, 1, -3L), p, s), "; order\\[1, 1\\] is -3$"),
  fails(icindex(replace(o, 1, .Machine$integer.max), p, s), "; order\\[1, 1\\] is 2147483647$"),
  fails(icindex(replace(o, 1, -.Machine$integer.max), p, s), "; order\\[1, 1\\] is -2147483647$"),
  fails(icindex(replace(o, 1, 1e10), p, s), "; order\\[1, 1\\] is 1e\\+10, outside the integer range$"),
  fails(icindex(rbind(o, c(4L, 2L, 3L, 1L), c(1L, 9L, 2L, 4L), `rownames<-`(o, c("a", "b"))), p, s), "; order\\[4, 2\\] is 9$"),
  fails(icindex(rbind(o, 0L)[, c(1, 1, 1, 1)], p, s, chunks = 2), "; order\\[3, 1\\] is 0$"),
  # on every path of the routine: a block of cases, one case at a time, other pattern values, K = 0
  fails(icindex(rbind(o, o, c(1L, 2L, 3L, 5L)), p, s), "; order\\[5, 4\\] is 5$"),
  fails(icindex(replace(o, 4, 0L), p + 1L, s), "; order\\[2, 2\\] is 0$"),
  fails(icindex(matrix(c(1L, 2L), 2, 1), matrix(0L, 1, 0), matrix(0, 1, 0)), "2\\^K = 1 columns, holding pattern numbers 1..1; order\\[2, 1\\] is 2$"),
  # cl, cores, chunks and progress
  fails(icindex(o, p, s, cl = "localhost"), "'cl' must be NULL, a cluster made by parallel::makeCluster\\(\\), or \"future\" for the plan of future::plan\\(\\); it is \"localhost\""),
  fails(icindex(o, p, s, cl = c("future", "future")), "'cl' must be NULL, a cluster.*it is a character vector"),
  fails(icindex(o, p, s, cl = 2), "'cl' must be NULL, a cluster"),
  fails(icindex(o, p, s, cl = list()), "'cl' must be NULL, a cluster.*list of length 0"),
  fails(icindex(o, p, s, cl = structure(list(), class = "cluster")), "'cl' must be NULL, a cluster"),
  fails(icindex(o, p, s, cl = fake_cl, cores = 2), "either 'cl' or 'cores'"),
  fails(icindex(o, p, s, cores = 0), "'cores' must be NULL or a single whole number of local processes, at least 1; it is 0"),
  fails(icindex(o, p, s, cores = -1), "'cores' must be"),
  fails(icindex(o, p, s, cores = NA), "'cores' must be .*it is NA"),
  fails(icindex(o, p, s, cores = 1.5), "'cores' must be"),
  fails(icindex(o, p, s, cores = Inf), "'cores' must be"),
  fails(icindex(o, p, s, cores = "2"), "'cores' must be .*it is \"2\""),
  fails(icindex(o, p, s, cores = TRUE), "'cores' must be"),
  fails(icindex(o, p, s, cores = c(2, 3)), "'cores' must be .*double vector"),
  fails(icindex(o, p, s, chunks = 0), "'chunks' must be NULL or a single whole number of chunks, at least 1; it is 0"),
  fails(icindex(o, p, s, chunks = NA_integer_), "'chunks' must be"),
  fails(icindex(o, p, s, chunks = 2.5), "'chunks' must be"),
  fails(icindex(o, p, s, chunks = "3"), "'chunks' must be"),
  fails(icindex(o, p, s, chunks = 1:2), "'chunks' must be"),
  fails(icindex(o, p, s, progress = NA), "'progress' must be TRUE or FALSE; it is NA"),
  fails(icindex(o, p, s, progress = "yes"), "'progress' must be TRUE or FALSE"),
  fails(icindex(o, p, s, progress = 1), "'progress' must be TRUE or FALSE"),
  fails(icindex(o, p, s, progress = c(TRUE, FALSE)), "'progress' must be TRUE or FALSE"),
  fails(icindex(o, p, s, progress = NULL), "'progress' must be TRUE or FALSE"),
  # the helpers
  fails(binary_patterns(-1), "'k' must be a single whole number of attributes in 0..26; it is -1"),
  fails(binary_patterns(27), "'k' must be .*0..26"),
  fails(binary_patterns(31), "'k' must be"),
  fails(binary_patterns(NA), "'k' must be"),
  fails(binary_patterns(1.5), "'k' must be"),
  fails(binary_patterns("2"), "'k' must be"),
  fails(binary_patterns(TRUE), "'k' must be"),
  fails(binary_patterns(1:2), "'k' must be"),
  fails(binary_patterns(.Machine$integer.max), "'k' must be"),
  fails(pattern_number(c(0, 1)), "'x' must be a matrix of 0 and 1 with one pattern per row.*double vector"),
  fails(pattern_number(as.data.frame(p)), "'x' must be .*data frame"),
  fails(pattern_number(matrix("1", 1, 1)), "'x' must be .*character matrix"),
  fails(pattern_number(p + 1L), "'x' must be .*other values"),
  fails(pattern_number(replace(p, 1, NA)), "'x' must be .*NA"),
  fails(pattern_number(matrix(0L, 0, 31)), "'x' must be .*31 columns"),

  # Straight through .Fortran: K outside 0..30 gives zeros without reading the tables, so even
  # empty tables are safe.
  gives(fortran_icindex(integer(0), integer(0), double(0), k = -1L, n = 3L), integer(3)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = 31L, n = 3L), integer(3)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = 32L, n = 3L), integer(3)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = .Machine$integer.max, n = 3L), integer(3)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = -.Machine$integer.max, n = 3L), integer(3)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = NA_integer_, n = 3L), integer(3)),
  gives(fortran_icindex(matrix(1L, 3, 1), 0L, 0, k = 31L), integer(3)),
  # only result(1..N) is written
  gives(fortran_icindex(integer(0), integer(0), double(0), k = 31L, n = 2L, result = 7:9), c(0L, 0L, 9L)),
  # N <= 0 leaves the result untouched, whatever K is
  gives(fortran_icindex(o, p, s, n = 0L, result = c(7L, 8L)), c(7L, 8L)),
  gives(fortran_icindex(o, p, s, n = -5L, result = c(7L, 8L)), c(7L, 8L)),
  gives(fortran_icindex(o, p, s, n = -.Machine$integer.max, result = c(7L, 8L)), c(7L, 8L)),
  gives(fortran_icindex(o, p, s, n = NA_integer_, result = c(7L, 8L)), c(7L, 8L)),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = 31L, n = -1L, result = 7L), 7L),
  gives(fortran_icindex(integer(0), integer(0), double(0), k = NA_integer_, n = NA_integer_, result = 7L), 7L),
  # K = 0: one pattern, no attribute
  gives(fortran_icindex(matrix(1L, 3, 1), matrix(0L, 1, 0), matrix(0, 1, 0)), integer(3)),
  gives(fortran_icindex(matrix(c(1L, 2L, 0L), 3, 1), matrix(0L, 1, 0), matrix(0, 1, 0)), c(0L, NA, NA)),
  # an ordering entry outside 1..M makes only its case NA
  gives(fortran_icindex(rbind(o, c(4L, 2L, 0L, 1L), c(5L, 2L, 3L, 1L)), p, s), c(0L, 12L, NA, NA)),
  gives(fortran_icindex(rbind(c(1L, 3L, 2L, -1L), o), p, s), c(NA, 0L, 12L)),
  gives(fortran_icindex(rbind(o, c(4L, .Machine$integer.max, 3L, 1L)), p, s), c(0L, 12L, NA)),
  gives(fortran_icindex(rbind(o, c(NA, 2L, 3L, 1L)), p, s), c(0L, 12L, NA)),
  gives(fortran_icindex(rbind(o, c(4L, 2L, 3L, -.Machine$integer.max)), p, s), c(0L, 12L, NA))
)

answers_every_hostile_argument <- function(label) {
  for (h in hostile) {
    info <- paste(label, paste(deparse(h$expr), collapse = " "))
    if (is.null(h$error)) {
      expect_identical(eval(h$expr), h$value, info = info)
    } else {
      err <- expect_error(eval(h$expr), h$error, info = info)
      expect_null(conditionCall(err), info = info)
    }
  }
}

# A double table is checked by rlang where it is installed and by base R otherwise: the table
# runs through both, with the lookup of rlang set for the test.
with_integerish <- function(value, code) {
  before <- VELNO:::machine$integerish
  on.exit(assign("integerish", before, envir = VELNO:::machine))
  assign("integerish", value, envir = VELNO:::machine)
  code
}

test_that("every hostile argument is answered by its error or by the routine's defined result", {
  with_integerish(FALSE, answers_every_hostile_argument("base R's check:"))
  skip_if_not_installed("rlang", "1.0.0")
  with_integerish(TRUE, answers_every_hostile_argument("rlang's check:"))
})

test_that("both checks of a double table tell whole numbers in the integer range from the rest", {
  whole <- c(1, 0, -0, 7, -5, .Machine$integer.max, -.Machine$integer.max)
  not <- c(1.5, 4 - 2^-50, 1 + 2^-52, -0.5, 2^31, -2^31, 2^53, 1e300, 5e-324, NA, NaN, Inf, -Inf)
  cases <- c(lapply(whole, function(v) list(v = v, ok = TRUE)),
             lapply(not, function(v) list(v = v, ok = FALSE)))
  checks <- list(base = FALSE)
  if (requireNamespace("rlang", quietly = TRUE)) checks$rlang <- TRUE
  # The conversion's warning for an entry outside the integer range is seen whatever the
  # option says: ignored (-1), or made an error (2).
  for (warn in c(0, -1, 2)) {
    op <- options(warn = warn)
    for (case in cases) {
      x <- matrix(c(3, 2, case$v, 1), 2)
      conversion <- VELNO:::to_integer(x)
      for (check in names(checks)) {
        expect_identical(VELNO:::whole_numbers(x, conversion, checks[[check]]), case$ok,
                         info = sprintf("%s check of %s, warn = %d", check,
                                        format(case$v, digits = 17), warn))
      }
    }
    options(op)
  }
})
