# Set-up, build and tests of the VELNO package. `make example` and `make test` install what is
# missing on a Debian machine, so they work on a fresh clone.
SHELL := /bin/bash
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 4 ] && n=4; echo $$n)
BUILD := build
RLIB := $(CURDIR)/$(BUILD)/Rlib
R_ENV := R_LIBS=$(RLIB) R_LIBS_USER=NULL
PKG_SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R src/*.cpp src/*.h src/Makevars* src/*.def man/*.Rd)

.PHONY: setup install example test test-cpp test-r clean

# Further targets live in mk/*.mk; each may add its checks to EXTRA_TESTS, which `make test` runs.
EXTRA_TESTS :=
-include $(sort $(wildcard mk/*.mk))

setup:
	@tools/setup.sh

$(RLIB)/VELNO/DESCRIPTION: $(PKG_SOURCES) | setup
	@mkdir -p $(RLIB)
	R CMD INSTALL --no-test-load --preclean --no-multiarch --library=$(RLIB) .
	@rm -f src/*.o src/*.so

install: setup $(RLIB)/VELNO/DESCRIPTION

example: install
	@$(R_ENV) Rscript tools/example.R

# The C++ tests and benchmarks compile the library with R's own flags, as R CMD INSTALL does.
$(BUILD)/cpp/CMakeCache.txt: CMakeLists.txt Makefile | setup
	cmake -S . -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$$(R CMD config CXXFLAGS)"

test-cpp: setup $(BUILD)/cpp/CMakeCache.txt
	cmake --build $(BUILD)/cpp -j $(JOBS)
	cd $(BUILD)/cpp && ctest --output-on-failure -j $(JOBS)

test-r: install
	cd tests && $(R_ENV) Rscript testthat.R

test: test-cpp test-r $(EXTRA_TESTS)

clean:
	rm -rf $(BUILD) src/*.o src/*.so
