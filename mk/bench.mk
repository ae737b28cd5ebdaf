# `make bench`: the Google Benchmark program (K = 4..20 on five score kinds and three pattern
# kinds, the direct loops up to K = 12), its figures under build/bench/, the report bench/table.md
# and plot bench/per_case.png, then the R benchmarks of the installed package: per case, and what
# icindex() costs on top of the bare .Fortran call (bench/front_bench.R, into build/front_bench.txt).
# The program times all its benchmarks in turns, round after round (see bench/icindex_bench.cpp);
# BENCH_FLAGS may set --rounds=n, --turn_seconds=x, --max_seconds=x and
# --benchmark_filter=<regex>.
BENCH_FLAGS ?=
# The whole program runs BENCH_PASSES times; the report keeps each benchmark's fastest pass.
BENCH_PASSES ?= 1

.PHONY: bench

bench: setup $(BUILD)/cpp/CMakeCache.txt install
	cmake --build $(BUILD)/cpp -j $(JOBS) --target icindex_bench
	@mkdir -p $(BUILD)/bench
	for p in $$(seq $(BENCH_PASSES)); do \
	  $(BUILD)/cpp/icindex_bench $(BENCH_FLAGS) --benchmark_format=csv \
	    --benchmark_out=$(BUILD)/bench/results-$$p.json --benchmark_out_format=json \
	    > $(BUILD)/bench/results-$$p.csv || exit 1; \
	done
	set -o pipefail; Rscript bench/report.R \
	  $$(seq -s, -f '$(BUILD)/bench/results-%g.csv' $(BENCH_PASSES)) bench/per_case.png \
	  $(BUILD)/bench/results-1.json | tee bench/table.md
	$(R_ENV) Rscript bench/icindex_bench.R | tee bench/r_bench.txt
	$(R_ENV) Rscript bench/parallel_bench.R | tee $(BUILD)/parallel_bench.txt
	$(R_ENV) Rscript bench/front_bench.R | tee $(BUILD)/front_bench.txt
