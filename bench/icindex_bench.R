# Time per case of the installed package from R, through .Fortran and through icindex(), on the
# benchmark's main data set: K = 10, N = 1000, all 0/1 patterns, permutation orders, uniform
# scores. Each is timed several times and the fastest run is kept, since the machine is shared.
library(VELNO)
set.seed(10)
k <- 10L
n <- 1000L
m <- 2L^k
patterns <- binary_patterns(k)
score <- matrix(runif(m * k), m, k)
order <- t(replicate(n, sample.int(m)))
storage.mode(patterns) <- "integer"
storage.mode(order) <- "integer"

t_fortran <- min(vapply(1:7, function(i) system.time(
  .Fortran("icindex", result = integer(n), k, n, order, patterns, score, NAOK = TRUE,
           PACKAGE = "VELNO"))[["elapsed"]], numeric(1)))
t_wrapper <- min(vapply(1:7, function(i) system.time(icindex(order, patterns, score))[["elapsed"]],
                        numeric(1)))
cat(sprintf("R, K = %d, N = %d: .Fortran %.1f us per case; icindex() with its checks %.1f us per case\n",
            k, n, 1e6 * t_fortran / n, 1e6 * t_wrapper / n))
