# icindex() on each engine against one process, on the installed package: local cores (forked
# children), a 4-worker socket cluster made beforehand, and plan(multisession, workers = 4).
# Permutation orders, all 0/1 patterns, uniform scores, and one size again with rounded scores
# and pattern values 0..2. Each figure is the fastest of several
# runs, since the machine may be shared; the ratios come from this one session. Every engine's
# result is checked against the one-process result, names included. Beside the targets: what
# forked children reach that only count parts cut beforehand, and what this machine allows any
# engine (running workers that count, all at once, parts they already hold).
library(VELNO)

cpus <- parallel::detectCores()
repeats <- 5L
load <- if (file.exists("/proc/loadavg")) scan("/proc/loadavg", what = "", n = 1L, quiet = TRUE)
cat(sprintf("%d CPUs%s; %s; fastest of %d runs\n", cpus,
            if (is.null(load)) "" else paste(", load average", load, "at the start"),
            R.version.string, repeats))

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "common.R"))

cluster <- parallel::makeCluster(4)
future::plan(future::multisession, workers = 4)
engines <- c(
  list(`cores = 2` = 2L, `cores = 4` = 4L, `cores = 8` = 8L)[c(2L, 4L, 8L) <= cpus],
  list(`PSOCK cluster, 4 workers` = "psock", `plan(multisession, workers = 4)` = "future")
)
# The sizes, one of them again with scores rounded to 2 decimals and pattern values 0..2, and a
# larger K, whose tables (13 MB at K = 16) each worker must get before it counts.
sizes <- list(list(10, 1e5), list(14, 4000), list(12, 2e4), list(10, 2e4), list(10, 1e5, "tied"),
              list(16, 600))
size_label <- function(k, n, kind = "distinct") {
  sprintf("K = %d, N = %s%s", k, format(n, big.mark = ",", scientific = FALSE),
          if (kind == "tied") ", rounded scores, values 0..2" else "")
}

# A row of a table: the first run's time, then each other's time and its speed-up over it.
table_row <- function(label, seconds) {
  others <- sprintf("%.2f s (%.1fx) |", seconds[-1L], seconds[[1L]] / seconds[-1L])
  paste(sprintf("| %s | %.2f s |", label, seconds[[1L]]), paste(others, collapse = " "))
}

ratios <- list()
ceilings <- list()
fork_seconds <- list()
machine <- list()

# What this machine allows any engine: p socket workers, made beforehand, that already hold
# their part of the cases in pieces of at most the engines' piece size (as forked children cut
# theirs), each counting its pieces, all at once; fastest of `repeats`. No fork, no cut and no
# transfer is timed, only the counting and the routine's copy of each piece, so that its
# speed-up over one process bounds every engine's on this machine.
counting_seconds <- function(parts, k, patterns, score, repeats) {
  cl <- parallel::makePSOCKcluster(length(parts))
  on.exit(parallel::stopCluster(cl))
  velno <- asNamespace("VELNO")
  piece_bytes <- get("chunking", envir = velno)$piece_bytes
  pieces <- lapply(parts, function(part) {
    bounds <- velno$chunk_bounds(nrow(part), ceiling(4 * length(part) / piece_bytes))
    lapply(seq_len(length(bounds) - 1L), function(i) {
      part[(bounds[i] + 1L):bounds[i + 1L], , drop = FALSE]
    })
  })
  parallel::clusterCall(cl, load_velno, .libPaths())
  parallel::clusterApply(cl, pieces, hold_pieces, k = k, patterns = patterns, score = score)
  rm(pieces)
  best <- Inf
  for (round in seq_len(repeats)) {
    parallel::clusterEvalQ(cl, gc())
    best <- min(best, system.time(parallel::clusterCall(cl, count_pieces))[["elapsed"]])
  }
  best
}
# The workers' side of counting_seconds(). Defined here, at the top level, so that sending them
# sends no tables along with them.
load_velno <- function(lib) {
  .libPaths(lib)
  library(VELNO)
  NULL
}
hold_pieces <- function(mine, k, patterns, score) {
  assign("job", list(pieces = mine, k = k, patterns = patterns, score = score), globalenv())
  NULL
}
count_pieces <- function() {
  velno <- asNamespace("VELNO")
  for (i in seq_along(job$pieces)) {
    if (i > 1L) velno$free_chunk()
    velno$icindex_routine(job$pieces[[i]], job$k, job$patterns, job$score)
  }
  NULL
}

table <- character()
for (size in sizes) {
  k <- size[[1]]
  n <- size[[2]]
  kind <- if (length(size) > 2L) size[[3]] else "distinct"
  t <- make_tables(k, n, kind)
  label <- size_label(k, n, kind)
  runs <- list(`1 process` = function() icindex(t$order, t$patterns, t$score))
  for (name in names(engines)) {
    runs[[name]] <- local({
      e <- engines[[name]]
      if (identical(e, "psock")) {
        function() icindex(t$order, t$patterns, t$score, cl = cluster)
      } else if (identical(e, "future")) {
        function() icindex(t$order, t$patterns, t$score, cl = "future")
      } else {
        function() icindex(t$order, t$patterns, t$score, cores = e)
      }
    })
  }
  # From K = 15, the indexes of random orderings pass the integer range (at K = 16 every one
  # does), and each call warns so; the engines are timed all the same, and give the same NAs.
  seconds <- withCallingHandlers(fastest_in_rounds(runs, label, repeats), warning = function(w) {
    if (grepl("^NAs produced by integer overflow", conditionMessage(w))) invokeRestart("muffleWarning")
  })
  row <- table_row(label, seconds)
  for (name in names(engines)) ratios[[label]][[name]] <- seconds[["1 process"]] / seconds[[name]]
  table <- c(table, row)
  cat(row, "\n")
  # What forked children allow: p of them, each counting a part of the cases cut beforehand,
  # with nothing else to do; their speed-up over one process bounds the forked engine's. It is
  # below p where forking this session (its page tables) takes a share of the call.
  bounded <- label %in% c("K = 10, N = 100,000", "K = 14, N = 4,000")
  if (.Platform$OS.type != "windows" && bounded) {
    routine <- get("icindex_routine", envir = asNamespace("VELNO"))
    for (p in c(4L, 8L)[c(4L, 8L) <= cpus]) {
      bounds <- floor(seq(0, n, length.out = p + 1L))
      parts <- lapply(seq_len(p), function(i) {
        t$order[(bounds[i] + 1):bounds[i + 1L], , drop = FALSE]
      })
      best <- Inf
      for (round in seq_len(repeats)) {
        gc()
        elapsed <- system.time(parallel::mclapply(parts, routine, k = k, patterns = t$patterns,
                                                  score = t$score, mc.cores = p))[["elapsed"]]
        best <- min(best, elapsed)
      }
      ceilings[[label]][[as.character(p)]] <- seconds[["1 process"]] / best
      fork_seconds[[label]][[as.character(p)]] <- fork_seconds_of(p, repeats)
      machine[[label]][[as.character(p)]] <- seconds[["1 process"]] /
        counting_seconds(parts, k, t$patterns, t$score, repeats)
      rm(parts)
    }
  }
}
parallel::stopCluster(cluster)
future::plan(future::sequential)

cat("\n| K, N | 1 process |", paste(names(engines), collapse = " | "), "|\n")
cat("|---|---|", strrep("---|", length(engines)), "\n", sep = "")
cat(table, sep = "\n")

# A multicore plan: its futures would be forked children, so icindex() forks its free workers
# itself, as `cores` does. Timed in rounds of its own, since setting the plan stops the
# multisession workers above, beside one process and `cores = 4` again.
if (.Platform$OS.type != "windows" && future::supportsMulticore() && 4 <= cpus) {
  cat("\n| K, N | 1 process | `cores = 4` | plan(multicore, workers = 4) |\n|---|---|---|---|\n")
  future::plan(future::multicore, workers = 4)
  for (size in sizes[1:2]) {
    t <- make_tables(size[[1]], size[[2]])
    label <- size_label(size[[1]], size[[2]])
    runs <- list(`1 process` = function() icindex(t$order, t$patterns, t$score),
                 `cores = 4` = function() icindex(t$order, t$patterns, t$score, cores = 4),
                 multicore = function() icindex(t$order, t$patterns, t$score, cl = "future"))
    cat(table_row(label, fastest_in_rounds(runs, label, repeats)), "\n")
  }
  future::plan(future::sequential)
  rm(t)
}

# One process. Up to about 5 seconds of estimated work (K = 10, N = 100,000 is 1.2) a call is one
# routine call, with no copy of `order`; above it, where progress is reported, chunks of about a
# second and at most 24 MB of `order`, each of which copies its rows. What those chunks cost at
# K = 10, N = 100,000: the call in as many chunks as a long call of that size gets (18, by their
# bytes; progressr, if installed, shows nothing in a session that is not interactive) against
# one routine call, the two runs interleaved.
t <- make_tables(10, 1e5)
chunking <- get("chunking", envir = asNamespace("VELNO"))
count <- as.integer(ceiling(4 * nrow(t$order) * ncol(t$order) / chunking$piece_bytes))
single <- chunked <- Inf
for (round in seq_len(repeats)) {
  gc()
  single <- min(single, system.time(one <- icindex(t$order, t$patterns, t$score,
                                                   progress = FALSE))[["elapsed"]])
  gc()
  chunked <- min(chunked, system.time(in_chunks <- icindex(t$order, t$patterns, t$score,
                                                           chunks = count,
                                                           progress = TRUE))[["elapsed"]])
  stopifnot(identical(in_chunks, one))
}
rm(t)
overhead <- chunked / single - 1
cat(sprintf("\nOne process, K = 10, N = 100,000: one call %.2f s, %d chunks %.2f s (%+.1f%%)\n",
            single, count, chunked, 100 * overhead))

# What p children counting pre-cut parts reach, against one process: the bound of forked
# children in this session, forks included.
cat("\nThe bound of forked children: p children counting parts cut beforehand, against one process\n")
for (label in names(ceilings)) {
  for (p in names(ceilings[[label]])) {
    cat(sprintf("  %s, %s children: %.2fx (forking %s children alone: %.2f s)\n", label, p,
                ceilings[[label]][[p]], p, fork_seconds[[label]][[p]]))
  }
}
cat("\nThe bound of this machine: p running workers counting, all at once, parts they already hold\n")
for (label in names(machine)) {
  for (p in names(machine[[label]])) {
    cat(sprintf("  %s, %s workers: %.2fx\n", label, p, machine[[label]][[p]]))
  }
}

# Forking copies the session's page tables: an entry for each 4 KB page of its memory, unless
# that memory lies in transparent huge pages of 2 MB. glibc's malloc asks for those when told so
# before R starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, glibc 2.35 or later) and the system
# gives them on request ("madvise" or "always" in the file below). `cores = 8` in a fresh R
# started each way, one after the other, with the tables of the two main sizes.
thp <- "/sys/kernel/mm/transparent_hugepage/enabled"
if (Sys.info()[["sysname"]] == "Linux" && 8 <= cpus && file.exists(thp)) {
  cat(sprintf("\ncores = 8 in a fresh R, as R starts as usual and with glibc's huge pages (%s: %s)\n",
              thp, readLines(thp, warn = FALSE)[1L]))
  cat("| K, N | R started | 1 process | `cores = 8` | forking 8 children alone |\n|---|---|---|---|---|\n")
  starts <- c(`as usual` = "GLIBC_TUNABLES=", `GLIBC_TUNABLES=glibc.malloc.hugetlb=1` =
                "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
  for (size in sizes[1:2]) {
    for (start in names(starts)) {
      line <- system2(file.path(R.home("bin"), "Rscript"),
                      c(file.path(here, "fork_child.R"), size[[1]], size[[2]], repeats,
                        shQuote(start)),
                      stdout = TRUE, env = starts[[start]])
      cat(line, sep = "\n")
    }
  }
}

# Targets, scaled down where the machine has fewer CPUs than the workers asked for, and the
# share of the forked children's bound that each engine reaches.
check <- function(what, got, target, bound = NA, machine_bound = NA) {
  share <- ""
  if (!is.na(bound)) {
    share <- sprintf("  (%.0f%% of the forked children's %.2fx", 100 * got / bound, bound)
    if (!is.na(machine_bound)) {
      share <- paste0(share, sprintf("; the machine's bound %.2fx, %s the target", machine_bound,
                                     if (machine_bound >= target) "above" else "below"))
    }
    share <- paste0(share, ")")
  }
  cat(sprintf("%-58s %5.2fx  target >= %.2fx  %-8s%s\n", what, got, target,
              if (got >= target) "met" else "NOT MET", share))
}
bound <- function(label, p, of = ceilings) {
  b <- of[[label]][[as.character(p)]]
  if (is.null(b)) NA else b
}
cat("\n")
scale <- function(workers) min(1, cpus / workers)
if (8 <= cpus) {
  for (label in c("K = 10, N = 100,000", "K = 14, N = 4,000")) {
    check(paste("cores = 8,", label), ratios[[label]][["cores = 8"]], 6, bound(label, 8),
          bound(label, 8, machine))
  }
} else {
  cat(sprintf("cores = 8 not measured: %d CPUs\n", cpus))
}
check("PSOCK 4 workers, K = 14, N = 4,000",
      ratios[["K = 14, N = 4,000"]][["PSOCK cluster, 4 workers"]], 3 * scale(4),
      bound("K = 14, N = 4,000", 4), bound("K = 14, N = 4,000", 4, machine))
check("PSOCK 4 workers, K = 10, N = 100,000",
      ratios[["K = 10, N = 100,000"]][["PSOCK cluster, 4 workers"]], 2.5 * scale(4),
      bound("K = 10, N = 100,000", 4), bound("K = 10, N = 100,000", 4, machine))
for (label in c("K = 14, N = 4,000", "K = 10, N = 100,000")) {
  check(paste0("multisession 4 against PSOCK 4 (x 0.85), ", label),
        ratios[[label]][["plan(multisession, workers = 4)"]],
        0.85 * ratios[[label]][["PSOCK cluster, 4 workers"]])
}
cat(sprintf("%-58s %+5.1f%%\n", "one process in chunks, K = 10, N = 100,000 (target <= 2%)", 100 * overhead))
