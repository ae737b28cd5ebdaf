# `make format`: the C++ sources must be formatted as the project's .clang-format says;
# `make format-fix` rewrites them so.
FORMAT_FILES := $(wildcard src/*.h src/*.cpp test/*.h test/*.cpp fuzz/*.cpp bench/*.cpp)

.PHONY: format format-fix format-setup

EXTRA_TESTS += format

format-setup: | setup
	@tools/setup.sh clang-format

format: | format-setup
	clang-format --dry-run --Werror $(FORMAT_FILES)

format-fix: | format-setup
	clang-format -i $(FORMAT_FILES)
