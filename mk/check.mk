# `make check`: builds the source package the way it is published and runs R CMD check --as-cran
# on it in build/check, without network access and without the PDF manual (no LaTeX needed).
# Anything short of "Status: OK" fails the target.
CHECK_DIR := $(BUILD)/check
PKG_VERSION = $(shell sed -n 's/^Version: *//p' DESCRIPTION)
# The dependency check reads the index of the repositories in getOption("repos"), which the
# site profile points at the network; a profile naming an empty local repository replaces it.
CHECK_REPO := $(CURDIR)/$(CHECK_DIR)/repo
# R CMD build copies the whole directory before it drops what .Rbuildignore names, and build/
# holds large trees of the other targets, so it builds from a copy of the top-level entries that
# .Rbuildignore leaves in.
CHECK_SRC := $(CHECK_DIR)/source/VELNO
CHECK_ENV := _R_CHECK_SYSTEM_CLOCK_=0 _R_CHECK_CRAN_INCOMING_=false \
	_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_FORCE_SUGGESTS_=true \
	R_PROFILE=$(CURDIR)/$(CHECK_DIR)/Rprofile

.PHONY: check

EXTRA_TESTS += check

check: setup
	@rm -rf $(CHECK_DIR) && mkdir -p $(CHECK_REPO)/src/contrib
	@: > $(CHECK_REPO)/src/contrib/PACKAGES
	@echo 'options(repos = c(CRAN = "file://$(CHECK_REPO)"))' > $(CHECK_DIR)/Rprofile
	@mkdir -p $(CHECK_SRC)
	ls -A | grep -v -i -E -f <(grep -v '^[[:space:]]*$$' .Rbuildignore) | xargs -I{} cp -a {} $(CHECK_SRC)/
	cd $(CHECK_DIR) && R CMD build --no-manual source/VELNO
	cd $(CHECK_DIR) && $(CHECK_ENV) R CMD check --as-cran --no-manual VELNO_$(PKG_VERSION).tar.gz
	@if grep -q '^Status: OK' $(CHECK_DIR)/VELNO.Rcheck/00check.log; then \
	  echo "R CMD check --as-cran: Status: OK"; \
	else \
	  echo "R CMD check --as-cran did not end in Status: OK" >&2; exit 1; \
	fi
