# What the R benchmarks share: the fastest runs of several calls timed in rounds (all three),
# and for bench/parallel_bench.R and bench/fork_child.R the tables of one size and the time that
# forking takes by itself.

# Permutation orders of n cases at K = k, and the patterns and scores: all 0/1 patterns and
# uniform scores, or for kind "tied" scores rounded to 2 decimals and pattern values 0..2 (the
# orders and the scores before rounding are the same as for "distinct").
make_tables <- function(k, n, kind = "distinct") {
  set.seed(k * 1000 + n %% 997)
  m <- 2L^k
  order <- matrix(0L, n, m, dimnames = list(paste0("case", seq_len(n)), NULL))
  for (i in seq_len(n)) order[i, ] <- sample.int(m)
  tables <- list(order = order, patterns = binary_patterns(k), score = matrix(runif(m * k), m, k))
  if (kind == "tied") {
    tables$score <- round(tables$score, 2)
    tables$patterns[] <- sample.int(3L, m * k, replace = TRUE) - 1L
  }
  tables
}

# The fastest of `repeats` runs of each of `runs`, in rounds of every run, each round in a new
# random order, so that a change in the machine's load falls on all alike and no run always
# follows the same one; every run must give the result of the first of `runs` (one process, or
# the raw routine call), computed once beforehand.
fastest_in_rounds <- function(runs, label, repeats) {
  reference <- runs[[1L]]()
  seconds <- setNames(rep(Inf, length(runs)), names(runs))
  for (round in seq_len(repeats)) {
    for (name in sample(names(runs))) {
      gc()
      elapsed <- system.time(value <- runs[[name]]())[["elapsed"]]
      if (!identical(value, reference)) {
        stop(sprintf("%s at %s differs from %s", name, label, names(runs)[1L]))
      }
      seconds[[name]] <- min(seconds[[name]], elapsed)
    }
  }
  seconds
}

# What forking p children of this session costs by itself, with its tables in memory, fastest of
# `repeats`: each fork copies the session's page tables, one child after another.
fork_seconds_of <- function(p, repeats) {
  forks <- Inf
  for (round in seq_len(repeats)) {
    forks <- min(forks, system.time(parallel::mccollect(lapply(seq_len(p), function(i) {
      parallel::mcparallel(NULL)
    })))[["elapsed"]])
  }
  forks
}
