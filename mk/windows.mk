# The package's library for 64-bit Windows, cross-built with mingw-w64, and its checks: the DLL's
# export and import tables, and a load under wine next to a recording stand-in for R.dll.
WIN_DIR := $(BUILD)/windows
WIN_TARGET := x86_64-w64-mingw32
# Debian's R headers declare the same registration interface that R for Windows ships.
WIN_R_INCLUDE := /usr/share/R/include
WIN_CXXFLAGS := -std=c++17 -O2 -Wall -Wextra -I$(WIN_R_INCLUDE)
WIN_CFLAGS := -std=c11 -O2 -Wall -Wextra -I$(WIN_R_INCLUDE)
# The C++ runtime, libgcc and (with a posix-thread toolchain) winpthread go into the DLL itself,
# so that it needs only R.dll and Windows' own DLLs.
WIN_LDFLAGS := -shared -static-libstdc++ -static-libgcc -static
WIN_OBJS := $(WIN_DIR)/obj/init.o $(WIN_DIR)/obj/icindex.o
WIN_RUN := $(WIN_DIR)/run

.PHONY: windows windows-setup windows-test-setup test-windows test-windows-dll test-windows-wine

EXTRA_TESTS += test-windows

windows-setup: setup
	@tools/setup.sh mingw-w64

windows-test-setup: setup
	@tools/setup.sh mingw-w64 wine64

windows: $(WIN_DIR)/VELNO.dll

WIN_HEADERS := $(wildcard src/*.h)

$(WIN_DIR)/obj/init.o: src/init.cpp $(WIN_HEADERS) | windows-setup
	@mkdir -p $(@D)
	$(WIN_TARGET)-g++ $(WIN_CXXFLAGS) -c $< -o $@

$(WIN_DIR)/obj/icindex.o: src/icindex.cpp $(WIN_HEADERS) | windows-setup
	@mkdir -p $(@D)
	$(WIN_TARGET)-g++ $(WIN_CXXFLAGS) -c $< -o $@

# Import library for R.dll, made from the two functions the library calls.
$(WIN_DIR)/libR.dll.a: windows/R.def | windows-setup
	@mkdir -p $(@D)
	$(WIN_TARGET)-dlltool --input-def $< --dllname R.dll --output-lib $@

$(WIN_DIR)/VELNO.dll: src/VELNO-win.def $(WIN_OBJS) $(WIN_DIR)/libR.dll.a
	$(WIN_TARGET)-g++ $(WIN_LDFLAGS) -o $@ src/VELNO-win.def $(WIN_OBJS) $(WIN_DIR)/libR.dll.a

$(WIN_RUN)/VELNO.dll: $(WIN_DIR)/VELNO.dll
	@mkdir -p $(@D)
	cp $< $@

$(WIN_RUN)/R.dll: windows/rstub.c windows/rstub.h | windows-setup
	@mkdir -p $(@D)
	$(WIN_TARGET)-gcc $(WIN_CFLAGS) -shared -static-libgcc -o $@ $<

$(WIN_RUN)/velno_test.exe: windows/velno_test.c windows/rstub.h | windows-setup
	@mkdir -p $(@D)
	$(WIN_TARGET)-gcc $(WIN_CFLAGS) -static-libgcc -o $@ $<

test-windows-dll: $(WIN_DIR)/VELNO.dll | windows-test-setup
	windows/check-dll.sh $<
	windows/check-dll-test.sh $<

test-windows-wine: $(WIN_RUN)/VELNO.dll $(WIN_RUN)/R.dll $(WIN_RUN)/velno_test.exe | windows-test-setup
	windows/wine-test.sh $(WIN_DIR)

test-windows: test-windows-dll test-windows-wine
