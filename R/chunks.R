# How the cases of one call are spread: one routine call, chunks in this process, forked
# children on Unix, the workers of a cluster, or the futures of the caller's own plan.

# What decides the number of chunks. Counting time per case grows as M * K * log2(M);
# `seconds_per_unit` is that time per unit for 0/1 patterns and distinct scores at K = 10 to 14,
# measured on one core of an x86-64 machine, and is only used to size chunks.
chunking <- list(
  seconds_per_unit = 0.35e-9,
  # One process cuts a call into chunks only above this much work, and only when it reports
  # progress: a chunk copies its rows of the ordering table, which costs a tenth to a third of
  # the counting at K = 10, worth paying where someone watches the progress and may interrupt.
  one_process_seconds = 5,
  # One process and forked workers cut pieces of no more than this many bytes of the ordering
  # table, small enough that the memory of one piece is reused for the next rather than mapped
  # afresh, which costs about as much as the counting on some systems.
  piece_bytes = 8e6,
  # Work per chunk on long calls, so that progress moves and an interrupt is seen within about
  # a second; and per future where the plan does not say how many workers it has (a scheduler,
  # whose jobs take seconds to start).
  chunk_seconds = 1,
  job_seconds = 10,
  # Chunks per worker at least, so that a slow worker does not hold the rest.
  per_worker = c(fork = 4, cluster = 4, future = 2),
  # The least work per chunk for what a chunk costs each engine (a routine call and a file in a
  # forked worker, a message to a socket worker, a future), and for the forks themselves.
  smallest_seconds = c(fork = 0.01, cluster = 0.01, future = 0.2),
  fork_seconds = 0.05,
  # The most bytes of the ordering table in one message to a worker; smaller messages let the
  # first workers start sooner.
  message_bytes = 2e6,
  # Chunks on their way to each socket worker at a time: the next one waits in the worker's
  # socket while it counts, so that it need not wait for this process to cut and send it.
  depth = 2
)

# The indexes of the cases (rows) of `order`, whose tables have been checked, in their order.
compute_indexes <- function(order, k, patterns, score, cl, cores, chunks, progress) {
  n <- nrow(order)
  if (n == 0L) return(integer(0))
  m <- ncol(order)

  if (identical(cl, "future")) {
    need_package("future", "cl = \"future\"")
    workers <- future::nbrOfWorkers()
    bounds <- chunk_bounds(n, chunk_plan(n, m, k, workers, chunks, "future"))
    return(on_futures(order, k, patterns, score, bounds, progress))
  }
  if (!is.null(cl)) {
    bounds <- chunk_bounds(n, chunk_plan(n, m, k, length(cl), chunks, "cluster"))
    return(on_cluster(order, k, patterns, score, cl, bounds, progress))
  }

  workers <- min(local_cores(cores), n)
  engine <- if (workers == 1L) "one" else if (.Platform$OS.type == "windows") "cluster" else "fork"
  count <- chunk_plan(n, m, k, workers, chunks, engine, progress)
  if (count == 1L) return(icindex_routine(order, k, patterns, score))
  bounds <- chunk_bounds(n, count)
  switch(engine,
    one = in_process(order, k, patterns, score, bounds, progress),
    fork = on_forks(order, k, patterns, score, min(workers, count), bounds, progress),
    cluster = {
      cl <- parallel::makePSOCKcluster(min(workers, count))
      on.exit(stop_cluster(cl), add = TRUE)
      on_cluster(order, k, patterns, score, cl, bounds, progress, own = TRUE)
    }
  )
}

# The number of local processes: `cores`, or when NULL the option "VELNO.cores", then
# "mc.cores", then 1; no more than the CPUs of this machine (more only compete for them) and, on
# Windows, where local workers are socket workers, than R's free connections.
local_cores <- function(cores) {
  what <- "'cores'"
  if (is.null(cores)) {
    option <- if (!is.null(getOption("VELNO.cores"))) "VELNO.cores" else "mc.cores"
    cores <- getOption(option, 1L)
    what <- sprintf("option '%s'", option)
    if (!is_count(cores, 1)) {
      stop(what, " must be a single whole number of local processes, at least 1; ",
           describe_value(cores), call. = FALSE)
    }
  }
  cores <- as.integer(cores)
  cap <- function(most, of) {
    if (cores > most) {
      warning(sprintf("%s asks for %d processes, more than the %d %s: %d are used",
                      what, cores, most, of, most), call. = FALSE)
      cores <<- most
    }
  }
  cpus <- parallel::detectCores()
  if (!is.na(cpus)) cap(max(cpus, 1L), "CPUs of this machine")
  if (.Platform$OS.type == "windows" && cores > 1L) {
    # R has 128 connections, three of them the console's; leave a few for the caller.
    cap(max(128L - nrow(showConnections(all = TRUE)) - 5L, 1L), "connections that R has free")
  }
  cores
}

# The number of chunks: as asked, or else by the estimated work of the call (`n` cases of `m`
# positions and `k` attributes) for `workers` workers of `engine`, and in one process whether it
# reports `progress`; never more than the cases, and always enough that compiled code can be
# handed each chunk's ordering table.
chunk_plan <- function(n, m, k, workers, asked, engine, progress = FALSE) {
  if (!is.null(asked)) return(chunk_count(n, m, asked))
  seconds <- n * m * k * max(k, 1) * chunking$seconds_per_unit
  if (engine == "one") {
    long <- progress && seconds > chunking$one_process_seconds
    wanted <- if (long) {
      max(ceiling(seconds / chunking$chunk_seconds), ceiling(4 * n * m / chunking$piece_bytes))
    } else {
      1
    }
  } else {
    wanted <- if (is.finite(workers)) {
      max(chunking$per_worker[[engine]] * workers, ceiling(seconds / chunking$chunk_seconds))
    } else {
      ceiling(seconds / chunking$job_seconds)
    }
    most_bytes <- switch(engine, cluster = chunking$message_bytes, fork = chunking$piece_bytes, Inf)
    wanted <- max(wanted, ceiling(4 * n * m / most_bytes))
    wanted <- min(wanted, max(floor(seconds / chunking$smallest_seconds[[engine]]), 1))
    if (engine == "fork" && seconds < chunking$fork_seconds) wanted <- 1
  }
  chunk_count(n, m, wanted)
}

# The number of chunks for n cases of m positions: as asked, but no more than the cases, and
# enough that each chunk's ordering table has at most 2^31 - 1 entries, the most that compiled
# code can be handed.
chunk_count <- function(n, m, asked) {
  rows_fitting <- max(floor(.Machine$integer.max / m), 1)
  as.integer(min(max(asked, ceiling(n / rows_fitting)), max(n, 1)))
}

# Chunk i holds rows bounds[i] + 1 to bounds[i + 1]: consecutive runs whose sizes differ by at
# most one.
chunk_bounds <- function(n, chunks) {
  as.integer(floor(seq(0, n, length.out = chunks + 1L)))
}

chunk_cases <- function(bounds, i) {
  sprintf("cases %d to %d", bounds[i] + 1L, bounds[i + 1L])
}

in_process <- function(order, k, patterns, score, bounds, progress) {
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  results <- vector("list", chunks)
  for (i in seq_len(chunks)) {
    rows <- seq.int(bounds[i] + 1L, bounds[i + 1L])
    results[[i]] <- icindex_routine(order[rows, , drop = FALSE], k, patterns, score)
    step()
  }
  unlist(results, use.names = FALSE)
}

# Moves progress by one chunk each time the returned function is called, until `envir` (the
# caller) exits. With the progressr package installed the progress is signalled through it and
# the user's handlers decide whether and how it shows; else a text bar goes to standard error.
progress_steps <- function(progress, chunks, envir = parent.frame()) {
  if (!progress || chunks < 2L) return(function() invisible())
  if (requireNamespace("progressr", quietly = TRUE)) {
    p <- progressr::progressor(steps = chunks, envir = envir)
    return(function() p())
  }
  bar <- utils::txtProgressBar(min = 0, max = chunks, style = 3, file = stderr())
  do.call(on.exit, list(call("close", bar), add = TRUE), envir = envir)
  done <- 0L
  function() {
    done <<- done + 1L
    utils::setTxtProgressBar(bar, done)
  }
}

# Forked children read the caller's tables from the memory they share with it: one child per
# worker, each taking the next chunk nobody has taken, cutting its rows itself and sending back
# only their indexes at the end. A chunk is taken by creating its directory in a queue
# directory, which succeeds for one process only; a file beside it says when it is done, which
# moves the progress here. One fork per worker, since a fork copies this process's page tables;
# forking uses pipes, not R's connections.
on_forks <- function(order, k, patterns, score, workers, bounds, progress) {
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  queue <- tempfile("velno-chunks-")
  dir.create(queue)
  running <- list()  # jobs by process id
  on.exit({
    stop_children(running)
    unlink(queue, recursive = TRUE)
  }, add = TRUE)
  for (w in seq_len(workers)) {
    job <- parallel::mcparallel(fork_worker(order, k, patterns, score, bounds, queue),
                                mc.set.seed = FALSE)
    running[[as.character(job$pid)]] <- job
  }

  results <- vector("list", chunks)
  reported <- 0L
  while (length(running) > 0L) {
    # A child that stops without a result shows as a NULL entry.
    done <- suppressWarnings(parallel::mccollect(running, wait = FALSE, timeout = 0.25))
    for (pid in names(done)) {
      running[[pid]] <- NULL
      r <- done[[pid]]
      if (inherits(r, "try-error")) {
        stop(sprintf("the forked worker%s (process %s) failed: %s", taken_by(queue, pid, bounds),
                     pid, conditionMessage(attr(r, "condition"))), call. = FALSE)
      }
      if (!is.list(r) || !identical(names(r), c("chunks", "index"))) {
        stop(sprintf("the forked worker%s (process %s) stopped before it returned its result",
                     taken_by(queue, pid, bounds), pid), call. = FALSE)
      }
      results[r$chunks] <- r$index
    }
    finished <- length(list.files(queue, pattern = "done$"))
    while (reported < finished) {
      reported <- reported + 1L
      step()
    }
  }
  sizes <- vapply(results, length, integer(1))
  if (!all(vapply(results, is.integer, logical(1))) || !identical(sizes, diff(bounds))) {
    stop("the forked workers returned no index for some cases", call. = FALSE)
  }
  unlist(results, use.names = FALSE)
}

# Runs in a forked child: the chunks it takes from the queue, and their indexes.
fork_worker <- function(order, k, patterns, score, bounds, queue) {
  mine <- integer(0)
  index <- list()
  pid <- as.character(Sys.getpid())
  for (i in seq_len(length(bounds) - 1L)) {
    taken <- file.path(queue, i)
    if (!dir.create(taken, showWarnings = FALSE)) next
    file.create(file.path(taken, pid))
    rows <- seq.int(bounds[i] + 1L, bounds[i + 1L])
    index[[length(index) + 1L]] <- icindex_routine(order[rows, , drop = FALSE], k, patterns, score)
    mine <- c(mine, i)
    file.create(file.path(queue, paste0(i, ".done")))
  }
  list(chunks = mine, index = index)
}

# " computing cases a to b" for the chunk that the child `pid` took and did not finish, if any.
taken_by <- function(queue, pid, bounds) {
  for (i in seq_len(length(bounds) - 1L)) {
    finished <- file.exists(file.path(queue, paste0(i, ".done")))
    if (file.exists(file.path(queue, i, pid)) && !finished) {
      return(paste0(" computing ", chunk_cases(bounds, i)))
    }
  }
  ""
}

# Ends the children still running (after an error or an interrupt) and waits for them, so that
# none is left behind.
stop_children <- function(running) {
  if (length(running) == 0L) return(invisible())
  tools::pskill(vapply(running, `[[`, integer(1), "pid"), tools::SIGKILL)
  suppressWarnings(parallel::mccollect(running, wait = TRUE))
  invisible()
}

# The tables of the calls on this process when it is a worker, by call token.
worker_calls <- new.env(parent = emptyenv())

# A token that no earlier call on the same workers has used; made without the random number
# generator, whose state belongs to the caller.
call_token <- function() {
  tokens$made <- tokens$made + 1
  paste(Sys.info()[["nodename"]], Sys.getpid(), format(Sys.time(), "%Y%m%d%H%M%OS6"), tokens$made,
        sep = "-")
}
tokens <- new.env(parent = emptyenv())
tokens$made <- 0

# The rows of chunk i, as raw bytes when `raw`: a raw vector is sent as it is, while an integer
# one is converted value by value on both ends where the connection uses XDR, as the clusters of
# parallel::makeCluster() do by default, and that costs more than the counting at K = 10.
chunk_message <- function(order, bounds, i, token, raw) {
  piece <- order[seq.int(bounds[i] + 1L, bounds[i + 1L]), , drop = FALSE]
  if (raw) {
    dim(piece) <- NULL
    piece <- writeBin(piece, raw())
  }
  list(token = token, chunk = i, rows = bounds[i + 1L] - bounds[i], order = piece,
       endian = .Platform$endian)
}

# The chunks handed to parallel::clusterApplyLB(): it takes chunk i with x[[i]] when it sends it
# to a worker that has become free, so each chunk's rows are cut only then, while the other
# workers count; and a chunk sent after the first round means that one more has come back.
chunk_jobs <- function(order, bounds, token, raw, first_round, step) {
  source <- new.env(parent = emptyenv())
  source$order <- order
  source$sent <- 0L
  structure(seq_len(length(bounds) - 1L), class = "velno_chunks", bounds = bounds,
            token = token, raw = raw, first_round = first_round, step = step, source = source)
}

`[[.velno_chunks` <- function(x, i) {
  source <- attr(x, "source")
  source$sent <- source$sent + 1L
  if (source$sent > attr(x, "first_round")) attr(x, "step")()
  source$cutting <- TRUE
  message <- chunk_message(source$order, attr(x, "bounds"), i, attr(x, "token"), attr(x, "raw"))
  source$cutting <- FALSE
  message
}

# The pattern and score tables go to each worker once per call, and each chunk is a message of
# its rows to whichever worker is free. Every result carries the call's token and its chunk
# number, so that a result left on a worker by an earlier interrupted call is never taken for
# one of this call.
on_cluster <- function(order, k, patterns, score, cl, bounds, progress, own = FALSE) {
  chunks <- length(bounds) - 1L
  token <- call_token()
  failed <- function(why) {
    stop("the workers of 'cl' could not compute the indexes: ", why, call. = FALSE)
  }
  broken <- function(e) {
    failed(paste0("a worker stopped or could not be reached (", conditionMessage(e), "); ",
                  if (own) "the workers were stopped" else
                    "stop the cluster with parallel::stopCluster() and make a new one"))
  }

  answers <- tryCatch(
    parallel::clusterCall(cl, worker_store, token, k, patterns, score, library_paths()),
    error = broken
  )
  fresh <- vapply(answers, function(a) is.list(a) && identical(a$token, token), logical(1))
  if (!all(fresh)) {
    failed(paste("the workers hold results of an earlier call that was interrupted;",
                 "stop the cluster with parallel::stopCluster() and make a new one"))
  }
  pids <- vapply(answers, `[[`, integer(1), "pid")
  consistent <- FALSE
  on.exit({
    if (consistent) {
      try(parallel::clusterCall(cl, worker_drop, token), silent = TRUE)
    } else if (own) {
      tools::pskill(pids, tools::SIGKILL)
    }
  }, add = TRUE)

  step <- progress_steps(progress, chunks)
  # A socket cluster that lists each worker `depth` times gets that many chunks per worker at a
  # time; the results are placed by their chunk number, whichever copy of a worker returns them.
  lanes <- if (inherits(cl, "SOCKcluster")) cl[rep(seq_along(cl), chunking$depth)] else cl
  # Workers of a cluster made with useXDR = FALSE read an integer table as fast as raw bytes.
  raw <- !all(vapply(cl, inherits, logical(1), "SOCK0node"))
  jobs <- chunk_jobs(order, bounds, token, raw, length(lanes), step)
  results <- tryCatch(parallel::clusterApplyLB(lanes, jobs, worker_chunk), error = function(e) {
    # An error in cutting a chunk's rows is this process's own, not a worker's.
    if (isTRUE(attr(jobs, "source")$cutting)) stop(e) else broken(e)
  })
  consistent <- TRUE
  for (i in seq_len(min(length(lanes), chunks))) step()

  for (i in seq_len(chunks)) {
    r <- results[[i]]
    if (!(is.list(r) && identical(r$token, token) && identical(r$chunk, i))) {
      consistent <- FALSE
      failed("a worker answered with a result that belongs to no chunk of this call")
    }
    if (inherits(r$index, "error")) failed(conditionMessage(r$index))
    if (!(is.integer(r$index) && length(r$index) == bounds[i + 1L] - bounds[i])) {
      failed(sprintf("the result for %s has the wrong length", chunk_cases(bounds, i)))
    }
  }
  unlist(lapply(results, `[[`, "index"), use.names = FALSE)
}

# Stops each worker that can still be reached and closes every connection, also when some worker
# has stopped already (parallel::stopCluster() gives up at the first).
stop_cluster <- function(cl) {
  for (i in seq_along(cl)) try(parallel::stopCluster(cl[i]), silent = TRUE)
  for (node in cl) try(close(node$con), silent = TRUE)
  invisible()
}

# The library holding this copy of the package first, then the caller's other library paths, so
# that a worker on another machine or with another environment finds the same package.
library_paths <- function() {
  unique(c(dirname(getNamespaceInfo("VELNO", "path")), .libPaths()))
}

# These run on the workers. Their environment is the base namespace, so that sending them does
# not ask a worker to load this package before the library paths are set; the paths are
# restored afterwards.
worker_store <- function(token, k, patterns, score, lib) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  calls <- loadNamespace("VELNO")$worker_calls
  # Tables left by a call that was interrupted are of no further use.
  rm(list = ls(calls, all.names = TRUE), envir = calls)
  assign(token, list(k = k, patterns = patterns, score = score), envir = calls)
  list(token = token, pid = Sys.getpid())
}
environment(worker_store) <- baseenv()

worker_drop <- function(token) {
  calls <- getNamespace("VELNO")$worker_calls
  if (exists(token, envir = calls, inherits = FALSE)) rm(list = token, envir = calls)
  token
}
environment(worker_drop) <- baseenv()

# A failure is returned rather than raised, so that every worker still answers each chunk and
# the cluster stays usable; the caller stops with it.
worker_chunk <- function(job) {
  if (!is.list(job)) return(NULL)
  index <- tryCatch({
    ns <- getNamespace("VELNO")
    tables <- get0(job$token, envir = ns$worker_calls, inherits = FALSE)
    if (is.null(tables)) stop("the pattern and score tables of this call are missing on a worker")
    ns$icindex_routine(ns$chunk_order(job), tables$k, tables$patterns, tables$score)
  }, error = function(e) e)
  list(token = job$token, chunk = job$chunk, index = index)
}
environment(worker_chunk) <- baseenv()

# The ordering table of a chunk message.
chunk_order <- function(job) {
  if (!is.raw(job$order)) return(job$order)
  order <- readBin(job$order, "integer", length(job$order) %/% 4L, endian = job$endian)
  dim(order) <- c(job$rows, length(order) %/% job$rows)
  order
}

# Each chunk is a future of the caller's plan, with its rows and the pattern and score tables
# as its globals. Making a future waits for a free worker where the plan has a fixed number of
# them, so the futures go to workers as they free up; those resolved in the meantime are
# collected after each one made.
on_futures <- function(order, k, patterns, score, bounds, progress) {
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  futures <- vector("list", chunks)
  results <- vector("list", chunks)
  lib <- library_paths()
  pending <- integer(0)
  collect <- function() {
    done <- vapply(pending, function(i) future_ask(future::resolved, futures[[i]], bounds, i), NA)
    ready <- pending[done]
    for (i in ready) {
      results[[i]] <<- future_index(futures[[i]], bounds, i)
      futures[i] <<- list(NULL)
      step()
    }
    pending <<- setdiff(pending, ready)
    length(ready)
  }
  for (i in seq_len(chunks)) {
    # The plan's own connections decide how the rows travel; multisession workers read
    # integers as fast as raw bytes.
    job <- chunk_message(order, bounds, i, "future", raw = FALSE)
    futures[[i]] <- future::future(
      quote(run(job, k, patterns, score, lib)), substitute = FALSE,
      globals = list(run = future_chunk, job = job, k = k, patterns = patterns, score = score,
                     lib = lib),
      packages = NULL, seed = FALSE, label = sprintf("icindex-%d", i)
    )
    pending <- c(pending, i)
    collect()
  }
  while (length(pending) > 0L) {
    if (collect() == 0L) Sys.sleep(0.01)
  }
  unlist(results, use.names = FALSE)
}

# What `ask` (future::resolved or future::value) says of the future computing chunk i; either
# finds out when its worker has stopped.
future_ask <- function(ask, f, bounds, i) {
  tryCatch(ask(f), FutureError = function(e) {
    stop(sprintf("a worker of the future plan stopped while computing %s: %s",
                 chunk_cases(bounds, i), conditionMessage(e)), call. = FALSE)
  }, error = function(e) {
    stop(sprintf("the future computing %s failed: %s", chunk_cases(bounds, i),
                 conditionMessage(e)), call. = FALSE)
  })
}

future_index <- function(f, bounds, i) {
  index <- future_ask(future::value, f, bounds, i)
  if (!(is.integer(index) && length(index) == bounds[i + 1L] - bounds[i])) {
    stop(sprintf("the future computing %s returned no index for each case", chunk_cases(bounds, i)),
         call. = FALSE)
  }
  index
}

# Runs in a future, wherever the plan puts it.
future_chunk <- function(job, k, patterns, score, lib) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  ns <- loadNamespace("VELNO")
  ns$icindex_routine(ns$chunk_order(job), k, patterns, score)
}
environment(future_chunk) <- baseenv()

need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(sprintf("%s needs the package '%s': install.packages(\"%s\")", what, package, package),
         call. = FALSE)
  }
}
