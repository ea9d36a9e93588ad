# SPDX-License-Identifier: MIT
# The two commands users run: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-asan tidy format check-format fuzz soak bench install deb clean

all: build

deps:
	@tools/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and the libraries it links: the tests, benchmarks and
# tools wait for `make build` or `make test`.
run: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quillmark
	$(BUILD)/quillmark

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test under AddressSanitizer, UBSan and LeakSanitizer. exitcode=23 tells a
# sanitizer's finding apart from the program's own exit statuses (0 and 1);
# tests/lsan.supp holds the toolkit's own leaks, whose stacks are seen only
# with full unwinding (fast_unwind_on_malloc=0); the build puts them inside
# every program, so that no test reads them from the source tree.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=23:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1 \
	  LSAN_OPTIONS=print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=23 \
	  ctest --output-on-failure -j $(JOBS)

# clang-tidy over src/ with the checks of .clang-tidy; fails on any finding.
# The build comes first, so that the files it generates exist.
tidy: build
	tools/tidy $(BUILD)

# Each libFuzzer target for FUZZ_SECONDS (default 60), built with clang.
fuzz: deps
	cmake -S fuzz -B $(or $(FUZZ_BUILD),build-fuzz) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(or $(FUZZ_BUILD),build-fuzz) -j $(JOBS)
	fuzz/run-fuzzers $(or $(FUZZ_BUILD),build-fuzz) $(or $(FUZZ_SECONDS),60)

# The randomised soaks at full length: SOAK_COMMANDS commands (default 5000)
# on a local folder, and SOAK_SLOW_STEPS (default 500) on a slow mount where
# each is cancelled at a random moment or left to finish, from seed
# SOAK_SEED (default: the clock; the seed is printed either way); then
# KILL_STEPS (default 500) kills of the program while it renames, from seed
# KILL_SEED.
soak: build
	cd $(BUILD)/tests && QM_TEST_DPI=96 QM_SOAK_COMMANDS=$(or $(SOAK_COMMANDS),5000) \
	  QM_SOAK_SLOW_STEPS=$(or $(SOAK_SLOW_STEPS),500) \
	  $(if $(SOAK_SEED),QM_SOAK_SEED=$(SOAK_SEED)) \
	  $(CURDIR)/tools/with-xvfb 96 ./gui_tests --gtest_filter='Soak*'
	cd $(BUILD)/tests && QM_KILL_STEPS=$(or $(KILL_STEPS),500) $(if $(KILL_SEED),QM_KILL_SEED=$(KILL_SEED)) \
	  $(CURDIR)/tools/with-xvfb 96 ./app_tests --gtest_filter='KillSoak*'

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

deb: build
	cd $(BUILD) && cpack -G DEB

# The benchmark: its results in $(BUILD)/bench/results.json, and from them
# the report doc/benchmarks.md (replaced) and the figures between the
# markers of README.md. BENCH_ARGS go to run-bench: "--smallest" for a quick
# look, "--only slow,sshfs" for some rows (the report then holds only those).
bench: build
	bench/make-bench $(BUILD) $(BUILD)/bench/results.json doc/benchmarks.md README.md $(BENCH_ARGS)

# The code's style (.clang-format): `make format` applies it to every C and
# C++ source, `make check-format` changes nothing and fails when a file differs.
format: deps
	tools/format

check-format: deps
	tools/format --check

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
