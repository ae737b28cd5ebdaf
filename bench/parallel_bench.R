# icindex() on each engine against one process, on the installed package: local cores (forked
# children), a 4-worker socket cluster made beforehand, and plan(multisession, workers = 4).
# Permutation orders, all 0/1 patterns, uniform scores. Each figure is the fastest of several
# runs, since the machine may be shared; the ratios come from this one session. Every engine's
# result is checked against the one-process result.
library(VELNO)

cpus <- parallel::detectCores()
repeats <- 3L
cat(sprintf("%d CPUs; %s; fastest of %d runs\n", cpus, R.version.string, repeats))

make_tables <- function(k, n) {
  set.seed(k * 1000 + n %% 997)
  m <- 2L^k
  order <- matrix(0L, n, m)
  for (i in seq_len(n)) order[i, ] <- sample.int(m)
  list(order = order, patterns = binary_patterns(k), score = matrix(runif(m * k), m, k))
}

fastest <- function(run) {
  value <- NULL
  seconds <- min(vapply(seq_len(repeats), function(i) {
    gc()
    system.time(value <<- run())[["elapsed"]]
  }, numeric(1)))
  list(seconds = seconds, value = value)
}

# cl = "future" goes through icindex() where the front function accepts it, else straight to
# the engine with the same checked tables.
future_call <- function(t) {
  accepted <- tryCatch({
    icindex(t$order[1, , drop = FALSE], t$patterns, t$score, cl = "future")
    TRUE
  }, error = function(e) FALSE)
  if (accepted) return(function() icindex(t$order, t$patterns, t$score, cl = "future"))
  engine <- get("compute_indexes", envir = asNamespace("VELNO"))
  function() engine(t$order, ncol(t$patterns), t$patterns, t$score, "future", 1L, NULL, FALSE)
}

cluster <- parallel::makeCluster(4)
future::plan(future::multisession, workers = 4)
engines <- c(
  list(`cores = 2` = 2L, `cores = 4` = 4L, `cores = 8` = 8L)[c(2L, 4L, 8L) <= cpus],
  list(`PSOCK cluster, 4 workers` = "psock", `plan(multisession, workers = 4)` = "future")
)
sizes <- list(c(10, 1e5), c(14, 4000), c(12, 2e4), c(10, 2e4))

ratios <- list()
table <- character()
for (size in sizes) {
  k <- size[[1]]
  n <- size[[2]]
  t <- make_tables(k, n)
  label <- sprintf("K = %d, N = %s", k, format(n, big.mark = ",", scientific = FALSE))
  one <- fastest(function() icindex(t$order, t$patterns, t$score))
  row <- sprintf("| %s | %.2f s |", label, one$seconds)
  for (name in names(engines)) {
    e <- engines[[name]]
    run <- if (identical(e, "psock")) {
      function() icindex(t$order, t$patterns, t$score, cl = cluster)
    } else if (identical(e, "future")) {
      future_call(t)
    } else {
      function() icindex(t$order, t$patterns, t$score, cores = e)
    }
    got <- fastest(run)
    if (!identical(unname(got$value), unname(one$value))) {
      stop(sprintf("%s at %s differs from one process", name, label))
    }
    ratios[[label]][[name]] <- one$seconds / got$seconds
    row <- paste(row, sprintf("%.2f s (%.1fx) |", got$seconds, one$seconds / got$seconds))
  }
  table <- c(table, row)
  cat(row, "\n")
}
parallel::stopCluster(cluster)
future::plan(future::sequential)

cat("\n| K, N | 1 process |", paste(names(engines), collapse = " | "), "|\n")
cat("|---|---|", strrep("---|", length(engines)), "\n", sep = "")
cat(table, sep = "\n")

# One process in chunks of about a second, against one routine call. Calls of this size are
# computed in one call unless `chunks` is given: a chunk copies its rows.
t <- make_tables(10, 1e5)
one <- fastest(function() icindex(t$order, t$patterns, t$score))
chunked <- fastest(function() icindex(t$order, t$patterns, t$score, chunks = ceiling(one$seconds)))
stopifnot(identical(chunked$value, one$value))
overhead <- chunked$seconds / one$seconds - 1
cat(sprintf("\nOne process, K = 10, N = 100,000: one call %.2f s, %d chunks %.2f s (%+.1f%%)\n",
            one$seconds, as.integer(ceiling(one$seconds)), chunked$seconds, 100 * overhead))

# Targets, scaled down where the machine has fewer CPUs than the workers asked for.
check <- function(what, got, target) {
  cat(sprintf("%-58s %5.2fx  target >= %.2fx  %s\n", what, got, target,
              if (got >= target) "met" else "NOT MET"))
}
cat("\n")
scale <- function(workers) min(1, cpus / workers)
if (8 <= cpus) {
  check("cores = 8, K = 10, N = 100,000", ratios[["K = 10, N = 100,000"]][["cores = 8"]], 6)
  check("cores = 8, K = 14, N = 4,000", ratios[["K = 14, N = 4,000"]][["cores = 8"]], 6)
} else {
  cat(sprintf("cores = 8 not measured: %d CPUs\n", cpus))
}
check("PSOCK 4 workers, K = 14, N = 4,000",
      ratios[["K = 14, N = 4,000"]][["PSOCK cluster, 4 workers"]], 3 * scale(4))
check("PSOCK 4 workers, K = 10, N = 100,000",
      ratios[["K = 10, N = 100,000"]][["PSOCK cluster, 4 workers"]], 2.5 * scale(4))
for (label in c("K = 14, N = 4,000", "K = 10, N = 100,000")) {
  check(paste0("multisession 4 against PSOCK 4 (x 0.85), ", label),
        ratios[[label]][["plan(multisession, workers = 4)"]],
        0.85 * ratios[[label]][["PSOCK cluster, 4 workers"]])
}
cat(sprintf("%-58s %+5.1f%%  target <= +2%%  %s\n", "one process in chunks, K = 10, N = 100,000",
            100 * overhead, if (overhead <= 0.02) "met" else "NOT MET"))
