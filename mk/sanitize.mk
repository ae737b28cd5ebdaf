# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer (leak check
# included), and the concurrency tests under ThreadSanitizer, each in a build directory of its
# own. Every sanitizer stops the program at its first report, which fails the test.
ASAN_DIR := $(BUILD)/asan
TSAN_DIR := $(BUILD)/tsan
SANITIZER_PACKAGES := libasan8 libubsan1 libtsan2
ASAN_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1
# gcc 12's sanitizer runtimes cannot lay out their shadow memory when the kernel randomises mmap
# with more than 28 bits (vm.mmap_rnd_bits); without address randomisation they always can.
# Where the container forbids switching it off, the programs run as they are.
NO_ASLR = $(shell setarch $$(uname -m) -R true >/dev/null 2>&1 && echo setarch $$(uname -m) -R)

.PHONY: test-asan test-tsan sanitizer-setup

EXTRA_TESTS += test-asan test-tsan

sanitizer-setup: | setup
	@tools/setup.sh $(SANITIZER_PACKAGES)

$(ASAN_DIR)/CMakeCache.txt: CMakeLists.txt | sanitizer-setup
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNO_SANITIZE=address,undefined

$(TSAN_DIR)/CMakeCache.txt: CMakeLists.txt | sanitizer-setup
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNO_SANITIZE=thread

# The build runs each test program to list its tests, so it needs the same settings.
test-asan: $(ASAN_DIR)/CMakeCache.txt | sanitizer-setup
	$(ASAN_ENV) $(NO_ASLR) cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) $(NO_ASLR) ctest --output-on-failure -j $(JOBS)

TSAN_TARGETS := icindex_concurrency_test

test-tsan: $(TSAN_DIR)/CMakeCache.txt | sanitizer-setup
	$(TSAN_ENV) $(NO_ASLR) cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && $(TSAN_ENV) $(NO_ASLR) ctest --output-on-failure -j $(JOBS) -R '^icindex_concurrency:'
