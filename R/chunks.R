# How the cases of one call are spread: one routine call, chunks in this process, forked
# children on Unix, the workers of a cluster, or the futures of the caller's own plan.

# What decides the number of chunks. Counting time per case grows as M * K * log2(M);
# `seconds_per_unit` is that time per unit for 0/1 patterns and distinct scores at K = 10 to 16,
# measured on one core of an x86-64 machine, and is only used to size chunks.
chunking <- list(
  seconds_per_unit = 0.12e-9,
  # Each routine call first sorts the score table and builds its tables, which takes about as
  # long as counting `setup_cases` cases (15 to 25 at K = 10 to 20). A chunk holds enough cases
  # that this is at most `setup_share` of its work, as far as `chunk_seconds` and
  # `setup_piece_bytes` of the ordering table allow, and at least `block_cases`, the cases that
  # the routine counts at once.
  setup_cases = 16,
  setup_share = 0.05,
  setup_piece_bytes = 64e6,
  block_cases = 16,
  # One process cuts a call into chunks only above this much work, and only when it reports
  # progress: a chunk copies its rows of the ordering table, which added 1% to 9% to the
  # counting at K = 10 and 14, worth paying where someone watches the progress and may
  # interrupt.
  one_process_seconds = 5,
  # One process and forked workers cut pieces of no more than this many bytes of the ordering
  # table, below the 32 MiB up to which glibc's malloc takes a block from its own heap once a
  # block of that size has been freed: so the memory of one piece, once collected (see
  # free_chunk()), is reused for the next rather than mapped afresh, which costs about as much
  # as the counting on some systems. Each later chunk costs a collection (1 to 5 ms here).
  piece_bytes = 24e6,
  # Work per chunk on long calls, so that progress moves and an interrupt is seen within about
  # a second; and per future where the plan does not say how many workers it has (a scheduler,
  # whose jobs take seconds to start).
  chunk_seconds = 1,
  job_seconds = 10,
  # Chunks per worker at least, so that a slow worker does not hold the rest.
  per_worker = c(fork = 4, cluster = 4, files = 8, future = 2, future_files = 2,
                 future_queue = 8),
  # The least work per chunk for what a chunk costs each engine (a routine call and a file in a
  # forked worker, a message to a socket worker, a future), and for the forks themselves.
  smallest_seconds = c(fork = 0.01, cluster = 0.01, files = 0.01, future = 0.2,
                       future_files = 0.05, future_queue = 0.01),
  # The chunks that workers take as they free up get smaller towards the end of a call (see
  # plan_bounds()), down to chunks whose set-up is at most this share of their work.
  tail_setup_share = 0.25,
  fork_seconds = 0.05,
  # The most bytes of the ordering table in one message to a worker; smaller messages let the
  # first workers start sooner.
  message_bytes = 2e6,
  # The most bytes of the ordering table in one file for workers on this machine, few enough
  # that the files waiting for their workers take little memory.
  file_bytes = 32e6,
  # The same for futures, which cost tens of milliseconds each to make: larger files, fewer
  # futures.
  future_file_bytes = 128e6,
  # Chunks on their way to each socket worker at a time: the next one waits in the worker's
  # socket while it counts, so that it need not wait for this process to cut and send it.
  depth = 2,
  # How long a future of the queue waits for the next chunk it has taken before it leaves the
  # chunk to the caller: the caller writes it within moments, unless making the futures keeps it
  # waiting for workers that other futures of the plan hold.
  queue_wait_seconds = 30,
  # How long a call on futures that stops early (an error or an interrupt) waits for its other
  # futures to end, so that the plan does not keep them on its list of running futures.
  settle_seconds = 5
)

# The indexes of the cases (rows) of `order`, whose tables have been checked, in their order.
compute_indexes <- function(order, k, patterns, score, cl, cores, chunks, progress) {
  n <- nrow(order)
  if (n == 0L) return(integer(0))
  m <- ncol(order)

  if (identical(cl, "future")) {
    need_package("future", "cl = \"future\"")
    # The futures of a multicore plan are forked children of this process: its free workers are
    # forked here as `cores` forks its own, reading the tables from the memory they share with
    # this process instead of through files. A plan that evaluates its futures here, one after
    # another, is counted here as one process counts.
    if (plan_in_process()) {
      workers <- 1L
      engine <- "one"
    } else {
      forks <- plan_forks()
      if (forks < 2L) return(on_futures(order, k, patterns, score, chunks, progress))
      workers <- min(forks, n)
      engine <- "fork"
    }
  } else if (!is.null(cl)) {
    return(on_cluster(order, k, patterns, score, cl, chunks, progress))
  } else {
    workers <- min(local_cores(cores), n)
    engine <- if (workers == 1L) "one" else if (.Platform$OS.type == "windows") "cluster" else "fork"
  }
  count <- chunk_plan(n, m, k, workers, chunks, engine, progress)
  if (count == 1L) return(icindex_routine(order, k, patterns, score))
  bounds <- plan_bounds(n, m, k, count, workers, chunks, engine)
  switch(engine,
    one = in_process(order, k, patterns, score, bounds, progress),
    fork = on_forks(order, k, patterns, score, min(workers, count), bounds, progress),
    cluster = {
      cl <- parallel::makePSOCKcluster(min(workers, count))
      on.exit(stop_cluster(cl), add = TRUE)
      on_cluster(order, k, patterns, score, cl, chunks, progress, own = TRUE)
    }
  )
}

# What is looked up once a session: the CPUs of this machine (parallel::detectCores() starts a
# shell on Linux, which takes longer than counting a small call), and whether rlang can check a
# double table (see has_integerish()).
machine <- new.env(parent = emptyenv())
cpu_count <- function() {
  if (is.null(machine$cpus)) machine$cpus <- parallel::detectCores()
  machine$cpus
}

# The number of local processes: `cores`, or when NULL the option "VELNO.cores", then
# "mc.cores", then 1; no more than the CPUs of this machine (more only compete for them) and, on
# Windows, where local workers are socket workers, than R's free connections.
local_cores <- function(cores) {
  what <- "'cores'"
  if (is.null(cores)) {
    option <- if (!is.null(getOption("VELNO.cores"))) "VELNO.cores" else "mc.cores"
    cores <- getOption(option, 1L)
    # The default, one process, needs neither the checks nor the CPUs.
    if (identical(cores, 1L)) return(1L)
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
  if (cores == 1L) return(cores)
  cpus <- cpu_count()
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
  if (engine == "one" && !progress) return(chunk_count(n, m, 1))
  per_case <- case_seconds(m, k)
  seconds <- (n + chunking$setup_cases) * per_case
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
    most_bytes <- switch(engine, cluster = chunking$message_bytes, fork = chunking$piece_bytes,
                         files = , future_queue = chunking$file_bytes,
                         future_files = chunking$future_file_bytes, Inf)
    wanted <- max(wanted, ceiling(4 * n * m / most_bytes))
    wanted <- min(wanted, max(floor(seconds / chunking$smallest_seconds[[engine]]), 1))
    if (engine == "fork" && seconds < chunking$fork_seconds) wanted <- 1
  }
  chunk_count(n, m, min(wanted, most_chunks(n, m, per_case, workers, engine)))
}

# The estimated counting time of one case of m positions and k attributes (see `chunking`).
case_seconds <- function(m, k) m * k * max(k, 1) * chunking$seconds_per_unit

# The most chunks worth making of n cases of m positions, each estimated at `per_case` seconds:
# chunks of at least the cases that make the routine's set-up a small share (see `chunking`),
# except that workers still get a chunk each while there is a block of cases for each.
most_chunks <- function(n, m, per_case, workers, engine) {
  rows <- min(chunking$setup_cases / chunking$setup_share, chunking$chunk_seconds / per_case,
              chunking$setup_piece_bytes / (4 * m))
  most <- floor(n / max(rows, chunking$block_cases))
  if (engine != "one" && is.finite(workers)) {
    most <- max(most, min(workers, floor(n / chunking$block_cases)))
  }
  max(most, 1)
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

# The engines whose workers each take the next chunk as soon as they are free.
taking_engines <- c("fork", "cluster", "files", "future_queue")

# The bounds of the chunks of n cases of m positions for `workers` workers of `engine`, `count`
# of them as chunk_plan() gives them; `asked` is the caller's number of chunks, or NULL. Where
# the workers take the next chunk as they free up and the caller did not ask for a number, the
# chunks get smaller towards the end: each takes the remaining rows shared among the workers,
# as long as that is less than the planned size, down to least_rows(). Otherwise the workers
# that take the last chunks of a whole size end up to a chunk later than the others, who wait.
# Chunks are never larger than planned, so they still fit compiled code.
plan_bounds <- function(n, m, k, count, workers, asked, engine) {
  if (!is.null(asked) || !(engine %in% taking_engines) || !is.finite(workers) || workers < 2) {
    return(chunk_bounds(n, count))
  }
  largest <- ceiling(n / count)
  least <- min(largest, ceiling(least_rows(m, k, engine)))
  sizes <- integer(0)
  left <- n
  while (left > 0) {
    size <- min(left, largest, max(least, ceiling(left / workers)))
    sizes <- c(sizes, size)
    left <- left - size
  }
  c(0L, cumsum(as.integer(sizes)))
}

# The fewest cases worth a chunk of their own at the end of a call (see plan_bounds()): enough
# that the routine's set-up is at most `tail_setup_share` of them, and at least the least work
# per chunk of the engine.
least_rows <- function(m, k, engine) {
  max(chunking$block_cases, chunking$setup_cases / chunking$tail_setup_share,
      chunking$smallest_seconds[[engine]] / case_seconds(m, k))
}

chunk_cases <- function(bounds, i) {
  sprintf("cases %d to %d", bounds[i] + 1L, bounds[i + 1L])
}

in_process <- function(order, k, patterns, score, bounds, progress) {
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  results <- vector("list", chunks)
  for (i in seq_len(chunks)) {
    if (i > 1L) free_chunk()
    rows <- seq.int(bounds[i] + 1L, bounds[i + 1L])
    results[[i]] <- icindex_routine(order[rows, , drop = FALSE], k, patterns, score)
    step()
  }
  unlist(results, use.names = FALSE)
}

# Collects the young objects, among them the rows of the chunk just counted and the routine's
# copies of them, so that the next chunk's rows take the memory they leave: R frees large
# vectors only when it collects, and memory that the system maps afresh can cost as much to fill
# as the counting of it. A collection of the young objects alone takes a few milliseconds.
free_chunk <- function() invisible(gc(verbose = FALSE, full = FALSE))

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
# moves the progress here. The queue lies in memory where the system allows (see
# channel_base()): on a disk's file system, creating its entries and removing them at the end
# took several times as long. One fork per worker, since a fork copies this process's page
# tables; forking uses pipes, not R's connections.
on_forks <- function(order, k, patterns, score, workers, bounds, progress) {
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  queue <- tempfile("velno-chunks-", tmpdir = channel_base())
  if (!dir.create(queue, showWarnings = FALSE, mode = "0700")) {
    stop(sprintf("could not create the directory '%s' for the chunks of the forked workers", queue),
         call. = FALSE)
  }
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
    reported <- step_done(queue, reported, step)
  }
  joined_indexes(results, bounds, "the forked workers")
}

# Moves progress once for each chunk marked done ("<i>.done") in directory `dir` since
# `reported` of them were; gives the new count.
step_done <- function(dir, reported, step) {
  finished <- length(list.files(dir, "[.]done$"))
  while (reported < finished) {
    reported <- reported + 1L
    step()
  }
  reported
}

# The indexes of every chunk in order, when each of `results` holds its chunk's indexes; else
# an error saying that `who` left cases without one.
joined_indexes <- function(results, bounds, who) {
  sizes <- vapply(results, length, integer(1))
  if (!all(vapply(results, is.integer, logical(1))) || !identical(sizes, diff(bounds))) {
    stop(who, " returned no index for some cases", call. = FALSE)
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
    if (length(mine) > 0L) free_chunk()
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

# The rows of chunk i, in a message to a worker. With a `channel`, a directory that the workers
# read too, the rows go into a file there and the message names it, as it names the file for
# the indexes: the messages stay small, and a socket connection that holds back the end of a
# message until the previous one is acknowledged (it can wait about 40 ms) never holds a chunk.
# Else the rows travel in the message, as raw bytes when `raw`: a raw vector is sent as it is,
# while an integer one is converted value by value on both ends where the connection uses XDR,
# as the clusters of parallel::makeCluster() do by default, and that costs more than the
# counting at K = 10.
chunk_message <- function(order, bounds, i, token, raw, channel = NULL) {
  rows <- seq.int(bounds[i] + 1L, bounds[i + 1L])
  message <- list(token = token, chunk = i, rows = length(rows), columns = ncol(order),
                  endian = .Platform$endian)
  if (!is.null(channel)) {
    message$order <- file.path(channel, i)
    message$index <- file.path(channel, paste0(i, ".index"))
    # The file of a chunk that a worker has read is written over: the memory of a file system
    # in memory costs more to obtain afresh than to fill.
    read <- list.files(channel, "^read-", full.names = TRUE)
    write_rows(order, rows, message$order, if (length(read) > 0L) read[1L])
    return(message)
  }
  piece <- order[rows, , drop = FALSE]
  if (raw) {
    dim(piece) <- NULL
    message$order <- writeBin(piece, raw())
  } else {
    message$order <- piece
  }
  message
}

# Writes rows `rows` of matrix x to a file, column by column as compiled code reads them, over
# the file `reuse` if there is one (anything of it past the rows is never read). The rows are
# cut a few columns at a time and each block written at once: cutting rows from a column-major
# matrix visits one memory page per column for each row, so a narrow block keeps those pages at
# hand, and it is still in the cache when written.
write_rows <- function(x, rows, path, reuse = NULL) {
  columns <- ncol(x)
  width <- max(64L, ceiling(2^16 / max(length(rows), 1L)))
  write_file(path, reuse, length(rows) * columns, function(con) {
    for (first in seq.int(1L, columns, by = width)) {
      block <- x[rows, seq.int(first, min(columns, first + width - 1L)), drop = FALSE]
      dim(block) <- NULL
      writeBin(block, con)
    }
  })
}

# A file of the integers of vector x in this machine's byte order, written over the file
# `reuse` if there is one.
write_integers <- function(x, path, reuse = NULL) {
  write_file(path, reuse, length(x), function(con) writeBin(x, con))
}

# A file of `count` integers that write(con) writes, over the file `reuse` if there is one.
write_file <- function(path, reuse, count, write) {
  over <- !is.null(reuse) && file.rename(reuse, path)
  con <- file(path, if (over) "r+b" else "wb")
  on.exit(close(con))
  write(con)
  flush(con)
  # A full file system makes the write short, with at most a warning.
  if (!isTRUE(file.size(path) >= 4 * count)) {
    stop(sprintf("could not write %.0f integers to '%s': is its file system full?", count, path),
         call. = FALSE)
  }
  invisible(path)
}

read_integers <- function(path, count) {
  con <- file(path, "rb")
  on.exit(close(con))
  x <- readBin(con, "integer", count)
  if (length(x) != count) stop(sprintf("the file '%s' ends after %d of %.0f integers", path, length(x), count))
  x
}

# Where the directories of calls go: in memory where the system has such a file system
# (/dev/shm), else in the session's temporary directory.
channel_base <- function() {
  shm <- "/dev/shm"
  if (dir.exists(shm) && file.access(shm, 2L) == 0L) shm else tempdir()
}

# A new directory that the workers of this machine can read, for the files of one call, in
# channel_base(); only this user may read it. Its file "probe" holds the call's token, so that a
# worker can tell that it sees the same directory.
channel_dir <- function(token) {
  dir <- tempfile("velno-", tmpdir = channel_base())
  if (!dir.create(dir, showWarnings = FALSE, mode = "0700")) return(NULL)
  writeLines(token, file.path(dir, "probe"))
  dir
}

# The chunks handed to parallel::clusterApplyLB(): it takes chunk i with x[[i]] when it sends it
# to a worker that has become free, so each chunk's rows are cut only then, while the other
# workers count; and a chunk sent after the first round means that one more has come back.
chunk_jobs <- function(order, bounds, token, raw, channel, first_round, step) {
  source <- new.env(parent = emptyenv())
  source$order <- order
  source$sent <- 0L
  structure(seq_len(length(bounds) - 1L), class = "velno_chunks", bounds = bounds,
            token = token, raw = raw, channel = channel, first_round = first_round, step = step,
            source = source)
}

`[[.velno_chunks` <- function(x, i) {
  source <- attr(x, "source")
  source$sent <- source$sent + 1L
  if (source$sent > attr(x, "first_round")) attr(x, "step")()
  source$cutting <- TRUE
  message <- chunk_message(source$order, attr(x, "bounds"), i, attr(x, "token"), attr(x, "raw"),
                           attr(x, "channel"))
  source$cutting <- FALSE
  message
}

# The pattern and score tables go to each worker once per call, and each chunk is a message of
# its rows, or of the file holding them when every worker is on this machine, to whichever
# worker is free. Workers that see the call's directory read the tables from a file of it, all
# at once; the others are sent them through their sockets, one after another, which took 0.83 s
# for four workers at K = 18 (57 MB of tables) against 0.05 s to write the file. Every result
# carries the call's token and its chunk number, so that a result left on a worker by an
# earlier interrupted call is never taken for one of this call.
on_cluster <- function(order, k, patterns, score, cl, chunks, progress, own = FALSE) {
  token <- call_token()
  failed <- function(why) {
    stop("the workers of 'cl' could not compute the indexes: ", why, call. = FALSE)
  }
  broken <- function(e) {
    failed(paste0("a worker stopped or could not be reached (", conditionMessage(e), "); ",
                  if (own) "the workers were stopped" else
                    "stop the cluster with parallel::stopCluster() and make a new one"))
  }
  channel <- channel_dir(token)
  on.exit(if (!is.null(channel)) unlink(channel, recursive = TRUE), add = TRUE)

  tables <- list(k = k, patterns = patterns, score = score)
  lib <- library_paths()
  store <- function(nodes, tables, channel) {
    answers <- tryCatch(
      parallel::clusterCall(nodes, shipped(worker_store), token, tables, lib, channel, .Platform$endian),
      error = broken
    )
    fresh <- vapply(answers, function(a) is.list(a) && identical(a$token, token), logical(1))
    if (!all(fresh)) {
      failed(paste("the workers hold results of an earlier call that was interrupted;",
                   "stop the cluster with parallel::stopCluster() and make a new one"))
    }
    answers
  }
  answers <- store(cl, if (!is.null(channel)) write_object(tables, file.path(channel, "tables")),
                   channel)
  missing <- !vapply(answers, function(a) isTRUE(a$stored), logical(1))
  if (any(missing)) answers[missing] <- store(cl[missing], tables, NULL)
  pids <- vapply(answers, `[[`, integer(1), "pid")
  consistent <- FALSE
  on.exit({
    if (consistent) {
      try(parallel::clusterCall(cl, shipped(worker_drop), token), silent = TRUE)
    } else if (own) {
      tools::pskill(pids, tools::SIGKILL)
    }
  }, add = TRUE)
  if (!all(vapply(answers, function(a) isTRUE(a$local), logical(1)))) {
    if (!is.null(channel)) unlink(channel, recursive = TRUE)
    channel <- NULL
  }

  n <- nrow(order)
  engine <- if (is.null(channel)) "cluster" else "files"
  bounds <- plan_bounds(n, ncol(order), k, chunk_plan(n, ncol(order), k, length(cl), chunks, engine),
                        length(cl), chunks, engine)
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  # A socket cluster that lists each worker `depth` times gets that many chunks per worker at a
  # time; the results are placed by their chunk number, whichever copy of a worker returns them.
  lanes <- chunk_lanes(cl)
  # Workers of a cluster made with useXDR = FALSE read an integer table as fast as raw bytes.
  raw <- !all(vapply(cl, inherits, logical(1), "SOCK0node"))
  jobs <- chunk_jobs(order, bounds, token, raw, channel, length(lanes), step)
  results <- tryCatch(parallel::clusterApplyLB(lanes, jobs, shipped(worker_run)), error = function(e) {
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
    cases <- bounds[i + 1L] - bounds[i]
    if (!is.null(channel)) {
      if (!identical(r$index, file.path(channel, paste0(i, ".index")))) {
        failed(sprintf("the result for %s is not in its file", chunk_cases(bounds, i)))
      }
      r$index <- tryCatch(read_integers(r$index, cases), error = function(e) failed(conditionMessage(e)))
      results[[i]] <- r
    }
    if (!(is.integer(r$index) && length(r$index) == cases)) {
      failed(sprintf("the result for %s has the wrong length", chunk_cases(bounds, i)))
    }
  }
  unlist(lapply(results, `[[`, "index"), use.names = FALSE)
}

# A file of R object x, in this machine's own binary form, which takes about half the time to
# write and to read of the portable one that saveRDS() writes, for processes on this machine;
# gives its path.
write_object <- function(x, path) {
  con <- file(path, "wb")
  on.exit(close(con))
  serialize(x, con, xdr = FALSE)
  path
}

# The lanes of a cluster for parallel::clusterApplyLB(): a socket cluster lists each worker
# `chunking$depth` times, and its lanes wait for the next result with recv_one_chunk().
chunk_lanes <- function(cl) {
  if (!inherits(cl, "SOCKcluster")) return(cl)
  lanes <- cl[rep(seq_along(cl), chunking$depth)]
  class(lanes) <- c("velno_lanes", class(lanes))
  lanes
}

# The next result from any worker of `lanes`, as parallel::clusterApplyLB() takes it from a socket
# cluster: which lane sent it, and the message. The cluster's own method reads from the first
# worker when socketSelect() finds no socket ready, which happens when a signal interrupts the
# wait (a forked child of this process that ends, for one); that read then waits for ever if the
# first worker owes no result. This one waits again instead.
recv_one_chunk <- function(cl) {
  sockets <- lapply(cl, `[[`, "con")
  repeat {
    ready <- socketSelect(sockets)
    if (any(ready)) break
  }
  lane <- which.max(ready)
  list(node = lane, value = unserialize(sockets[[lane]]))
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

# Function f as it is sent to a worker: without its byte code, which R CMD INSTALL gives every
# function of the package and which takes about three times the bytes of the rest
# (future_queue_run() took 2,063 bytes with it and 529 without). A message past 4 KB waits about
# 40 ms for its end to go out (see ?icindex), and making a future of a multisession plan waits
# that long for each such message before the next. A worker's JIT compiles the function again
# once it is called more than once.
shipped <- function(f) {
  body(f) <- body(f)
  f
}

# These run on the workers. Their environment is the base namespace, so that sending them does
# not ask a worker to load this package before the library paths are set; the paths are
# restored afterwards. A worker keeps the tables of the call `token` and says whether it sees the
# call's `channel` directory (and has the caller's byte order, that of the files in it), and
# whether it now holds the tables: `tables` holds k, patterns and score, or names their file in
# `channel`, which it reads only if it sees the directory.
worker_store <- function(token, tables, lib, channel, endian) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  calls <- loadNamespace("VELNO")$worker_calls
  # Tables left by a call that was interrupted are of no further use.
  rm(list = ls(calls, all.names = TRUE), envir = calls)
  probe <- if (is.null(channel)) NULL else file.path(channel, "probe")
  seen <- !is.null(probe) && identical(endian, .Platform$endian) &&
    identical(tryCatch(readLines(probe, warn = FALSE), error = function(e) NULL,
                       warning = function(w) NULL), token)
  if (is.character(tables)) {
    tables <- if (seen) tryCatch(readRDS(tables), error = function(e) NULL)
  }
  if (is.list(tables)) assign(token, tables, envir = calls)
  list(token = token, pid = Sys.getpid(), local = seen, stored = is.list(tables))
}
environment(worker_store) <- baseenv()

worker_drop <- function(token) {
  calls <- getNamespace("VELNO")$worker_calls
  if (exists(token, envir = calls, inherits = FALSE)) rm(list = token, envir = calls)
  token
}
environment(worker_drop) <- baseenv()

# What is sent with each chunk: a call of worker_chunk() in the worker's own copy of the package.
# Sending worker_chunk() itself would make every message several kilobytes longer.
worker_run <- function(job) getNamespace("VELNO")$worker_chunk(job)
environment(worker_run) <- baseenv()

# A failure is returned rather than raised, so that every worker still answers each chunk and
# the cluster stays usable; the caller stops with it. Indexes go into the file that the message
# names, if any, and the result then names that file.
worker_chunk <- function(job) {
  if (!is.list(job)) return(NULL)
  index <- tryCatch({
    tables <- get0(job$token, envir = worker_calls, inherits = FALSE)
    if (is.null(tables)) stop("the pattern and score tables of this call are missing on a worker")
    index <- icindex_routine(chunk_order(job), tables$k, tables$patterns, tables$score)
    if (is.null(job$index)) index else write_integers(index, job$index)
  }, error = function(e) e)
  list(token = job$token, chunk = job$chunk, index = index)
}

# The ordering table of a chunk message; a file that held it is renamed "read-<chunk>" once
# read, for the caller to write the next chunk over it.
chunk_order <- function(job) {
  if (is.character(job$order)) {
    order <- read_integers(job$order, job$rows * job$columns)
    file.rename(job$order, file.path(dirname(job$order), paste0("read-", basename(job$order))))
  } else if (is.raw(job$order)) {
    order <- readBin(job$order, "integer", length(job$order) %/% 4L, endian = job$endian)
  } else {
    return(job$order)
  }
  dim(order) <- c(job$rows, job$columns)
  order
}
