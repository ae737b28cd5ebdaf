# Reads the CSV output of bench/icindex_bench.cpp, prints the report in markdown (the targets,
# then a table for each) and draws the plot of time per case against K.
# Usage: Rscript bench/report.R results.csv[,more.csv...] plot.png [results.json]
# Several CSV files are passes of the whole program, one after another: each benchmark's figure is
# then its fastest pass. One pass already times every benchmark in turns with all the others.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) {
  stop("usage: Rscript bench/report.R results.csv[,more.csv...] plot.png [results.json]",
       call. = FALSE)
}
read_pass <- function(file) {
  lines <- readLines(file)
  pass <- read.csv(text = lines[grep("^name,|^\"(Library|Direct|Fill)/", lines)],
                   stringsAsFactors = FALSE)
  if ("error_occurred" %in% names(pass)) pass <- pass[!pass$error_occurred %in% TRUE, ]
  pass
}
passes <- lapply(strsplit(args[1], ",")[[1]], read_pass)
runs <- do.call(rbind, passes)
runs <- runs[order(runs$name, runs$real_time), ]
largest_block <- tapply(runs$workspace_bytes, runs$name, max)
runs <- runs[!duplicated(runs$name), ]
runs$workspace_bytes <- as.numeric(largest_block[runs$name])
runs <- runs[order(match(runs$name, passes[[1]]$name)), ]
# Library/K:10/cases:1000/scores:distinct/patterns:binary, Fill/K:10/cases:1000, then the
# suffixes of Google Benchmark.
name_rule <- paste0("^(Library|Direct|Fill)/K:([0-9]+)/cases:([0-9]+)",
                    "(/scores:([a-z0-9_]+)/patterns:([a-z0-9_]+))?.*$")
runs$what <- sub(name_rule, "\\1", runs$name)
runs$K <- as.integer(sub(name_rule, "\\2", runs$name))
runs$cases <- as.integer(sub(name_rule, "\\3", runs$name))
runs$scores <- sub(name_rule, "\\5", runs$name)
runs$patterns <- sub(name_rule, "\\6", runs$name)
to_us <- c(ns = 1e-3, us = 1, ms = 1e3, s = 1e6)
runs$per_case_us <- runs$real_time * to_us[runs$time_unit] / runs$cases

score_kinds <- c("distinct", "runif32", "rounded2", "whole_1_5", "all_tied")
tied_kinds <- score_kinds[-1]
other_patterns <- c("values_0_2", "values_0_15")
library_runs <- runs[runs$what == "Library", ]
# The cases of the main sweep (the most of any 0/1 run at one K) and of the pattern kinds.
cases_for <- function(k) {
  max(library_runs$cases[library_runs$K == k & library_runs$patterns == "binary"], 0)
}
pattern_cases_for <- function(k) {
  max(library_runs$cases[library_runs$K == k & library_runs$patterns == other_patterns[1]], 0)
}

# Time per case of one benchmark; NA when the run has no such benchmark.
pick <- function(what, k, scores = "", patterns = "", cases = cases_for(k), column = "per_case_us") {
  hit <- runs[runs$what == what & runs$K == k & runs$scores == scores &
                runs$patterns == patterns & runs$cases == cases, column]
  if (length(hit) == 0) NA else hit[1]
}
library_us <- function(k, scores, patterns = "binary", cases = cases_for(k)) {
  pick("Library", k, scores, patterns, cases)
}
direct_us <- function(k, scores = "distinct") {
  hit <- runs[runs$what == "Direct" & runs$K == k & runs$scores == scores, "per_case_us"]
  if (length(hit) == 0) NA else hit[1]
}
# Filling `ranked` costs the same for every case, so it is timed on fewer of them at large K.
fill_us <- function(k) {
  hit <- runs[runs$what == "Fill" & runs$K == k, "per_case_us"]
  if (length(hit) == 0) NA else hit[1]
}

# Three significant digits, thousands marked: 0.0985, 22.7, 1,230, 267,000.
fmt <- function(x) {
  vapply(x, function(v) {
    if (is.na(v)) "-" else if (abs(v) >= 100) format(signif(v, 3), big.mark = ",",
                                                     scientific = FALSE)
    else trimws(formatC(signif(v, 3), digits = 3, format = "fg"))
  }, "")
}
fmt_ratio <- function(x) ifelse(is.na(x), "-", sprintf("%.2fx", x))
fmt_big <- function(x) {
  vapply(x, function(v) if (is.na(v)) "-" else format(round(v), big.mark = ","), "")
}
mark <- function(met) ifelse(is.na(met), "not measured", ifelse(met, "met", "NOT MET"))
row <- function(...) cat("|", paste(c(...), collapse = " | "), "|\n")
header <- function(...) {
  row(...)
  row(rep("---", length(c(...))))
}
worst <- function(values, names) {
  if (all(is.na(values))) return(list(value = NA, name = "-"))
  i <- which.max(values)
  list(value = values[i], name = names[i])
}

ks <- sort(unique(library_runs$K[library_runs$scores == "distinct" & library_runs$cases > 1]))
per_kind <- sapply(score_kinds, function(s) sapply(ks, library_us, scores = s))
per_kind <- matrix(per_kind, nrow = length(ks), dimnames = list(ks, score_kinds))
tied_ratio <- per_kind[, tied_kinds, drop = FALSE] / per_kind[, "distinct"]
direct <- sapply(ks, direct_us)
floor_us <- sapply(ks, fill_us)
workspace <- sapply(ks, function(k) {
  max(runs$workspace_bytes[runs$what == "Library" & runs$K == k & runs$patterns == "binary"])
})
ranked_bytes <- 4 * ks * 2^ks
k_is <- function(k) which(ks == k)

# Figures behind the targets.
tied_range <- ks >= 8 & ks <= 20
tied_worst <- worst(tied_ratio[tied_range, ], outer(ks[tied_range], tied_kinds, function(k, s)
  sprintf("%s at K = %d", s, k)))
cliff <- if (all(c(16, 17) %in% ks)) per_kind[k_is(17), ] / per_kind[k_is(16), ] else
  setNames(rep(NA, length(score_kinds)), score_kinds)
cliff_worst <- worst(cliff, score_kinds)
pattern_ratio <- function(k, scores, patterns) {
  n <- pattern_cases_for(k)
  library_us(k, scores, patterns, n) / library_us(k, scores, "binary", n)
}
values_k10 <- sapply(other_patterns, function(p) sapply(c("distinct", "rounded2"), pattern_ratio,
                                                        k = 10, patterns = p))
one_case <- function(k, s) pick("Library", k, s, "binary", cases = 1)
one_case_20 <- sapply(score_kinds, one_case, k = 20) / fill_us(20)
one_case_worst <- worst(one_case_20, score_kinds)
speedup_10 <- sapply(score_kinds, function(s) direct_us(10) / library_us(10, s))
speedup_10_worst <- if (all(is.na(speedup_10))) list(value = NA, name = "-") else
  list(value = min(speedup_10, na.rm = TRUE), name = score_kinds[which.min(speedup_10)])
growth <- function(s) library_us(16, s) / library_us(12, s)
workspace_ratio <- workspace / ranked_bytes
# Below K = 8 the fixed part of the block outweighs `ranked`, a few KB either way.
workspace_range <- ks >= 8
workspace_worst <- worst(workspace_ratio[workspace_range], sprintf("K = %d", ks[workspace_range]))

json_field <- function(field) {
  if (length(args) < 3 || !file.exists(args[3])) return(NA)
  text <- paste(readLines(args[3], n = 100), collapse = " ")
  hit <- regmatches(text, regexec(sprintf("\"%s\": *(\\[[^]]*\\]|\"[^\"]*\")", field), text))[[1]]
  if (length(hit) < 2) NA else gsub("\"|\\[|\\]", "", hit[2])
}

cat("# VELNO benchmark report\n\n")
cat("Written by `make bench` (`bench/report.R`) from",
    if (length(passes) == 1) "one run" else sprintf("%d passes, one after another,", length(passes)),
    "of `bench/icindex_bench.cpp`",
    if (!is.na(json_field("date"))) sprintf("on %s", json_field("date")),
    if (!is.na(json_field("load_avg"))) {
      load <- as.numeric(strsplit(json_field("load_avg"), ",")[[1]])
      sprintf("(load average at the start: %s)", paste(sprintf("%.1f", load), collapse = ", "))
    },
    "with R's compiler flags, one thread. All benchmarks are timed in turns, round after round",
    sprintf("(%s), in a new random order each round;",
            if (!is.na(json_field("timing"))) json_field("timing") else "see the program"),
    sprintf("every figure is the fastest call of one benchmark%s,",
            if (length(passes) > 1) " over the passes" else ""),
    "divided by its cases;",
    "random permutation orders, the same for every kind",
    "at one K. Score kinds: `distinct` (uniform doubles), `runif32` (one of 2^32 values, as",
    "R's `runif()`), `rounded2` (`round(u, 2)`), `whole_1_5` (whole numbers 1..5), `all_tied`",
    "(one value). The floor is merely filling the rearranged table `ranked` for each case.\n\n")

cat("## Targets\n\n")
header("target", "figure", "status")
row("every tied score kind at K = 8..20 at most 1.25x distinct, per case",
    sprintf("worst %s (%s)", fmt_ratio(tied_worst$value), tied_worst$name),
    mark(tied_worst$value <= 1.25))
row("per case K = 16 -> 17 at most 2.5x, every score kind",
    sprintf("worst %s (%s)", fmt_ratio(cliff_worst$value), cliff_worst$name),
    mark(cliff_worst$value <= 2.5))
row("values 0..2 at K = 10 at most 2x the 0/1 tables",
    sprintf("distinct %s, rounded2 %s", fmt_ratio(values_k10[1, 1]), fmt_ratio(values_k10[2, 1])),
    mark(max(values_k10[, 1]) <= 2))
row("values 0..15 at K = 10 at most 3x the 0/1 tables",
    sprintf("distinct %s, rounded2 %s", fmt_ratio(values_k10[1, 2]), fmt_ratio(values_k10[2, 2])),
    mark(max(values_k10[, 2]) <= 3))
row("one case at K = 20, set-up included, at most 1.0x filling `ranked` once, every score kind",
    sprintf("worst %s (%s)", fmt_ratio(one_case_worst$value), one_case_worst$name),
    mark(one_case_worst$value <= 1))
row("K = 10, distinct: at least 3000x the direct loops",
    sprintf("%s x", fmt_big(speedup_10["distinct"])), mark(speedup_10["distinct"] >= 3000))
row("stretch: K = 10, every score kind at least 10,000x the direct loops (about 6.5 us a case)",
    sprintf("worst %s x (%s)", fmt_big(speedup_10_worst$value), speedup_10_worst$name),
    mark(speedup_10_worst$value >= 10000))
row("per-case growth K = 12 -> 16, distinct, at most 32x",
    fmt_ratio(growth("distinct")), mark(growth("distinct") <= 32))
row("workspace at K = 8..20 at most 3x 4*K*2^K, the bytes of `ranked`",
    sprintf("worst %s (%s)", fmt_ratio(workspace_worst$value), workspace_worst$name),
    mark(workspace_worst$value <= 3))

cat("\n## Time per case (us), all 0/1 patterns\n\n")
cat("Speed-up: the direct loops (distinct scores) against the library on distinct scores and on",
    "the slowest tied kind. Workspace: the largest block the library obtains in a call, the",
    "largest over the score kinds.\n\n")
header("K", "cases", score_kinds, "direct loops", "floor: fill ranked", "distinct / floor",
       "worst tied / floor", "speed-up, distinct", "speed-up, worst tied", "workspace (bytes)",
       "workspace / 4*K*2^K")
for (i in seq_along(ks)) {
  worst_tied <- max(per_kind[i, tied_kinds])
  row(ks[i], cases_for(ks[i]), fmt(per_kind[i, ]), fmt(direct[i]), fmt(floor_us[i]),
      fmt_ratio(per_kind[i, "distinct"] / floor_us[i]), fmt_ratio(worst_tied / floor_us[i]),
      fmt_big(direct[i] / per_kind[i, "distinct"]), fmt_big(direct[i] / worst_tied),
      fmt_big(workspace[i]), fmt_ratio(workspace_ratio[i]))
}

cat("\n## Tied scores against distinct scores, per case\n\n")
header("K", tied_kinds, "worst", "target: at most 1.25x (K = 8..20)")
for (i in seq_along(ks)) {
  w <- max(tied_ratio[i, ])
  row(ks[i], fmt_ratio(tied_ratio[i, ]), fmt_ratio(w),
      if (tied_range[i]) mark(w <= 1.25) else "-")
}

cat("\n## Where 16-case blocks end: per case, K = 16 -> 17\n\n")
header("scores", "K = 16 (us/case)", "K = 17 (us/case)", "ratio", "target: at most 2.5x")
for (s in score_kinds) {
  row(s, fmt(library_us(16, s)), fmt(library_us(17, s)), fmt_ratio(cliff[s]), mark(cliff[s] <= 2.5))
}

cat("\n## Other pattern values, per case (us)\n\n")
cat("Random values per cell; the 0/1 tables are all 2^K binary patterns. Fewer cases from",
    "K = 12 on, the same for the three pattern kinds of a row.\n\n")
header("K", "cases", "scores", "0/1", "values 0..2", "values 0..15", "0..2 / 0/1", "0..15 / 0/1",
       "target at K = 10: at most 2x and 3x")
for (k in intersect(c(8, 10, 12, 14, 16), ks)) {
  n <- pattern_cases_for(k)
  for (s in c("distinct", "rounded2")) {
    r <- sapply(other_patterns, pattern_ratio, k = k, scores = s)
    row(k, n, s, fmt(library_us(k, s, "binary", n)), fmt(library_us(k, s, "values_0_2", n)),
        fmt(library_us(k, s, "values_0_15", n)), fmt_ratio(r), if (k == 10)
          sprintf("%s, %s", mark(r[1] <= 2), mark(r[2] <= 3)) else "-")
  }
}

cat("\n## One call with one case, set-up included\n\n")
header("scores", "K = 16 (s)", "K = 20 (s)", "growth K = 16 -> 20",
       "K = 20 / filling ranked once", "target: at most 1.0x")
for (s in score_kinds) {
  row(s, fmt(one_case(16, s) / 1e6), fmt(one_case(20, s) / 1e6),
      fmt_ratio(one_case(20, s) / one_case(16, s)), fmt_ratio(one_case_20[s]),
      mark(one_case_20[s] <= 1))
}
cat(sprintf("\nFilling `ranked` once at K = 20: %s s.\n", fmt(fill_us(20) / 1e6)))

cat("\n## K = 10 against the direct loops\n\n")
cat(sprintf("The direct loops take %s us a case on distinct scores and %s us on rounded2:",
            fmt(direct_us(10)), fmt(direct_us(10, "rounded2"))),
    "their cost hardly depends on the data, so the other kinds are compared with the loops on",
    "distinct scores.\n\n")
header("scores", "library (us/case)", "speed-up", "at least 3000x", "stretch: at least 10,000x")
for (s in score_kinds) {
  row(s, fmt(library_us(10, s)), fmt_big(speedup_10[s]), mark(speedup_10[s] >= 3000),
      mark(speedup_10[s] >= 10000))
}

cat("\n## Per-case growth K = 12 -> 16\n\n")
cat("The direct loops would grow 4^4 * 16/12 = 341x.\n\n")
header("scores", "K = 12 (us/case)", "K = 16 (us/case)", "growth", "target: at most 32x")
for (s in score_kinds) {
  row(s, fmt(library_us(12, s)), fmt(library_us(16, s)), fmt_ratio(growth(s)),
      mark(growth(s) <= 32))
}

png(args[2], width = 900, height = 640, res = 110)
plotted <- cbind(per_kind, direct, floor_us) / 1e6
colours <- c("#1b6ca8", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#c0392b", "#7f8c8d")
symbols <- c(19, 1, 2, 5, 6, 17, 15)
line_types <- c(1, 1, 1, 1, 1, 2, 3)
par(mar = c(5, 6, 4, 1))
matplot(ks, plotted, type = "b", log = "y", pch = symbols, lty = line_types, col = colours,
        xlab = "K (attributes; 2^K patterns)", ylab = "", yaxt = "n",
        main = "VELNO icindex: time per case, all 0/1 patterns")
title(ylab = "time per case (log scale)", line = 4.5)
ticks <- 10^(-7:2)
axis(2, at = ticks, las = 1, cex.axis = 0.8,
     labels = c("0.1 us", "1 us", "10 us", "100 us", "1 ms", "10 ms", "100 ms", "1 s", "10 s",
                "100 s"))
legend("bottomright", c(paste("library,", score_kinds), "direct double loops",
                        "floor: filling ranked"),
       col = colours, pch = symbols, lty = line_types, bty = "n", cex = 0.85)
invisible(dev.off())
