# The main job: indexes of the worked example, then of a random K = 10 data set, timed.
library(VELNO)

patterns <- binary_patterns(2)
score <- matrix(c(0.9, 0.7, 0.3, 0.1,
                  0.8, 0.2, 0.6, 0.1), nrow = 4)
order <- rbind(case1 = c(4L, 2L, 3L, 1L),
               case2 = c(1L, 3L, 2L, 4L))
cat("Worked example (K = 2, N = 2):\n")
print(icindex(order, patterns, score))

set.seed(1)
k <- 10L
n <- as.integer(Sys.getenv("VELNO_EXAMPLE_CASES", "1000"))
m <- 2L^k
binary <- binary_patterns(k)
random_score <- matrix(runif(m * k), m, k)
random_order <- t(replicate(n, sample.int(m)))
elapsed <- system.time(index <- icindex(random_order, binary, random_score))[["elapsed"]]
cat(sprintf("\nRandom data set (K = %d, N = %d): indexes of the first cases\n", k, n))
print(head(index))
cat(sprintf("summary over all %d cases:\n", n))
print(summary(index))
cat(sprintf("time taken: %.3f s (%.1f us per case)\n", elapsed, 1e6 * elapsed / n))
