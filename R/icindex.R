# Discordance index of each case: checks the tables, then counts in compiled code, in one routine
# call or in chunks of cases, on this process or on the workers of a cluster.
icindex <- function(order, patterns, score, cl = NULL, cores = NULL, chunks = NULL,
                    progress = interactive()) {
  patterns <- check_patterns(patterns)
  k <- ncol(patterns)
  m <- nrow(patterns)
  score <- check_score(score, m, k, if (length(dim(order)) == 2L) ncol(order))
  names <- case_names(order)
  order <- check_order(order, m)
  check_cluster(cl, cores)
  check_chunks(chunks)
  check_progress(progress)

  out <- compute_indexes(order, k, patterns, score, cl, cores, chunks, progress)

  if (anyNA(out)) explain_na(out, order, k, patterns, score, cl, cores)
  names(out) <- names
  out
}

# One call of the routine for the cases (rows) of `order`, whose tables have been checked.
icindex_routine <- function(order, k, patterns, score) {
  n <- nrow(order)
  .Fortran(C_icindex, result = integer(n), as.integer(k), as.integer(n), order, patterns, score,
           NAOK = TRUE)$result
}

# The most cases the routine's working memory grows with: it counts cases in blocks.
probe_cases <- as.integer(chunking$block_cases)

# An NA index has one of three causes: an entry of `order` outside 1..M (the routine gives NA for
# that case), an index past the integer range, or working memory that the routine could not
# obtain (it then gives NA for every case of the call). Stops for the first and the last, warns
# for overflow.
explain_na <- function(out, order, k, patterns, score, cl, cores) {
  na <- is.na(out)
  stop_at_bad_entry(order, nrow(patterns), which(na))
  if (k <= max_k_in_int_range ||
        (all(na) && memory_failed(nrow(order), k, patterns, score, cl, cores))) {
    stop("not enough memory for the working tables of 'icindex'", call. = FALSE)
  }
  warning(sprintf("NAs produced by integer overflow: the indexes of %d of %d cases passed the integer range (2^31 - 1)",
                  sum(na), length(na)), call. = FALSE)
}

# Whether the routine, on the same workers, cannot obtain its working memory for these tables:
# it is asked for the indexes of cases that put one pattern at every position. With a pattern
# whose entries are all equal (0/1 tables have one) such a case has index 0, which the routine
# gives once it has its memory, without sorting the scores; with any other its index is at most
# M * choose(K, 2), within the integer range up to K = 23. So NA means memory.
memory_failed <- function(n, k, patterns, score, cl, cores) {
  probe <- matrix(flat_pattern(patterns), min(n, probe_cases), nrow(patterns))
  anyNA(compute_indexes(probe, k, patterns, score, cl, cores, NULL, FALSE))
}

# The first pattern row whose entries are all equal, else 1. The rows still in question are
# narrowed column by column, which looks at few of them past the first columns.
flat_pattern <- function(patterns) {
  rows <- seq_len(nrow(patterns))
  for (a in seq_len(ncol(patterns))[-1L]) {
    rows <- rows[patterns[rows, a] == patterns[rows, 1L]]
    if (length(rows) == 0L) return(1L)
  }
  rows[1L]
}
