# Run by parallel_bench.R in a fresh R, once as R starts as usual and once with glibc's
# malloc asked to put its memory in transparent huge pages (GLIBC_TUNABLES set before R starts):
# one process against `cores = 8` at one size, fastest of several runs in rounds, and what
# forking 8 children of the session costs by itself. Prints one line of figures.
# Arguments: K, N, runs, a label for the line.
library(VELNO)
args <- commandArgs(trailingOnly = TRUE)
k <- as.integer(args[[1]])
n <- as.numeric(args[[2]])
repeats <- as.integer(args[[3]])
label <- args[[4]]

here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1L]))
source(file.path(here, "common.R"))
t <- make_tables(k, n)
seconds <- fastest_in_rounds(list(
  one = function() icindex(t$order, t$patterns, t$score),
  cores = function() icindex(t$order, t$patterns, t$score, cores = 8)
), sprintf("K = %d", k), repeats)
forks <- fork_seconds_of(8L, repeats)
cat(sprintf("| K = %d, N = %s | %s | %.2f s | %.2f s (%.1fx) | %.3f s |\n", k,
            format(n, big.mark = ",", scientific = FALSE), label, seconds[["one"]],
            seconds[["cores"]], seconds[["one"]] / seconds[["cores"]], forks))
