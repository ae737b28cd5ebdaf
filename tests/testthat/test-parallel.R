# Socket workers started without the caller's library paths in their environment, so that they
# find the package only through the paths that icindex() sends.
socket_cluster_without_paths <- function(workers) {
  saved <- Sys.getenv(c("R_LIBS", "R_LIBS_USER"), unset = NA)
  on.exit({
    for (v in names(saved)) {
      if (is.na(saved[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(saved[v]))
    }
  })
  Sys.unsetenv("R_LIBS")
  Sys.setenv(R_LIBS_USER = tempfile("no-library"))
  parallel::makeCluster(workers, type = "PSOCK")
}

chunk_counts <- list(NULL, 1, 2, 5, 23, 40)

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
  # The progress bar moves between rounds of chunks; a single chunk has nothing to show.
  with_bar <- capture_streams(icindex(tables$order, tables$patterns, tables$score, cl = cl,
                                      chunks = 5, progress = TRUE))
  expect_identical(with_bar$value, serial)
  expect_match(with_bar$stderr, "\\| +0%.*\\|=+\\| 100%$")
  one_chunk <- capture_streams(icindex(tables$order, tables$patterns, tables$score, cl = cl,
                                       chunks = 1, progress = TRUE))
  expect_identical(one_chunk$value, serial)
  expect_identical(one_chunk$stderr, "")
  # The workers keep their own library paths once the call is over.
  expect_identical(parallel::clusterEvalQ(cl, .libPaths()), paths_before)
  expect_identical(unname(icindex(tables$order[0, , drop = FALSE], tables$patterns, tables$score,
                                  cl = cl)), integer(0))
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
})

test_that("one process computing in chunks gives the single-call result", {
  tables <- random_tables(k = 3, n = 23, seed = 9)
  serial <- icindex(tables$order, tables$patterns, tables$score)
  for (chunks in chunk_counts) {
    expect_identical(icindex(tables$order, tables$patterns, tables$score, chunks = chunks), serial)
  }
})

test_that("a cluster whose workers cannot be reached gives an error naming 'cl'", {
  cl <- parallel::makeCluster(1, type = "PSOCK")
  parallel::stopCluster(cl)
  expect_error(icindex(example_order, example_patterns, example_score, cl = cl),
               "the workers of 'cl' could not compute the indexes")
})

test_that("the progress bar goes to standard error when asked for, and only then", {
  runs <- list(
    list(args = list(chunks = 3, progress = TRUE), bar = TRUE),
    list(args = list(chunks = 3, progress = FALSE), bar = FALSE),
    list(args = list(chunks = 3), bar = FALSE),  # not interactive here
    list(args = list(progress = TRUE), bar = FALSE),  # one routine call: nothing to show
    list(args = list(cores = 2, progress = TRUE), bar = TRUE),
    list(args = list(cores = 2, progress = FALSE), bar = FALSE)
  )
  order <- example_order[rep(1:2, 5), ]
  for (run in runs) {
    info <- paste(deparse(run$args), collapse = " ")
    got <- capture_streams(do.call(icindex, c(list(order, example_patterns, example_score), run$args)))
    expect_identical(got$value, rep(c(0L, 12L), 5), info = info)
    expect_identical(got$stdout, "", info = info)
    if (run$bar) {
      expect_match(got$stderr, "\\| +0%.*\\|=+\\| 100%$", info = info)
    } else {
      expect_identical(got$stderr, "", info = info)
    }
  }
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
    rows <- chunk_rows(s$n, chunks)
    expect_length(rows, chunks)
    expect_identical(as.integer(unlist(rows)), seq_len(s$n), info = info)
    sizes <- lengths(rows)
    expect_lte(diff(range(sizes)), 1)
    expect_true(all(sizes * s$m <= .Machine$integer.max), info = info)
  }
})
