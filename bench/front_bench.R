# What icindex() costs on top of the routine, from R: the raw .Fortran call against icindex()
# with an integer and with a double ordering table, at K = 10 and N = 1e5 (all 0/1 patterns,
# permutation orders, uniform scores), timed and with the memory they allocate (bench::mark's
# mem_alloc), in one session.
library(VELNO)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "common.R"))
if (!requireNamespace("bench", quietly = TRUE)) stop("the front-end benchmark needs the 'bench' package")

set.seed(10)
k <- 10L
n <- 100000L
m <- 2L^k
patterns <- binary_patterns(k)
score <- matrix(runif(m * k), m, k)
order_int <- matrix(0L, n, m)
for (i in seq_len(n)) order_int[i, ] <- sample.int(m)
order_dbl <- order_int + 0
int_matrix_bytes <- 4 * n * m

raw_fortran <- function(order, patterns, score) {
  .Fortran("icindex", result = integer(nrow(order)), ncol(patterns), nrow(order), order, patterns,
           score, NAOK = TRUE, PACKAGE = "VELNO")$result
}

# How many routine calls one icindex() makes here (a long call may be split into chunks).
calls <- 0L
invisible(suppressMessages(trace("icindex_routine", quote(calls <<- calls + 1L), print = FALSE,
                                 where = asNamespace("VELNO"))))
invisible(icindex(order_int[1:2, ], patterns, score, progress = FALSE))
calls <- 0L
invisible(icindex(order_int, patterns, score, progress = FALSE))
routine_calls <- calls
invisible(suppressMessages(untrace("icindex_routine", where = asNamespace("VELNO"))))

# The fastest of 15 runs of each call, in rounds of all three in a new random order each time,
# so that the load of a shared machine falls on all three alike and the page faults of each
# call's 400 MB copy, which vary with the state of the machine, fall on no call more than the
# others. Each run starts after a gc(), so that none pays for collecting the garbage that the
# run before it left (a routine call leaves its copy of `order`, 400 MB here). The memory each
# call allocates comes from one bench::mark() run apiece.
calls <- list(
  raw = function() raw_fortran(order_int, patterns, score),
  integer = function() icindex(order_int, patterns, score, progress = FALSE),
  double = function() icindex(order_dbl, patterns, score, progress = FALSE)
)
rounds <- 15L
fastest <- fastest_in_rounds(calls, sprintf("K = %d, N = %d", k, n), rounds)
marks <- bench::mark(
  raw = raw_fortran(order_int, patterns, score),
  integer = icindex(order_int, patterns, score, progress = FALSE),
  double = icindex(order_dbl, patterns, score, progress = FALSE),
  iterations = 1, filter_gc = FALSE, check = TRUE
)
mem <- as.numeric(marks$mem_alloc)
gcs <- marks$n_gc

cat(sprintf("R front end, K = %d, N = %d (an integer matrix of the orders: %.1f MB); %d routine call(s) per icindex()\n",
            k, n, int_matrix_bytes / 2^20, routine_calls))
cat("call            fastest of 15  time / raw   mem_alloc    beyond raw, in integer matrices   gc in the bench::mark() run\n")
labels <- c("raw .Fortran", "icindex int", "icindex dbl")
for (i in seq_along(labels)) {
  cat(sprintf("%-12s %12.3f s %11.3fx %9.1f MB %18.2f %19d\n", labels[i], fastest[i],
              fastest[i] / fastest[1], mem[i] / 2^20, (mem[i] - mem[1]) / int_matrix_bytes, gcs[i]))
}
cat(sprintf("a double table is checked by %s\n",
            if (VELNO:::has_integerish()) "rlang::is_integerish()" else "base R (rlang is not installed)"))
cat("targets: icindex int <= 1.05x raw and 0 integer matrices beyond it; icindex dbl <= 1.5x and 1\n")

# Small calls, where what icindex() does besides counting shows: one case at K = 4 and K = 10,
# and 1,000 cases at K = 4, each the median of many calls.
cat("\nsmall calls (median of at least 500 calls each)   raw .Fortran    icindex()    on top\n")
for (size in list(c(4L, 1L), c(10L, 1L), c(4L, 1000L))) {
  k_small <- size[[1]]
  n_small <- size[[2]]
  m_small <- 2L^k_small
  patterns_small <- binary_patterns(k_small)
  score_small <- matrix(runif(m_small * k_small), m_small, k_small)
  order_small <- t(vapply(seq_len(n_small), function(i) sample.int(m_small), integer(m_small)))
  marks <- bench::mark(
    raw = raw_fortran(order_small, patterns_small, score_small),
    icindex = unname(icindex(order_small, patterns_small, score_small, progress = FALSE)),
    min_iterations = 500, check = TRUE
  )
  median_us <- 1e6 * as.numeric(marks$median)
  cat(sprintf("K = %2d, N = %5d %30.1f us %10.1f us %8.1f us\n", k_small, n_small, median_us[1],
              median_us[2], median_us[2] - median_us[1]))
}
