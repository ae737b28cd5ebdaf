# Time per case of the installed package from R, through .Fortran and through icindex(): first on
# the benchmark's main data set (K = 10, N = 1000, all 0/1 patterns, permutation orders, uniform
# scores), then through icindex() on the scores users have, made with R's own functions: runif()
# (which takes one of 2^32 values, so its columns tie from K = 16 on), runif() rounded to 2
# decimals, whole numbers 1..5, and all tied; at K = 10 (N = 1000), K = 14 (N = 64) and for one
# case at K = 14, each against distinct scores in the same round. Random orderings pass the
# integer range from K = 15 on, and a call whose cases all come out NA then checks whether memory
# ran short: last, calls of such cases at K = 16 and 20 through icindex() against .Fortran, which
# shows what that check costs. Each figure is the fastest of several runs, the kinds of one size
# timed in turns, since the machine is shared.
library(VELNO)
set.seed(10)
k <- 10L
n <- 1000L
m <- 2L^k
patterns <- binary_patterns(k)
score <- matrix(runif(m * k), m, k)
order <- t(replicate(n, sample.int(m)))
storage.mode(patterns) <- "integer"
storage.mode(order) <- "integer"

# The routine called bare, without icindex()'s checks.
bare_call <- function(order, patterns, score) {
  .Fortran("icindex", result = integer(nrow(order)), ncol(patterns), nrow(order), order, patterns,
           score, NAOK = TRUE, PACKAGE = "VELNO")
}

t_fortran <- min(vapply(1:7, function(i) system.time(bare_call(order, patterns, score))[["elapsed"]],
                        numeric(1)))
t_wrapper <- min(vapply(1:7, function(i) system.time(icindex(order, patterns, score))[["elapsed"]],
                        numeric(1)))
cat(sprintf("R, K = %d, N = %d: .Fortran %.1f us per case; icindex() with its checks %.1f us per case\n",
            k, n, 1e6 * t_fortran / n, 1e6 * t_wrapper / n))

# Scores of each kind for a table of m rows and k columns. "distinct" adds a second runif() draw
# below the first one's last bit, so that no two scores tie.
score_kinds <- list(
  distinct = function(m, k) matrix(runif(m * k) + runif(m * k) * 2^-33, m, k),
  `runif()` = function(m, k) matrix(runif(m * k), m, k),
  `round(runif(), 2)` = function(m, k) matrix(round(runif(m * k), 2), m, k),
  `whole 1..5` = function(m, k) matrix(sample.int(5L, m * k, replace = TRUE) + 0, m, k),
  `all tied` = function(m, k) matrix(0.5, m, k)
)
sizes <- list(c(k = 10, n = 1000, runs = 7), c(k = 14, n = 64, runs = 5), c(k = 14, n = 1, runs = 7))
cat("\nicindex() per case on R's own scores, fastest of the runs, kinds timed in turns:\n")
cat("| K, N |", paste(names(score_kinds), collapse = " | "), "|\n")
cat("|---|", strrep("---|", length(score_kinds)), "\n", sep = "")
for (size in sizes) {
  k <- size[["k"]]
  n <- size[["n"]]
  m <- 2L^k
  patterns <- binary_patterns(k)
  order <- t(vapply(seq_len(n), function(i) sample.int(m), integer(m)))
  scores <- lapply(score_kinds, function(make) make(m, k))
  best <- setNames(rep(Inf, length(scores)), names(scores))
  for (run in seq_len(size[["runs"]])) {
    for (kind in names(scores)) {
      best[[kind]] <- min(best[[kind]], system.time(
        icindex(order, patterns, scores[[kind]], progress = FALSE))[["elapsed"]])
    }
  }
  per_case <- 1e6 * best / n
  cells <- sprintf("%s us (%.2fx)", format(signif(per_case, 3), big.mark = ",", trim = TRUE),
                   per_case / per_case[["distinct"]])
  cat(sprintf("| K = %d, N = %d |", k, n), paste(cells, collapse = " | "), "|\n")
  rm(scores, order, patterns)
  invisible(gc())
}

# Random orderings at K = 16 and 20, whose indexes all pass the integer range: icindex() warns,
# after a second, small routine call that tells overflow from a lack of memory.
cat("\nCalls whose every index passes the integer range (random orderings), fastest of 5 runs in turns:\n")
cat("| K, N | .Fortran | icindex() | icindex() / .Fortran |\n|---|---|---|---|\n")
for (size in list(c(k = 16, n = 64), c(k = 20, n = 1))) {
  k <- size[["k"]]
  n <- size[["n"]]
  m <- 2L^k
  patterns <- binary_patterns(k)
  score <- matrix(runif(m * k), m, k)
  order <- t(vapply(seq_len(n), function(i) sample.int(m), integer(m)))
  best <- c(fortran = Inf, icindex = Inf)
  for (run in 1:5) {
    best[["fortran"]] <- min(best[["fortran"]],
                             system.time(bare_call(order, patterns, score))[["elapsed"]])
    best[["icindex"]] <- min(best[["icindex"]], system.time(
      suppressWarnings(icindex(order, patterns, score, progress = FALSE)))[["elapsed"]])
  }
  cat(sprintf("| K = %d, N = %d | %.3f s | %.3f s | %.2fx |\n", k, n, best[["fortran"]],
              best[["icindex"]], best[["icindex"]] / best[["fortran"]]))
  rm(order, patterns, score)
  invisible(gc())
}
