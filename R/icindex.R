# Discordance index of each case: checks the tables, then counts in compiled code, in one routine
# call or in chunks of cases, on this process or on the workers of a cluster.
icindex <- function(order, patterns, score, cl = NULL, cores = 1L, chunks = NULL,
                    progress = interactive()) {
  patterns <- check_patterns(patterns)
  k <- ncol(patterns)
  m <- nrow(patterns)
  score <- check_score(score, m, k)
  checked <- check_order(order, m)
  check_cluster(cl, cores)
  check_chunks(chunks)
  check_progress(progress)

  out <- compute_indexes(checked$order, k, patterns, score, cl, cores, chunks, progress)

  if (anyNA(out)) {
    # Up to K = 13 no index can pass the integer range, so an NA means that the routine could not
    # obtain its working memory.
    if (k <= 13L) {
      stop("not enough memory for the working tables of 'icindex'", call. = FALSE)
    }
    warning("NAs produced by integer overflow: an index passed the integer range ",
            "(or the working memory could not be obtained)", call. = FALSE)
  }
  names(out) <- checked$names
  out
}

# One call of the routine for the cases (rows) of `order`, whose tables have been checked.
icindex_routine <- function(order, k, patterns, score) {
  n <- nrow(order)
  .Fortran(C_icindex, result = integer(n), as.integer(k), as.integer(n), order, patterns, score,
           NAOK = TRUE)$result
}

