# Wraps CMake so that one command does all set-up on a fresh Debian machine.
BUILD ?= build
CMAKE_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# CMake's own makefiles run under this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test test-sanitize clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The handset at this terminal with the bundled configuration examples/:
# the keyboard is its keypad, and it speaks through the desktop's audio
# device (where none opens it says so and shows what it would say).
# More options after RUN_ARGS=, e.g. RUN_ARGS="--clock 10:44:50 --trace".
# It builds apart, in $(RUN_BUILD)/, with only what the clock needs
# (scripts/run-packages.txt), so that it and `make test` do not rebuild
# each other's; one line per stage, the rest in $(RUN_BUILD)/make-run.log.
RUN_ARGS ?=
RUN_BUILD ?= build-run
.PHONY: run
run:
	@scripts/make-run.sh $(RUN_BUILD) $(JOBS)
	@$(RUN_BUILD)/handset --config-dir $(RUN_BUILD)/examples $(RUN_ARGS)

# Installs under PREFIX: the program as bin/zandelorix, the module and its
# ARM image, the voice packs, the man pages and the systemd user unit.
PREFIX ?= /usr/local
.PHONY: install deb
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/zandelorix_<version>_<arch>.deb, for /usr.
deb: build
	@cd $(BUILD) && cpack -G DEB

# Makes the voice packs again, build/voices/<language>, whatever is up to date.
.PHONY: voices
voices: configure
	@cmake --build $(BUILD) --target voices-force

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@$(MAKE) --no-print-directory test BUILD=build-sanitize \
		CMAKE_ARGS="-DZANDELORIX_SANITIZE=ON $(CMAKE_ARGS)"

# Every libFuzzer target, built with clang in build-fuzz/, run FUZZ_SECONDS
# each; inputs that break one are kept in build-fuzz/fuzz/artifacts/.
FUZZ_SECONDS ?= 180
.PHONY: fuzz
fuzz: deps
	@cmake -S . -B build-fuzz -DZANDELORIX_FUZZ=ON -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ $(CMAKE_ARGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The performance bench, built in build-bench/: prints one table and writes
# it with the machine's description to build-bench/RESULTS.md; RECORD=1
# writes it over the committed bench/RESULTS.md too. Not part of test.
RECORD ?=
.PHONY: bench
bench: deps
	@BENCH_RECORD=$(RECORD) BENCH_JOBS=$(JOBS) bench/run.sh build-bench

clean:
	rm -rf build build-run build-sanitize build-fuzz build-bench
