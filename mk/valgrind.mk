# The R tests once under valgrind's memcheck, in R's own process and in the workers it forks
# (a forked process stays under valgrind). An error in any of them fails the target; R's exit
# status only carries the errors of the first. The whole log stays in build/valgrind.
VALGRIND_DIR := $(BUILD)/valgrind
VALGRIND_LOG := $(VALGRIND_DIR)/testthat.log
VALGRIND := valgrind --error-exitcode=1 --leak-check=no

.PHONY: test-valgrind valgrind-setup

EXTRA_TESTS += test-valgrind

valgrind-setup: | setup
	@tools/setup.sh valgrind

test-valgrind: install | valgrind-setup
	@mkdir -p $(VALGRIND_DIR)
	@echo "R tests under $(VALGRIND) (log: $(VALGRIND_LOG))"
	@(cd tests && $(R_ENV) R -d "$(VALGRIND)" --vanilla -f testthat.R) > $(VALGRIND_LOG) 2>&1; \
	status=$$?; \
	grep -E '^\[ FAIL [0-9]+ \|' $(VALGRIND_LOG) | tail -n 1; \
	processes=$$(grep -c -E '^==[0-9]+== ERROR SUMMARY:' $(VALGRIND_LOG)); \
	errors=$$(sed -n -E 's/^==[0-9]+== ERROR SUMMARY: ([0-9]+) errors.*/\1/p' $(VALGRIND_LOG) \
	  | awk '{ s += $$1 } END { print s + 0 }'); \
	echo "valgrind: $$errors errors in $$processes processes, R exit status $$status"; \
	if [ $$status -ne 0 ] || [ $$errors -ne 0 ] || [ $$processes -eq 0 ]; then \
	  grep -E '^==[0-9]+==' $(VALGRIND_LOG) | head -n 100; \
	  tail -n 30 $(VALGRIND_LOG); \
	  exit 1; \
	fi
