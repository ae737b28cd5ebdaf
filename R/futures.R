# The futures of the caller's plan (a multicore plan with two or more free workers is run as
# forked children by compute_indexes() instead, and a plan that evaluates its futures in this
# process is counted there as one process). Where the plan runs its futures on this machine
# (multisession, multicore), the rows and the tables are files of a directory for the call,
# and the futures carry only their names; a multisession plan of several workers gets one
# future per worker, which take chunks from a queue (on_future_queue). Otherwise each chunk is
# a future, with its rows (or their file) and the tables as its globals. Making a future waits
# for a free worker where the plan has a fixed number of them, so the futures go to workers as
# they free up, and the next chunk is cut while the workers count; those resolved in the
# meantime are collected after each one made.
on_futures <- function(order, k, patterns, score, chunks, progress) {
  n <- nrow(order)
  plan <- future::plan("next")
  local <- inherits(plan, c("multisession", "multicore"))
  channel <- if (local) channel_dir(call_token())
  on.exit(if (!is.null(channel)) unlink(channel, recursive = TRUE), add = TRUE)
  tables <- list(k = k, patterns = patterns, score = score)
  if (!is.null(channel)) {
    path <- file.path(channel, "tables")
    write_object(tables, path)
    tables <- path
    # A multisession plan here has two or more workers: compute_indexes() counts one of a
    # single worker itself.
    if (inherits(plan, "multisession")) {
      return(on_future_queue(order, k, patterns, score, tables, channel, future::nbrOfWorkers(),
                             chunks, progress))
    }
  }
  bounds <- chunk_bounds(n, chunk_plan(n, ncol(order), k, future::nbrOfWorkers(), chunks,
                                       if (is.null(channel)) "future" else "future_files"))
  chunks <- length(bounds) - 1L
  step <- progress_steps(progress, chunks)
  futures <- vector("list", chunks)
  results <- vector("list", chunks)
  on.exit(settle_futures(futures), add = TRUE)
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
    # Without files, the plan's own connections decide how the rows travel; multisession
    # workers read integers as fast as raw bytes.
    job <- chunk_message(order, bounds, i, "future", raw = FALSE, channel)
    futures[[i]] <- future_make(
      quote(run(job, tables, lib)),
      globals = list(run = shipped(future_run), job = job, tables = tables, lib = lib),
      label = sprintf("icindex-%d", i), earlier = collect,
      what = sprintf("the future computing %s", chunk_cases(bounds, i))
    )
    pending <- c(pending, i)
    collect()
  }
  while (length(pending) > 0L) {
    if (collect() == 0L) Sys.sleep(0.01)
  }
  unlist(results, use.names = FALSE)
}

# Makes a future of `expr` with its `globals`. Making it can wait for a free worker, and while
# it waits the plan asks its earlier futures whether they are done: where the worker of one of
# this call's futures has stopped, that error comes from here. Then `earlier()`, which asks this
# call's futures what they have, stops with the error that names the chunk; any other error
# stops with what was being made.
future_make <- function(expr, globals, label, earlier, what) {
  tryCatch(
    future::future(expr, substitute = FALSE, globals = globals, packages = NULL, seed = FALSE,
                   label = label),
    error = function(e) {
      earlier()
      stop(sprintf("%s could not be made: %s", what, conditionMessage(e)), call. = FALSE)
    }
  )
}

# Waits, for as long as `chunking$settle_seconds`, until each future of a call that was not
# collected is done, as the call ends: only a call that stops early has such futures. Asked
# whether it is done, a future takes its result from its worker and leaves the plan's list of
# running futures, or holds the error that its worker stopped with and is dropped from that list
# when the plan next looks at it. A future left running on the list once the connection to its
# worker is closed (its cluster stopped) makes the plan fail, when it looks for a free worker, on
# any later cluster of the same name.
settle_futures <- function(futures) {
  futures <- Filter(Negate(is.null), futures)
  until <- proc.time()[["elapsed"]] + chunking$settle_seconds
  while (length(futures) > 0L) {
    done <- vapply(futures, function(f) !isFALSE(try(future::resolved(f), silent = TRUE)), NA)
    futures <- futures[!done]
    if (length(futures) == 0L || proc.time()[["elapsed"]] > until) break
    Sys.sleep(0.01)
  }
}

# Whether the caller's plan evaluates its futures in this process, one after another: a
# sequential plan (the plan a session starts with), or a multisession or multicore plan of one
# worker. Futures there would only add their cost to the counting.
plan_in_process <- function() {
  plan <- future::plan("next")
  inherits(plan, "sequential") ||
    (inherits(plan, c("multisession", "multicore")) && isTRUE(future::nbrOfWorkers() == 1))
}

# The free workers of the caller's plan when it is a multicore plan that can fork here, else 0.
plan_forks <- function() {
  if (!inherits(future::plan("next"), "multicore") || !future::supportsMulticore()) return(0L)
  free <- future::nbrOfFreeWorkers()
  if (is.finite(free)) as.integer(free) else 0L
}

# Stops for the error e of asking a future: `stopped` says what its worker was doing when the
# future says that the worker stopped, `failed` what failed for any other error. Called from the
# one error handler of a tryCatch(): with a handler for each, the error that the first raises
# would be caught by the second and described twice.
stop_for_future <- function(e, stopped, failed) {
  stop(sprintf("%s: %s", if (inherits(e, "FutureError")) stopped else failed, conditionMessage(e)),
       call. = FALSE)
}

# What `ask` (future::resolved or future::value) says of the future computing chunk i; either
# finds out when its worker has stopped.
future_ask <- function(ask, f, bounds, i) {
  tryCatch(ask(f), error = function(e) {
    cases <- chunk_cases(bounds, i)
    stop_for_future(e, paste("a worker of the future plan stopped while computing", cases),
                    sprintf("the future computing %s failed", cases))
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

# Runs in a future, wherever the plan puts it: future_chunk() of the package, loaded from the
# caller's library paths. This function, not future_chunk(), is what each future carries, since
# it is small: a message to a worker of more than about 4 KB can wait some 40 ms.
future_run <- function(job, tables, lib) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  loadNamespace("VELNO")$future_chunk(job, tables)
}
environment(future_run) <- baseenv()

# The indexes of a future's chunk; `tables` holds k, patterns and score, or names the file that
# holds them.
future_chunk <- function(job, tables) {
  if (is.character(tables)) tables <- readRDS(tables)
  icindex_routine(chunk_order(job), tables$k, tables$patterns, tables$score)
}

need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(sprintf("%s needs the package '%s': install.packages(\"%s\")", what, package, package),
         call. = FALSE)
  }
}

# The futures of a multisession plan on this machine: one future per worker, each taking chunks
# from a queue in the call's directory until none is left, as the workers of a socket cluster
# take messages. Chunk w is future w's own, written before the future is made; the others are
# written into the queue while the futures count, a few ahead of them, so that neither the
# making of a future (tens of milliseconds) nor the cutting of its rows keeps a worker waiting
# long. A future takes chunk i by creating the directory "taken-i", which succeeds for one
# process only, and waits until the file of chunk i appears: it is written under another name
# and renamed when complete. A chunk that no future computed (one that gave up waiting) is
# computed here at the end.
on_future_queue <- function(order, k, patterns, score, tables, channel, workers, chunks,
                            progress) {
  n <- nrow(order)
  bounds <- plan_bounds(n, ncol(order), k, chunk_plan(n, ncol(order), k, workers, chunks, "future_queue"),
                        workers, chunks, "future_queue")
  count <- length(bounds) - 1L
  step <- progress_steps(progress, count)
  queue <- list(dir = channel, chunks = count, own = min(workers, count), columns = ncol(order),
                caller = Sys.getpid(), wait_seconds = chunking$queue_wait_seconds)
  lib <- library_paths()
  futures <- vector("list", queue$own)
  on.exit(settle_futures(futures), add = TRUE)
  results <- vector("list", count)
  reported <- 0L
  check <- function() {
    for (w in seq_along(futures)) {
      f <- futures[[w]]
      if (is.null(f) || !queue_ask(future::resolved, f, queue, bounds, w)) next
      r <- queue_ask(future::value, f, queue, bounds, w)
      if (!(is.list(r) && identical(names(r), c("chunks", "index")) &&
              all(r$chunks %in% seq_len(count)) && length(r$chunks) == length(r$index))) {
        stop(sprintf("the future of worker %d returned no indexes", w), call. = FALSE)
      }
      results[r$chunks] <<- r$index
      futures[w] <<- list(NULL)
    }
    reported <<- step_done(channel, reported, step)
  }
  for (w in seq_len(queue$own)) {
    dir.create(queue_path(queue, "taken-", w))
    queue_write(order, bounds, w, queue)
    futures[[w]] <- future_make(
      quote(run(queue, w, bounds, tables, lib)),
      globals = list(run = shipped(future_queue_run), queue = queue, w = w, bounds = bounds,
                     tables = tables, lib = lib),
      label = sprintf("icindex-%d", w), earlier = check,
      what = sprintf("the future of worker %d", w)
    )
  }
  ahead <- chunking$depth * queue$own
  for (i in seq_len(count)[-seq_len(queue$own)]) {
    while (length(list.files(channel, "^[0-9]+$")) >= ahead) {
      check()
      Sys.sleep(0.002)
    }
    queue_write(order, bounds, i, queue)
  }
  while (any(!vapply(futures, is.null, NA))) {
    check()
    Sys.sleep(0.005)
  }
  for (i in which(vapply(results, is.null, NA))) {
    results[[i]] <- icindex_routine(order[seq.int(bounds[i] + 1L, bounds[i + 1L]), , drop = FALSE],
                                    k, patterns, score)
    step()
  }
  joined_indexes(results, bounds, "the futures")
}

queue_path <- function(queue, prefix, i) file.path(queue$dir, paste0(prefix, i))
done_path <- function(queue, i) file.path(queue$dir, paste0(i, ".done"))

# Writes the rows of chunk i under a name of its own, over a chunk file already read if there is
# one, and then gives it its name in the queue.
queue_write <- function(order, bounds, i, queue) {
  read <- list.files(queue$dir, "^read-", full.names = TRUE)
  part <- queue_path(queue, "part-", i)
  write_rows(order, seq.int(bounds[i] + 1L, bounds[i + 1L]), part, if (length(read) > 0L) read[1L])
  if (!file.rename(part, queue_path(queue, "", i))) {
    stop(sprintf("could not name the file of %s in '%s'", chunk_cases(bounds, i), queue$dir),
         call. = FALSE)
  }
}

# What `ask` says of future w; a failure names the chunk that the future had taken and not
# finished, if any.
queue_ask <- function(ask, f, queue, bounds, w) {
  computing <- function() {
    taken <- Filter(function(i) {
      file.exists(file.path(queue_path(queue, "taken-", i), paste0("by-", w))) &&
        !file.exists(done_path(queue, i))
    }, seq_len(queue$chunks))
    if (length(taken) > 0L) paste(" while computing", chunk_cases(bounds, taken[1L])) else ""
  }
  tryCatch(ask(f), error = function(e) {
    stop_for_future(e, paste0("a worker of the future plan stopped", computing()),
                    sprintf("the future of worker %d failed%s", w, computing()))
  })
}

# Runs in each future of the queue, as future_run() does for a chunk.
future_queue_run <- function(queue, w, bounds, tables, lib) {
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(c(lib, old))
  loadNamespace("VELNO")$future_queue_chunks(queue, w, bounds, tables)
}
environment(future_queue_run) <- baseenv()

# Future w's own chunk, then the chunks of the queue that it takes: their numbers and indexes.
# It takes no chunk from the queue when it runs in the calling process, which writes the queue
# only after making every future.
future_queue_chunks <- function(queue, w, bounds, tables) {
  tables <- readRDS(tables)
  mine <- integer(0)
  index <- list()
  take <- function(i) {
    file.create(file.path(queue_path(queue, "taken-", i), paste0("by-", w)))
    if (!queue_wait(queue_path(queue, "", i), queue)) return(FALSE)
    job <- list(order = queue_path(queue, "", i), rows = bounds[i + 1L] - bounds[i],
                columns = queue$columns)
    index[[length(index) + 1L]] <<- icindex_routine(chunk_order(job), tables$k, tables$patterns,
                                                    tables$score)
    mine <<- c(mine, i)
    file.create(done_path(queue, i))
    TRUE
  }
  take(w)
  if (Sys.getpid() != queue$caller) {
    for (i in seq_len(queue$chunks)[-seq_len(queue$own)]) {
      if (!dir.create(queue_path(queue, "taken-", i), showWarnings = FALSE)) next
      if (!take(i)) break
    }
  }
  list(chunks = mine, index = index)
}

# Waits until the file `path` exists: FALSE when the call's directory is gone (the call ended) or
# the file has not come within the queue's waiting time.
queue_wait <- function(path, queue) {
  until <- proc.time()[["elapsed"]] + queue$wait_seconds
  while (!file.exists(path)) {
    if (!dir.exists(queue$dir) || proc.time()[["elapsed"]] > until) return(FALSE)
    Sys.sleep(0.002)
  }
  TRUE
}
