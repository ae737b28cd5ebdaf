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
  fails(icindex(o, replace(p, 1, NA), s), "'patterns'.*NA"),
  fails(icindex(o, replace(p + 0, 1, NaN), s), "'patterns'.*NA"),
  fails(icindex(o, replace(p + 0, 1, Inf), s), "'patterns'.*whole numbers"),
  fails(icindex(o, p + 0.5, s), "'patterns'.*whole numbers"),
  fails(icindex(o, replace(p + 0, 1, 2^31), s), "'patterns'.*integer range"),
  fails(icindex(o, matrix(0L, 1, 31), s), paste0(too_wide, ".*it has 31 columns")),
  fails(icindex(o, matrix(0L, 0, 27), s), paste0(too_wide, ".*it has 27 columns")),
  fails(icindex(o, matrix(integer(0), 0, .Machine$integer.max), s), paste0(too_wide, ".*it has 2147483647 columns")),
  # score: shape and type; NA and infinities are allowed
  fails(icindex(o, p, s[, 1, drop = FALSE]), "'score' must be a numeric matrix with 4 rows and 2 columns.*it has 4 rows and 1 columns"),
  fails(icindex(o, p, s[0, ]), "'score' must be a numeric matrix with 4 rows.*it has 0 rows and 2 columns"),
  fails(icindex(o, binary_patterns(3), s), "'score' must be a numeric matrix with 8 rows and 3 columns"),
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
  fails(icindex(as.data.frame(o), p, s), "'order' must be .*it is a data frame"),
  fails(icindex(o > 2, p, s), "'order' must be .*it is a logical matrix"),
  fails(icindex(matrix(as.character(o), 2), p, s), "'order' must be .*it is a character matrix"),
  fails(icindex(replace(o, 1, NA), p, s), "'order'.*NA"),
  fails(icindex(replace(o + 0, 1, NaN), p, s), "'order'.*NA"),
  fails(icindex(replace(o, 1, 1.5), p, s), "'order'.*whole numbers"),
  fails(icindex(replace(o, 1, Inf), p, s), "'order'.*whole numbers"),
  fails(icindex(replace(o, 1, 0), p, s), "'order'.*values from 0 to 4"),
  fails(icindex(replace(o, 1, 5), p, s), "'order'.*values from 1 to 5"),
  fails(icindex(replace(o, 1, -3), p, s), "'order' must be .*pattern numbers 1..4; it holds values from -3 to 4"),
  fails(icindex(replace(o, 1, .Machine$integer.max), p, s), "'order'.*values from 1 to 2147483647"),
  fails(icindex(replace(o, 1, -.Machine$integer.max), p, s), "'order'.*values from -2147483647 to 4"),
  fails(icindex(replace(o, 1, 1e10), p, s), "'order'.*integer range"),
  # cl, cores, chunks and progress
  fails(icindex(o, p, s, cl = "localhost"), "'cl' must be NULL or a cluster made by parallel::makeCluster\\(\\); it is a character vector"),
  fails(icindex(o, p, s, cl = 2), "'cl' must be NULL or a cluster"),
  fails(icindex(o, p, s, cl = list()), "'cl' must be NULL or a cluster.*list of length 0"),
  fails(icindex(o, p, s, cl = structure(list(), class = "cluster")), "'cl' must be NULL or a cluster"),
  fails(icindex(o, p, s, cl = fake_cl, cores = 2), "either 'cl' or 'cores'"),
  fails(icindex(o, p, s, cores = 0), "'cores' must be a single whole number of local processes, at least 1; it is 0"),
  fails(icindex(o, p, s, cores = -1), "'cores' must be"),
  fails(icindex(o, p, s, cores = NA), "'cores' must be .*it is NA"),
  fails(icindex(o, p, s, cores = 1.5), "'cores' must be"),
  fails(icindex(o, p, s, cores = Inf), "'cores' must be"),
  fails(icindex(o, p, s, cores = "2"), "'cores' must be .*it is \"2\""),
  fails(icindex(o, p, s, cores = TRUE), "'cores' must be"),
  fails(icindex(o, p, s, cores = c(2, 3)), "'cores' must be .*double vector"),
  fails(icindex(o, p, s, cores = NULL), "'cores' must be .*NULL"),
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

test_that("every hostile argument is answered by its error or by the routine's defined result", {
  for (h in hostile) {
    info <- paste(deparse(h$expr), collapse = " ")
    if (is.null(h$error)) {
      expect_identical(eval(h$expr), h$value, info = info)
    } else {
      err <- expect_error(eval(h$expr), h$error, info = info)
      expect_null(conditionCall(err), info = info)
    }
  }
})
