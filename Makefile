# Short names for the common jobs. `make demo` needs cmake, make, a C++
# compiler and python3; `make check` (the test command) also GoogleTest,
# clang, mingw-w64 and wine. Both install what is missing when run as root (tools/ensure-deps.sh).
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN ?= build-asan
FUZZ ?= build-fuzz
# The tests are built where GoogleTest is installed; `make test` and
# `make check` always build them.
TESTS ?= $(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF)
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

.PHONY: all programs deps demo check test asan fuzz bench install clean format format-check check-arm64

# Release build in $(BUILD): the programs, and the tests where GoogleTest is.
all:
	$(CONFIGURE) -DZR_TESTS=$(TESTS)
	cmake --build $(BUILD) -j $(JOBS)

# Only $(BUILD)/zr32, $(BUILD)/zr16 and the link $(BUILD)/zr.
programs:
	$(CONFIGURE) -DZR_TESTS=$(TESTS)
	cmake --build $(BUILD) -j $(JOBS) --target zr32 zr16

# What `make check` needs: GoogleTest, clang; sox, ffmpeg, groff, lintian
# where they can be installed.
deps:
	@bash tools/ensure-deps.sh test

demo:
	@bash tools/ensure-deps.sh build
	@$(MAKE) --no-print-directory programs
	@bash tools/demo.sh $(BUILD)

test:
	$(CONFIGURE) -DZR_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_TESTS=ON -DCMAKE_CXX_FLAGS=-O1
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure -LE slow

fuzz:
	@bash fuzz/run.sh $(FUZZ)

# ARM64 under qemu, the POSIX-fallback build and the build of the standard
# C++ forms that MSVC takes (tools/check-arm64.sh).
check-arm64:
	@bash tools/check-arm64.sh all

# In order, also under make -j.
check:
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory test
	@$(MAKE) --no-print-directory asan
	@$(MAKE) --no-print-directory fuzz
	@$(MAKE) --no-print-directory check-arm64
	@$(MAKE) --no-print-directory check-windows

bench:
	@bash tools/ensure-deps.sh bench
	$(CONFIGURE) -DZR_BENCH=ON -DZR_TESTS=$(TESTS)
	cmake --build $(BUILD) -j $(JOBS) --target zr_kernels
	$(BUILD)/bench/zr_kernels

install: programs
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) build-arm64 build-posix build-portable

# Debian package: $(BUILD)/zr_<version>_<arch>.deb, for `apt install ./zr_*.deb`.
.PHONY: deb
deb: programs
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/zr_*.deb

# The code's layout against .clang-format: format-check lists what differs
# (and fails), format rewrites the files in place.
FORMAT_FILES = $(shell find src tests programs fuzz bench -name '*.cpp' -o -name '*.h' | sort)
format-check:
	@bash tools/ensure-deps.sh format
	clang-format --dry-run --Werror $(FORMAT_FILES)

format:
	@bash tools/ensure-deps.sh format
	clang-format -i $(FORMAT_FILES)

# End-to-end comparison with cp, flac and wavpack on real recordings
# (bench/README.md): the corpus is made once in CORPUS, then compare.sh writes
# the table to bench/results/compare.md. RUNS, CPU, LEVELS, PEERS, SETS and
# WORK pass through to it in the environment.
CORPUS ?= bench/corpus
.PHONY: compare
compare:
	$(CONFIGURE) -DZR_TESTS=$(TESTS)
	cmake --build $(BUILD) -j $(JOBS) --target zr32
	@[ -f $(CORPUS)/LONG.WAV ] || bash bench/make-corpus.sh $(CORPUS)
	bash bench/compare.sh $(CORPUS) $(BUILD)/zr32

# The Windows programs cross-built with mingw-w64, and the Windows test
# binaries run under wine beside the Linux build (tools/check-windows.sh).
.PHONY: check-windows windows-zip
check-windows:
	@bash tools/check-windows.sh build-windows $(BUILD)

# build-windows/zr-1.1-win64.zip: zr32.exe, zr16.exe, ZR.TXT, README.md, LICENSE.
windows-zip:
	@bash tools/windows-zip.sh build-windows
