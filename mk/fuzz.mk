# Fuzzing the index routine against the plain loops with libFuzzer (clang), under AddressSanitizer
# and UndefinedBehaviorSanitizer. `make test` runs each build for FUZZ_SECONDS; `make fuzz-long`
# runs each until FUZZ_RUNS executions.
FUZZ_DIR := $(BUILD)/fuzz
FUZZ_SECONDS ?= 30
FUZZ_RUNS ?= 10000000
FUZZ_FLAGS := -std=c++17 -O2 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Isrc -Itest
FUZZ_SOURCES := fuzz/icindex_fuzz.cpp src/icindex.cpp test/oracle.cpp

.PHONY: fuzz fuzz-long fuzz-tools

fuzz-tools: | setup
	@tools/setup.sh clang libclang-rt-dev

# Each input chooses the limits it runs under, so one build covers the paths for large tables.
$(FUZZ_DIR)/icindex_fuzz: $(FUZZ_SOURCES) $(wildcard src/*.h) test/oracle.h | fuzz-tools
	@mkdir -p $(FUZZ_DIR)
	clang++ $(FUZZ_FLAGS) $(FUZZ_SOURCES) -o $@

FUZZ_BINARIES := $(FUZZ_DIR)/icindex_fuzz

fuzz: $(FUZZ_BINARIES)
	@for f in $(FUZZ_BINARIES); do \
	  mkdir -p $$f.corpus && \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=1 $$f.corpus 2>&1 \
	    | grep -E "^(stat::number_of_executed_units|==|SUMMARY)|Done|ERROR|deadly" ; \
	  test $${PIPESTATUS[0]} -eq 0 || exit 1; \
	done

# FUZZ_JOBS processes share the FUZZ_RUNS executions of each build; their logs stay in
# $(FUZZ_DIR), and the line printed at the end adds up what they executed.
FUZZ_JOBS ?= 4
fuzz-long: $(FUZZ_BINARIES)
	@for f in $(FUZZ_BINARIES); do \
	  mkdir -p $$f.corpus $$f.logs && rm -f $$f.logs/* && \
	  (cd $$f.logs && ../$$(basename $$f) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
	    -runs=$$(( $(FUZZ_RUNS) / $(FUZZ_JOBS) )) -max_len=512 -print_final_stats=1 \
	    ../$$(basename $$f).corpus >/dev/null 2>&1); status=$$?; \
	  total=$$(cat $$f.logs/fuzz-*.log | awk '/stat::number_of_executed_units/ {s += $$2} END {print s + 0}'); \
	  echo "$$(basename $$f): $$total executions, exit status $$status"; \
	  test $$status -eq 0 || exit 1; \
	done

EXTRA_TESTS += fuzz
