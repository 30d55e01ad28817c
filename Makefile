# Short names for the common jobs. `make check` is the test command.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN ?= build-asan
FUZZ ?= build-fuzz

.PHONY: all deps demo check test asan fuzz bench install clean check-arm64

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@bash tools/ensure-deps.sh

demo: deps all
	@bash tools/demo.sh $(BUILD)

test: all
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure -LE slow

fuzz:
	@bash fuzz/run.sh $(FUZZ)

# ARM64 under qemu and the POSIX-fallback build (tools/check-arm64.sh).
check-arm64:
	@bash tools/check-arm64.sh all

check: deps test asan fuzz check-arm64

bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZR_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/zr_kernels

install: all
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) build-arm64 build-posix

# Debian package: $(BUILD)/zr_<version>_<arch>.deb, for `apt install ./zr_*.deb`.
.PHONY: deb
deb: all
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/zr_*.deb

# End-to-end comparison with cp, flac and wavpack on real recordings
# (bench/README.md): the corpus is made once in CORPUS, then compare.sh writes
# the table to bench/results/compare.md. RUNS, CPU, LEVELS, PEERS, SETS and
# WORK pass through to it in the environment.
CORPUS ?= bench/corpus
.PHONY: compare
compare:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target zr32
	@[ -f $(CORPUS)/LONG.WAV ] || bash bench/make-corpus.sh $(CORPUS)
	bash bench/compare.sh $(CORPUS) $(BUILD)/zr32
