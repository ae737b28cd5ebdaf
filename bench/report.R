# Reads the benchmark program's CSV output and prints the table of time per case, then draws the
# plot of time per case against K. Usage: Rscript bench/report.R results.csv plot.png
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
runs <- read.csv(text = lines[grep("^name,|^\"BM_", lines)], stringsAsFactors = FALSE)
runs <- runs[!grepl("_(mean|median|stddev|cv)$", runs$name), ]
runs$kind <- sub("^BM_([A-Za-z]+)/.*", "\\1", runs$name)
to_us <- c(ns = 1e-3, us = 1, ms = 1e3, s = 1e6)
runs$per_case_us <- runs$real_time * to_us[runs$time_unit] / runs$cases
# The machine is shared: of the repetitions of a run, keep the fastest.
runs <- runs[order(runs$per_case_us), ]
runs <- runs[!duplicated(runs$name), ]

sweep <- runs[grepl("/0$", runs$name) | runs$kind == "Direct", ]
pick <- function(kind, k, column = "per_case_us") {
  row <- sweep[sweep$kind == kind & sweep$K == k, column]
  if (length(row) == 0) NA else row[1]
}
ks <- sort(unique(sweep$K))
table <- data.frame(
  K = ks,
  library_us = sapply(ks, pick, kind = "Library"),
  direct_us = sapply(ks, pick, kind = "Direct"),
  floor_us = sapply(ks, pick, kind = "Fill"),
  workspace_bytes = sapply(ks, pick, kind = "Library", column = "workspace_bytes"),
  ranked_bytes = sapply(ks, pick, kind = "Library", column = "ranked_bytes")
)
table$speedup <- table$direct_us / table$library_us
table$library_per_floor <- table$library_us / table$floor_us
table$workspace_per_ranked <- table$workspace_bytes / table$ranked_bytes

fmt <- function(x, digits = 3) ifelse(is.na(x), "-", formatC(x, digits = digits, format = "g"))
cat("| K | library (us/case) | direct loops (us/case) | speed-up | floor: fill ranked (us/case) |",
    "library / floor | workspace (bytes) | workspace / 4*K*2^K |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(table))) {
  with(table[i, ], cat(sprintf("| %d | %s | %s | %s | %s | %s | %.0f | %s |\n", K, fmt(library_us),
                               fmt(direct_us), fmt(speedup, 4), fmt(floor_us),
                               fmt(library_per_floor, 2), workspace_bytes,
                               fmt(workspace_per_ranked, 2))))
}

growth <- function(from, to, column) table[table$K == to, column] / table[table$K == from, column]
single <- runs[runs$kind == "Library" & runs$cases == 1, ]
cat(sprintf("\nper-case growth K = 12 -> 16: library %.1fx (direct loops, extrapolated: 4^4 * 16/12 = 341x)\n",
            growth(12, 16, "library_us")))
for (i in seq_len(nrow(single))) {
  cat(sprintf("one case at K = %d, set-up included: %.3f s\n", single$K[i], single$per_case_us[i] / 1e6))
}
if (all(c(16, 20) %in% single$K)) {
  cat(sprintf("growth of one call with one case, K = 16 -> 20: %.1fx\n",
              single$per_case_us[single$K == 20] / single$per_case_us[single$K == 16]))
}
k10 <- runs[runs$kind == "Library" & runs$K == 10 & runs$cases == 1000, "per_case_us"]
cat(sprintf("K = 10, N = 1000: %.1f us per case; direct loops %.0f us per case: %.0fx faster\n",
            min(k10), pick("Direct", 10), pick("Direct", 10) / min(k10)))

png(args[2], width = 800, height = 560, res = 110)
plotted <- table[, c("library_us", "direct_us", "floor_us")] / 1e6
matplot(table$K, plotted, type = "b", log = "y", pch = c(19, 17, 15), lty = 1,
        col = c("#1b6ca8", "#c0392b", "#7f8c8d"), xlab = "K (attributes; 2^K patterns)",
        ylab = "seconds per case (log scale)", main = "VELNO icindex: time per case")
legend("topleft", c("library", "direct double loops", "floor: filling ranked"),
       col = c("#1b6ca8", "#c0392b", "#7f8c8d"), pch = c(19, 17, 15), lty = 1, bty = "n")
invisible(dev.off())
