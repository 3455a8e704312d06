# make demo           build the bundle and run a scripted MCP session end to end
# make test           build and run every test
# make test-sanitize  the same tests under AddressSanitizer and UBSan
# make fuzz           the libFuzzer targets for a bounded time (FUZZ_SECONDS each)
# make bench          release build of the benchmarks, with a table of ratios
# make soak           a million mixed requests; the helper's memory and descriptors must stay flat
# make macos          cross-build for macOS (arm64, x86_64, universal) and check it
# make hosts          real assistants' apps from npm, each given the helper in its own form (never part of test or CI)

JOBS ?= $(shell nproc)
# Many tests wait on the programs they start; more of them at once than a few
# only crowds a small machine and stretches those waits.
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
FUZZ_SECONDS ?= 30
CMAKE_FLAGS ?=
# Passed on to ctest, e.g. --output-junit <file> for CI's test logs.
CTEST_FLAGS ?=

.PHONY: all deps node-deps build test test-sanitize fuzz demo bench soak macos hosts clean

all: build

deps:
	@bash scripts/install-deps

# The end-to-end client tests and the demo use the official MCP SDK, pinned in
# the committed lock file.
node-deps: deps
	@if [ -f tests/client/package-lock.json ]; then \
	  if [ ! -d tests/client/node_modules ] || [ tests/client/package-lock.json -nt tests/client/node_modules ]; then \
	    cd tests/client && npm ci --no-audit --no-fund && touch node_modules; \
	  fi; \
	fi

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build node-deps
	cd build && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600 $(CTEST_FLAGS)

test-sanitize: deps node-deps
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKST_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(TEST_JOBS) --timeout 900 $(CTEST_FLAGS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKST_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run-all build-fuzz

demo: build node-deps
	@bash scripts/demo build

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKST_BENCH=ON -DKST_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@bash bench/run-all build-bench

soak: build
	cmake --build build -j $(JOBS) --target kestrum-soak
	build/tests/reliability/kestrum-soak

# Large downloads, pinned in scripts/host-support; see scripts/hosts.
hosts: build
	@bash scripts/hosts build

macos:
	@JOBS=$(JOBS) bash scripts/build-macos

clean:
	rm -rf build build-sanitize build-fuzz build-bench build-macos build-macos-arm64 build-macos-x86_64
