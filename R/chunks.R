# How the cases of one call are spread: one routine call, chunks in this process, or chunks on
# the workers of a cluster or of local cores.

# The indexes of the cases (rows) of `order`, whose tables have been checked, in their order.
compute_indexes <- function(order, k, patterns, score, cl, cores, chunks, progress) {
  n <- nrow(order)
  m <- ncol(order)
  workers <- if (!is.null(cl)) length(cl) else min(as.integer(cores), max(n, 1L))
  if (is.null(chunks)) chunks <- if (workers > 1L) 4L * workers else 1L
  chunks <- chunk_count(n, m, chunks)

  if (is.null(cl) && workers > 1L && chunks > 1L) {
    cl <- local_cluster(workers)
    on.exit(parallel::stopCluster(cl), add = TRUE)
  }
  if (n == 0L || (chunks == 1L && is.null(cl))) {
    icindex_routine(order, k, patterns, score)
  } else {
    run_chunks(order, k, patterns, score, cl, chunks, progress)
  }
}

# The workers for one call on local cores: forked on Unix (quick to start, and they already have
# the package loaded), socket workers on Windows, which cannot fork.
local_cluster <- function(workers) {
  type <- if (.Platform$OS.type == "windows") "PSOCK" else "FORK"
  parallel::makeCluster(workers, type = type)
}

# Splits the cases into `chunks` runs of consecutive rows, computes each with one routine call
# (on the workers of `cl`, one round of chunks per worker at a time, or here when `cl` is NULL),
# and returns the indexes in the order of the cases. The progress bar moves between rounds.
run_chunks <- function(order, k, patterns, score, cl, chunks, progress) {
  rows <- chunk_rows(nrow(order), chunks)
  per_round <- if (is.null(cl)) 1L else length(cl)

  bar <- NULL
  if (progress && chunks > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = chunks, style = 3, file = stderr())
    on.exit(close(bar), add = TRUE)
  }
  lib <- library_paths()
  results <- vector("list", chunks)
  for (first in seq(1L, chunks, by = per_round)) {
    round <- first:min(first + per_round - 1L, chunks)
    pieces <- lapply(rows[round], function(r) order[r, , drop = FALSE])
    results[round] <- if (is.null(cl)) {
      lapply(pieces, icindex_routine, k = k, patterns = patterns, score = score)
    } else {
      on_workers(cl, pieces, k, patterns, score, lib)
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, max(round))
  }
  unlist(results, use.names = FALSE)
}

# The number of chunks for n cases of m positions: as asked, but no more than the cases, and
# enough that each chunk's ordering table has at most 2^31 - 1 entries, the most that compiled
# code can be handed.
chunk_count <- function(n, m, asked) {
  rows_fitting <- max(floor(.Machine$integer.max / m), 1)
  as.integer(min(max(asked, ceiling(n / rows_fitting)), max(n, 1)))
}

# Rows 1..n split into `chunks` runs of consecutive rows, whose sizes differ by at most one.
chunk_rows <- function(n, chunks) {
  bounds <- floor(seq(0, n, length.out = chunks + 1L))
  lapply(seq_len(chunks), function(i) seq.int(bounds[i] + 1, length.out = bounds[i + 1L] - bounds[i]))
}

# The library holding this copy of the package first, then the caller's other library paths, so
# that a worker on another machine or with another environment finds the same package.
library_paths <- function() {
  unique(c(dirname(getNamespaceInfo("VELNO", "path")), .libPaths()))
}

on_workers <- function(cl, pieces, k, patterns, score, lib) {
  tryCatch(
    parallel::clusterApply(cl, pieces, chunk_on_worker, k = k, patterns = patterns, score = score,
                           lib = lib),
    error = function(e) {
      stop("the workers of 'cl' could not compute the indexes: ", conditionMessage(e),
           call. = FALSE)
    }
  )
}

# Runs on a worker. Its environment is the base namespace, so sending it does not ask the worker
# to load this package before the library paths are set.
chunk_on_worker <- function(order, k, patterns, score, lib) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  ns <- loadNamespace("VELNO")
  ns$icindex_routine(order, k, patterns, score)
}
environment(chunk_on_worker) <- baseenv()
