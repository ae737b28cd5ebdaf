# `make bench`: the Google Benchmark program (K = 4..20, the direct loops up to K = 12), its JSON
# figures and a table and plot under bench/, then the short R benchmark of the installed package.
BENCH_FLAGS ?= --benchmark_min_time=0.2 --benchmark_repetitions=5

.PHONY: bench

bench: setup $(BUILD)/cpp/CMakeCache.txt install
	cmake --build $(BUILD)/cpp -j $(JOBS) --target icindex_bench
	$(BUILD)/cpp/icindex_bench $(BENCH_FLAGS) --benchmark_format=csv \
	  --benchmark_out=bench/results.json --benchmark_out_format=json > $(BUILD)/bench.csv
	Rscript bench/report.R $(BUILD)/bench.csv bench/per_case.png | tee bench/table.md
	$(R_ENV) Rscript bench/icindex_bench.R | tee bench/r_bench.txt
