# Run by parallel_bench.R in a fresh R, once as R starts as usual and once with glibc's
# malloc asked to put its memory in transparent huge pages (GLIBC_TUNABLES set before R starts):
# one process against `cores = 8` at one size, fastest of several runs in turns, and what
# forking 8 children of the session costs by itself. Prints one line of figures.
# Arguments: K, N, runs, a label for the line.
library(VELNO)
args <- commandArgs(trailingOnly = TRUE)
k <- as.integer(args[[1]])
n <- as.numeric(args[[2]])
repeats <- as.integer(args[[3]])
label <- args[[4]]

# The same tables as parallel_bench.R makes for this size.
set.seed(k * 1000 + n %% 997)
m <- 2L^k
order <- matrix(0L, n, m, dimnames = list(paste0("case", seq_len(n)), NULL))
for (i in seq_len(n)) order[i, ] <- sample.int(m)
patterns <- binary_patterns(k)
score <- matrix(runif(m * k), m, k)

best <- c(one = Inf, cores = Inf, forks = Inf)
for (round in seq_len(repeats)) {
  gc()
  best[["one"]] <- min(best[["one"]], system.time(one <- icindex(order, patterns, score))[["elapsed"]])
  gc()
  best[["cores"]] <- min(best[["cores"]], system.time(
    forked <- icindex(order, patterns, score, cores = 8))[["elapsed"]])
  if (!identical(forked, one)) stop("cores = 8 differs from one process")
  best[["forks"]] <- min(best[["forks"]], system.time(parallel::mccollect(lapply(1:8, function(i) {
    parallel::mcparallel(NULL)
  })))[["elapsed"]])
}
cat(sprintf("| K = %d, N = %s | %s | %.2f s | %.2f s (%.1fx) | %.3f s |\n", k,
            format(n, big.mark = ",", scientific = FALSE), label, best[["one"]], best[["cores"]],
            best[["one"]] / best[["cores"]], best[["forks"]]))
