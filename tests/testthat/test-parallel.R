# Socket workers started without the caller's library paths in their environment, so that they
# find the package only through the paths that icindex() sends.
socket_cluster_without_paths <- function(workers) {
  saved <- Sys.getenv(c("R_LIBS", "R_LIBS_USER"), unset = NA)
  on.exit(restore_env(saved))
  Sys.unsetenv("R_LIBS")
  Sys.setenv(R_LIBS_USER = tempfile("no-library"))
  parallel::makeCluster(workers, type = "PSOCK")
}

restore_env <- function(saved) {
  for (v in names(saved)) {
    if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))
  }
}

chunk_counts <- list(NULL, 1, 2, 5, 23, 40)

# The steps that progressr reports while `expr` runs, through a handler that records them.
# progressr reports nothing in a session that is not interactive unless it is enabled.
progress_steps_seen <- function(expr) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- numeric(0)
  recorder <- progressr::make_progression_handler("recorder", enable = TRUE, reporter = list(
    update = function(config, state, progression, ...) steps <<- c(steps, state$step)
  ))
  value <- progressr::with_progress(expr, handlers = list(recorder))
  list(value = value, steps = steps)
}

test_that("a socket cluster gives the serial result in order, with names, for any number of chunks", {
  tables <- random_tables(k = 3, n = 23, seed = 7)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  expected <- apply(tables$order, 1, reference_index, patterns = tables$patterns, score = tables$score)
  expect_identical(serial, expected)

  cl <- socket_cluster_without_paths(2)
  on.exit(parallel::stopCluster(cl))
  alone <- unlist(parallel::clusterEvalQ(cl, nzchar(system.file(package = "VELNO"))))
  if (!nzchar(system.file(package = "VELNO", lib.loc = c(.Library.site, .Library)))) {
    expect_false(any(alone))
  }
  paths_before <- parallel::clusterEvalQ(cl, .libPaths())

  for (chunks in chunk_counts) {
    expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = chunks),
                     serial, info = paste("chunks:", format(chunks)))
  }
  # The caller's random numbers are left alone.
  set.seed(1)
  seed <- .Random.seed
  icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = 3)
  expect_identical(.Random.seed, seed)
  # The workers keep their own library paths once the call is over, and no tables of it.
  expect_identical(parallel::clusterEvalQ(cl, .libPaths()), paths_before)
  left <- parallel::clusterEvalQ(cl, length(ls(getNamespace("VELNO")$worker_calls)))
  expect_identical(unlist(left), c(0L, 0L))
  expect_identical(unname(icindex(tables$order[0, , drop = FALSE], tables$patterns, tables$score,
                                  cl = cl)), integer(0))
})

test_that("socket workers get their rows through files when they see them, else in the messages", {
  tables <- random_tables(k = 3, n = 23, seed = 15)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  cl <- parallel::makeCluster(2)
  ns <- getNamespace("VELNO")
  seen <- new.env()
  seen$dirs <- character()
  seen$reads <- 0L
  on.exit({
    suppressMessages(untrace("channel_dir", where = ns))
    suppressMessages(untrace("read_integers", where = ns))
    parallel::stopCluster(cl)
  })
  # Each call's directory is recorded; with `hide`, its probe names another call, as a directory
  # of the same name on another machine would.
  seen$hide <- FALSE
  record <- function(dir) {
    seen$dirs <- c(seen$dirs, dir)
    if (seen$hide) writeLines("another call", file.path(dir, "probe"))
  }
  suppressMessages(trace("channel_dir", exit = bquote(.(record)(returnValue())), where = ns,
                         print = FALSE))
  # This process reads a file only for the indexes that workers wrote there.
  count <- function() seen$reads <- seen$reads + 1L
  suppressMessages(trace("read_integers", bquote(.(count)()), where = ns, print = FALSE))
  for (hide in c(FALSE, TRUE)) {
    seen$hide <- hide
    for (chunks in list(NULL, 5, 23)) {
      seen$reads <- 0L
      info <- paste("hidden:", hide, "chunks:", format(chunks))
      expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = chunks),
                       serial, info = info)
      expect_identical(seen$reads, if (hide) 0L else as.integer(if (is.null(chunks)) 1 else chunks),
                       info = info)
    }
  }
  expect_length(seen$dirs, 6L)
  expect_false(any(dir.exists(seen$dirs)))

  # Workers that cannot read the tables from the call's file are sent them.
  seen$hide <- FALSE
  spoil <- function(path) writeBin(as.raw(1:3), path)
  suppressMessages(trace("write_object", exit = bquote(.(spoil)(returnValue())), where = ns,
                         print = FALSE))
  on.exit(suppressMessages(untrace("write_object", where = ns)), add = TRUE)
  expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = 5), serial)
})

test_that("forked workers, given as a cluster or as a number of cores, give the serial result", {
  skip_on_os("windows")
  tables <- random_tables(k = 2, n = 23, seed = 8)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  cl <- parallel::makeCluster(2, type = "FORK")
  on.exit(parallel::stopCluster(cl))
  for (chunks in chunk_counts) {
    info <- paste("chunks:", format(chunks))
    expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = chunks),
                     serial, info = info)
    expect_identical(icindex(tables$order, tables$patterns, tables$score, cores = 2, chunks = chunks),
                     serial, info = info)
  }
  set.seed(2)
  seed <- .Random.seed
  icindex(tables$order, tables$patterns, tables$score, cores = 2, chunks = 3)
  expect_identical(.Random.seed, seed)
})

test_that("one process computing in chunks gives the single-call result", {
  tables <- random_tables(k = 3, n = 23, seed = 9)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  for (chunks in chunk_counts) {
    expect_identical(icindex(tables$order, tables$patterns, tables$score, chunks = chunks), serial)
  }
})

test_that("futures of a multisession plan, a multicore plan and a batchtools registry give the serial result", {
  skip_if_not_installed("future")
  tables <- random_tables(k = 3, n = 23, seed = 10)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  old_plan <- future::plan()
  old_options <- options(future.cache.path = file.path(tempdir(), "future"))
  on.exit({
    future::plan(old_plan)
    options(old_options)
  })
  # Each batchtools future is a job of its own registry, started as a new R process.
  plans <- list(multisession = list(plan = quote(future::plan(future::multisession, workers = 2)),
                                    chunks = list(NULL, 3, 23)))
  if (future::supportsMulticore()) {
    plans$multicore <- list(plan = quote(future::plan(future::multicore, workers = 2)),
                            chunks = list(NULL, 3, 23))
  }
  if (requireNamespace("future.batchtools", quietly = TRUE)) {
    plans$batchtools <- list(plan = quote(future::plan(future.batchtools::batchtools_local)),
                             chunks = list(2))
  }
  for (name in names(plans)) {
    eval(plans[[name]]$plan)
    for (chunks in plans[[name]]$chunks) {
      got <- icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = chunks)
      expect_identical(got, serial, info = paste(name, "chunks:", format(chunks)))
    }
  }
})

test_that("a plan that evaluates its futures in this process is counted here, chunk by chunk, without futures", {
  skip_if_not_installed("future")
  tables <- random_tables(k = 3, n = 23, seed = 17)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  ns <- getNamespace("VELNO")
  routine_calls <- 0L
  futures_made <- 0L
  count_call <- function() routine_calls <<- routine_calls + 1L
  count_future <- function() futures_made <<- futures_made + 1L
  suppressMessages({
    trace("icindex_routine", bquote(.(count_call)()), where = ns, print = FALSE)
    trace("future_make", bquote(.(count_future)()), where = ns, print = FALSE)
  })
  on.exit(suppressMessages({
    untrace("icindex_routine", where = ns)
    untrace("future_make", where = ns)
  }), add = TRUE)
  plans <- list(sequential = quote(future::plan(future::sequential)),
                `multisession, 1 worker` = quote(future::plan(future::multisession, workers = 1)))
  for (name in names(plans)) {
    eval(plans[[name]])
    routine_calls <- 0L
    futures_made <- 0L
    got <- icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = 3)
    expect_identical(got, serial, info = name)
    expect_identical(c(routine_calls, futures_made), c(3L, 0L), info = name)
  }
  # A plan of two workers still gets futures.
  future::plan(future::cluster, workers = 2)
  futures_made <- 0L
  expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = 3),
                   serial)
  expect_gte(futures_made, 3L)
})

test_that("progress goes through progressr once per chunk on every engine, and only when asked", {
  skip_if_not_installed("progressr")
  skip_if_not_installed("future")
  order <- example_order[rep(1:2, 5), ]
  cl <- parallel::makeCluster(2)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit({
    parallel::stopCluster(cl)
    future::plan(old_plan)
  })
  index <- function(...) icindex(order, example_patterns, example_score, ...)
  runs <- list(
    list(args = list(chunks = 3, progress = TRUE), steps = 1:3),
    list(args = list(cl = cl, chunks = 4, progress = TRUE), steps = 1:4),
    list(args = list(chunks = 3, progress = FALSE), steps = integer(0)),
    list(args = list(chunks = 3), steps = integer(0)),  # not interactive here
    list(args = list(progress = TRUE), steps = integer(0)),  # one routine call: nothing to show
    list(args = list(cl = cl, chunks = 1, progress = TRUE), steps = integer(0))
  )
  if (.Platform$OS.type != "windows") {
    runs <- c(runs, list(list(args = list(cores = 2, chunks = 5, progress = TRUE), steps = 1:5)))
  }
  for (run in runs) {
    info <- paste(deparse(run$args), collapse = " ")
    got <- progress_steps_seen(do.call(index, run$args))
    expect_identical(got$value, rep(c(0L, 12L), 5), info = info)
    expect_equal(sort(got$steps), run$steps, info = info)
  }
  got <- progress_steps_seen(index(cl = "future", chunks = 4, progress = TRUE))
  expect_identical(got$value, rep(c(0L, 12L), 5))
  expect_equal(got$steps, 1:4)
})

test_that("without progressr the progress is a text bar on standard error", {
  lib <- dirname(getNamespaceInfo("VELNO", "path"))
  skip_if_not(file.exists(file.path(lib, "VELNO", "Meta", "package.rds")), "VELNO not installed")
  script <- tempfile(fileext = ".R")
  err <- tempfile()
  writeLines(c(
    'if (requireNamespace("progressr", quietly = TRUE)) quit(status = 3)',
    "library(VELNO)",
    "order <- rbind(c(4, 2, 3, 1), c(1, 3, 2, 4))[rep(1:2, 5), ]",
    "score <- matrix(c(0.9, 0.7, 0.3, 0.1, 0.8, 0.2, 0.6, 0.1), 4)",
    "stopifnot(identical(icindex(order, binary_patterns(2), score, chunks = 3, progress = TRUE),",
    "                    rep(c(0L, 12L), 5)))"
  ), script)
  # The site library, where progressr is, left out; the library of this copy of VELNO kept.
  saved <- Sys.getenv(c("R_LIBS", "R_LIBS_USER", "R_LIBS_SITE"), unset = NA)
  Sys.setenv(R_LIBS = lib, R_LIBS_USER = tempfile(), R_LIBS_SITE = tempfile())
  status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = FALSE,
                    stderr = err)
  restore_env(saved)
  if (status == 3) skip("progressr is installed in R's own library")
  expect_identical(status, 0L)
  expect_match(paste(readLines(err), collapse = "\n"), "\\| +0%.*\\|=+\\| 100%$")
})

test_that("a cluster whose workers cannot be reached gives an error naming 'cl'", {
  cl <- parallel::makeCluster(1, type = "PSOCK")
  parallel::stopCluster(cl)
  expect_error(icindex(example_order, example_patterns, example_score, cl = cl),
               "the workers of 'cl' could not compute the indexes: a worker stopped")
})

test_that("a socket worker that quits during the call stops it with an error that says so", {
  tables <- random_tables(k = 3, n = 23, seed = 11)
  cl <- parallel::makeCluster(2)
  on.exit(stop_cluster(cl))
  serial <- icindex(tables$order, tables$patterns, tables$score)
  expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl), serial)
  parallel::clusterEvalQ(cl[2], trace("icindex_routine", quote(quit(save = "no", status = 1)),
                                      where = getNamespace("VELNO"), print = FALSE))
  expect_error(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = 8),
               "the workers of 'cl' could not compute the indexes: a worker stopped")
})

test_that("a forked child that ends while the call waits for a socket worker does not stall it", {
  skip_on_os("windows")
  tables <- random_tables(k = 3, n = 23, seed = 13)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  # A socket read that waits longer than this fails, so a stalled call ends in an error.
  cl <- parallel::makeCluster(2, timeout = 10)
  on.exit(stop_cluster(cl))
  # The second worker takes 3 s over its chunk; the first is done with its own long before.
  parallel::clusterEvalQ(cl[2], trace("icindex_routine", quote(Sys.sleep(3)),
                                      where = getNamespace("VELNO"), print = FALSE))
  # A second into the call, the signal that a forked child sends this process when it ends
  # interrupts the wait for the second worker. (Forking once makes R's parallel package handle
  # that signal, which is what lets it interrupt a wait.)
  parallel::mccollect(parallel::mcparallel(NULL))
  system(sprintf("(sleep 1; kill -CHLD %d) >/dev/null 2>&1 &", Sys.getpid()))
  expect_identical(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = 2), serial)
})

test_that("a call whose results are left on the workers is not mistaken for a later one", {
  tables <- random_tables(k = 3, n = 23, seed = 12)
  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  # The third chunk cannot be cut, so the call stops while the first two are on the workers.
  suppressMessages(trace("chunk_message", quote(if (i == 3L) stop("cut short")),
                         where = getNamespace("VELNO"), print = FALSE))
  expect_error(icindex(tables$order, tables$patterns, tables$score, cl = cl, chunks = 6),
               "cut short")
  suppressMessages(untrace("chunk_message", where = getNamespace("VELNO")))
  expect_error(icindex(tables$order, tables$patterns, tables$score, cl = cl),
               "hold results of an earlier call")
})

test_that("a forked worker that dies stops the call with an error, and no worker is left running", {
  skip_on_os("windows")
  tables <- random_tables(k = 3, n = 23, seed = 13)
  tables$order[1, ] <- 8L
  # Forked by `cores`, and as the workers of a multicore plan.
  calls <- list(cores = quote(icindex(tables$order, tables$patterns, tables$score, cores = 2,
                                      chunks = 4)))
  if (requireNamespace("future", quietly = TRUE) && future::supportsMulticore()) {
    calls$multicore <- quote(icindex(tables$order, tables$patterns, tables$score, cl = "future",
                                     chunks = 4))
    old_plan <- future::plan(future::multicore, workers = 2)
    on.exit(future::plan(old_plan), add = TRUE)
  }
  on.exit(suppressMessages(untrace("icindex_routine", where = getNamespace("VELNO"))), add = TRUE)
  for (way in names(calls)) {
    pids <- tempfile()
    # Children only: the one with the first case waits until another has started, then dies;
    # the others write their process id and wait long.
    tracer <- bquote({
      if (Sys.getpid() != .(Sys.getpid())) {
        if (all(order[1, ] == 8L)) {
          while (!file.exists(.(pids))) Sys.sleep(0.01)
          tools::pskill(Sys.getpid(), tools::SIGKILL)
        }
        written <- paste0(.(pids), Sys.getpid())
        cat(Sys.getpid(), "\n", file = written)
        file.rename(written, .(pids))
        Sys.sleep(30)
      }
    })
    suppressMessages(trace("icindex_routine", tracer, where = getNamespace("VELNO"), print = FALSE))
    expect_error(eval(calls[[way]]),
                 "the forked worker computing cases 1 to 5 \\(process [0-9]+\\) stopped before",
                 info = way)
    waiting <- as.integer(readLines(pids))
    expect_gte(length(waiting), 1L)
    # A child that has been killed can still be signalled for a moment, until R's handler of
    # the signal that it stopped reaps it.
    until <- proc.time()[["elapsed"]] + 5
    while (any(tools::pskill(waiting, 0L)) && proc.time()[["elapsed"]] < until) Sys.sleep(0.05)
    expect_false(any(tools::pskill(waiting, 0L)), info = way)
  }
})

test_that("a worker of the future plan that quits, or a future that fails, gives an error that says so", {
  skip_if_not_installed("future")
  tables <- random_tables(k = 3, n = 23, seed = 14)
  old_plan <- future::plan()
  on.exit(try(future::plan(old_plan), silent = TRUE), add = TRUE)
  # With three chunks on two workers, the third future waits for a free worker, and the plan
  # finds a stopped worker while it waits, as the future is being made: both workers quit, and
  # which of the first two chunks is named depends on which the plan looks at first. The
  # clusters of the cases share their name, so each case also sees what the one before it left
  # on the plan's list of running futures.
  cases <- list(
    list(tracer = quote(quit(save = "no", status = 1)), chunks = 2,
         error = "^a worker of the future plan stopped while computing cases 1 to 11: "),
    list(tracer = quote({Sys.sleep(0.5); quit(save = "no", status = 1)}), chunks = 3,
         error = "^a worker of the future plan stopped while computing cases (1 to 7|8 to 15): "),
    list(tracer = quote(stop("no routine here")), chunks = 2,
         error = "^the future computing cases 1 to 11 failed: no routine here$")
  )
  for (case in cases) {
    # Each case's cluster is stopped as the case ends, also the worker that did not quit.
    local({
      cl <- parallel::makeCluster(2)
      on.exit(stop_cluster(cl))
      future::plan(future::cluster, workers = cl)
      parallel::clusterEvalQ(cl, loadNamespace("VELNO"))
      parallel::clusterCall(cl, trace, "icindex_routine", case$tracer,
                            where = getNamespace("VELNO"), print = FALSE)
      expect_error(icindex(tables$order, tables$patterns, tables$score, cl = "future",
                           chunks = case$chunks),
                   case$error, info = deparse(case$tracer))
      future::plan(future::sequential)
    })
  }
})

test_that("the futures of a multisession plan share a queue of chunks, also when a worker is busy", {
  skip_if_not_installed("future")
  tables <- random_tables(k = 4, n = 40, seed = 15)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  ns <- getNamespace("VELNO")
  calls_here <- 0L
  count <- function() calls_here <<- calls_here + 1L
  suppressMessages(trace("icindex_routine", bquote(.(count)()), where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("icindex_routine", where = ns)), add = TRUE)
  got <- icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = 9)
  expect_identical(got, serial)
  expect_identical(calls_here, 0L)  # every chunk was counted by a worker

  # Another future holds one worker, so the second future of the call waits for it; the first
  # one gives up waiting for the chunk that it took from the queue, which this process then
  # counts itself.
  chunking <- ns$chunking
  patient <- chunking
  patient$queue_wait_seconds <- 0.3
  assignInNamespace("chunking", patient, "VELNO")
  on.exit(assignInNamespace("chunking", chunking, "VELNO"), add = TRUE)
  # The busy future lets its worker go only a second after the first future has taken a chunk
  # from the queue, however long this process takes to make that future.
  base <- ns$channel_base()
  busy <- future::future({
    until <- proc.time()[["elapsed"]] + 60
    while (length(Sys.glob(file.path(base, "velno-*", "taken-3", "by-1"))) == 0L &&
             proc.time()[["elapsed"]] < until) Sys.sleep(0.01)
    Sys.sleep(1)
  }, globals = list(base = base))
  got <- icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = 6)
  expect_identical(got, serial)
  expect_identical(calls_here, 1L)
  future::value(busy)
})

test_that("a multisession worker that quits in the middle of a call gives an error that says so", {
  skip_if_not_installed("future")
  tables <- random_tables(k = 3, n = 23, seed = 16)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  # Two futures at once run on both workers; each leaves the routine set to quit its worker.
  quitting <- lapply(1:2, function(i) future::future({
    loadNamespace("VELNO")
    suppressMessages(trace("icindex_routine", quote(quit(save = "no", status = 1)),
                           where = getNamespace("VELNO"), print = FALSE))
    Sys.sleep(0.5)
  }, packages = NULL))
  invisible(lapply(quitting, future::value))
  expect_error(icindex(tables$order, tables$patterns, tables$score, cl = "future", chunks = 4),
               "^a worker of the future plan stopped while computing cases")
})

test_that("local cores come from the argument, else the options, and no more than the CPUs", {
  cpus <- parallel::detectCores()
  skip_if(is.na(cpus))
  old <- options(VELNO.cores = NULL, mc.cores = NULL)
  on.exit(options(old))
  cases <- list(
    list(cores = NULL, options = list(), expected = 1L),
    list(cores = NULL, options = list(mc.cores = 1), expected = 1L),
    list(cores = NULL, options = list(mc.cores = cpus), expected = cpus),
    list(cores = NULL, options = list(VELNO.cores = 1, mc.cores = cpus), expected = 1L),
    list(cores = 1, options = list(VELNO.cores = cpus), expected = 1L)
  )
  for (case in cases) {
    options(VELNO.cores = NULL, mc.cores = NULL)
    options(case$options)
    expect_identical(local_cores(case$cores), case$expected, info = deparse(case))
  }
  options(VELNO.cores = NULL, mc.cores = NULL)
  expect_warning(got <- local_cores(cpus + 1L),
                 sprintf("'cores' asks for %d processes, more than the %d CPUs", cpus + 1L, cpus))
  expect_identical(got, cpus)
  options(VELNO.cores = 2 * cpus)
  expect_warning(local_cores(NULL), "option 'VELNO.cores' asks for")
  options(VELNO.cores = "four")
  expect_error(local_cores(NULL), "option 'VELNO.cores' must be a single whole number")
  # More cores than CPUs still compute, on as many as there are.
  options(VELNO.cores = NULL)
  expect_warning(got <- icindex(example_order, example_patterns, example_score, cores = cpus + 1),
                 "more than")
  expect_identical(got, c(0L, 12L))
  # icindex() without 'cores' reads the options; a 'cores' given wins over them.
  options(VELNO.cores = "four")
  expect_error(icindex(example_order, example_patterns, example_score),
               "option 'VELNO.cores' must be")
  expect_identical(icindex(example_order, example_patterns, example_score, cores = 1), c(0L, 12L))
})

test_that("calls are cut into chunks by the size of their work", {
  sizes <- list(
    # One process: no chunks up to several seconds of work, since a chunk copies its rows;
    # beyond that, where progress is reported, chunks of at most about a second and 24 MB, but
    # enough cases that the routine's set-up in each stays small: 320 cases, or as many as
    # 64 MB of the ordering table holds, or a second's work, and never less than 16.
    list(n = 1e5, k = 10, workers = 1, engine = "one", progress = TRUE, chunks = 1L),
    list(n = 5e5, k = 10, workers = 1, engine = "one", progress = TRUE, chunks = 86L),
    list(n = 50, k = 20, workers = 1, engine = "one", progress = TRUE, chunks = 1L),
    list(n = 200, k = 20, workers = 1, engine = "one", progress = TRUE, chunks = 12L),
    list(n = 1e4, k = 16, workers = 1, engine = "one", progress = TRUE, chunks = 40L),
    list(n = 5e5, k = 10, workers = 1, engine = "one", progress = FALSE, chunks = 1L),
    # Workers: a few chunks each, more on long calls and large tables, fewer where a chunk
    # would cost more than it computes, and no smaller than the set-up allows while each
    # worker still gets one.
    list(n = 1e5, k = 10, workers = 8, engine = "fork", chunks = 32L),
    list(n = 1e4, k = 10, workers = 8, engine = "fork", chunks = 12L),
    list(n = 4000, k = 14, workers = 8, engine = "fork", chunks = 12L),
    list(n = 1000, k = 14, workers = 8, engine = "fork", chunks = 8L),
    list(n = 50, k = 4, workers = 8, engine = "fork", chunks = 1L),
    list(n = 1000, k = 8, workers = 8, engine = "fork", chunks = 1L),
    list(n = 4000, k = 14, workers = 4, engine = "future", chunks = 7L),
    list(n = 4000, k = 14, workers = Inf, engine = "future", chunks = 1L),
    list(n = 4e4, k = 14, workers = Inf, engine = "future", chunks = 2L),
    # Messages to socket workers stay near two megabytes, files for workers on this machine
    # hold at most 32 MB, for futures on it 128 MB, as far as the set-up allows.
    list(n = 4000, k = 14, workers = 4, engine = "cluster", chunks = 12L),
    list(n = 1e5, k = 10, workers = 4, engine = "files", chunks = 32L),
    list(n = 1e6, k = 10, workers = 4, engine = "files", chunks = 128L),
    list(n = 1e5, k = 10, workers = 4, engine = "future_files", chunks = 8L),
    list(n = 1e6, k = 10, workers = 4, engine = "future_files", chunks = 32L),
    # A queue for the futures of a multisession plan: many small chunks, as for socket workers.
    list(n = 4000, k = 14, workers = 4, engine = "future_queue", chunks = 12L),
    list(n = 1e6, k = 10, workers = 4, engine = "future_queue", chunks = 128L)
  )
  for (s in sizes) {
    info <- paste(names(s), s, sep = " = ", collapse = ", ")
    got <- chunk_plan(s$n, 2^s$k, s$k, s$workers, NULL, s$engine, isTRUE(s$progress))
    expect_identical(got, s$chunks, info = info)
  }
  expect_identical(chunk_plan(1e5, 1024, 10, 1, 7, "one"), 7L)
})

test_that("chunks that workers take as they free up get smaller towards the end of a call", {
  cases <- list(
    list(n = 4000, k = 14, workers = 8, engine = "fork"),
    list(n = 1e5, k = 10, workers = 8, engine = "fork"),
    list(n = 1e5, k = 10, workers = 4, engine = "files"),
    list(n = 4000, k = 14, workers = 4, engine = "future_queue"),
    list(n = 1e4, k = 10, workers = 4, engine = "cluster")
  )
  for (s in cases) {
    info <- paste(names(s), s, sep = " = ", collapse = ", ")
    m <- 2^s$k
    count <- chunk_plan(s$n, m, s$k, s$workers, NULL, s$engine)
    bounds <- plan_bounds(s$n, m, s$k, count, s$workers, NULL, s$engine)
    sizes <- diff(bounds)
    expect_identical(bounds[c(1L, length(bounds))], as.integer(c(0, s$n)), info = info)
    expect_true(all(sizes >= 1L), info = info)
    # Never larger than planned, so every chunk still fits compiled code.
    expect_lte(max(sizes), ceiling(s$n / count), label = info)
    expect_gt(length(sizes), count, label = info)
    expect_false(is.unsorted(rev(sizes)), info = info)
    # The last chunk of each worker is a small one.
    least <- ceiling(least_rows(m, s$k, s$engine))
    expect_true(all(utils::tail(sizes, s$workers) <= least), info = info)
  }
  # Chunks asked for, one process, and futures each of its own stay near-equal.
  expect_identical(plan_bounds(4000, 2^14, 14, 12L, 8, 12, "fork"), chunk_bounds(4000, 12L))
  expect_identical(plan_bounds(1e5, 1024, 10, 52L, 1, NULL, "one"), chunk_bounds(1e5, 52L))
  expect_identical(plan_bounds(4e4, 2^14, 14, 7L, 4, NULL, "future"), chunk_bounds(4e4, 7L))
})

test_that("chunks are consecutive runs of near-equal size, small enough to hand to compiled code", {
  splits <- list(
    list(n = 23, m = 8, asked = 5, chunks = 5L),
    list(n = 23, m = 8, asked = 40, chunks = 23L),
    list(n = 0, m = 8, asked = 8, chunks = 1L),
    list(n = 5, m = 2^26, asked = 1, chunks = 1L),
    # 31 rows of 2^26 positions fit in 2^31 - 1 entries, 32 do not
    list(n = 100, m = 2^26, asked = 1, chunks = 4L),
    list(n = 100, m = 2^26, asked = 10, chunks = 10L),
    list(n = 10, m = 2^30, asked = 1, chunks = 10L)
  )
  for (s in splits) {
    info <- paste(names(s), s, sep = " = ", collapse = ", ")
    chunks <- chunk_count(s$n, s$m, s$asked)
    expect_identical(chunks, s$chunks, info = info)
    bounds <- chunk_bounds(s$n, chunks)
    expect_identical(range(bounds), as.integer(c(0, s$n)), info = info)
    sizes <- diff(bounds)
    expect_length(sizes, chunks)
    expect_lte(diff(range(sizes)), 1)
    expect_true(all(sizes * s$m <= .Machine$integer.max), info = info)
  }
})
