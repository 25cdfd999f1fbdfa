# The two commands of a fresh machine: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
GEN ?= -G Ninja
# The builds of make stop at a warning; WERROR=OFF builds through them.
WERROR ?= ON
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: help run test setup build build-asan build-fuzz build-tsan bench clean install package
# `make` alone builds.
.DEFAULT_GOAL := build

help:
	@echo "make                 build pixmo and its converters into $(BUILD)/ (same as make build)"
	@echo "make run             build, then play a generated animation with its sound"
	@echo "make test            build every variant and run every test (window tests under Xvfb)"
	@echo "make build-asan      the libraries and their tests under ASan+UBSan, in $(ASAN_BUILD)/"
	@echo "make build-fuzz      the fuzz targets (clang, libFuzzer), in $(FUZZ_BUILD)/"
	@echo "make build-tsan      the read-ahead's tests under ThreadSanitizer, in $(TSAN_BUILD)/"
	@echo "make bench           build, then run the benchmarks"
	@echo "make install         install under PREFIX ($(PREFIX)), staged in DESTDIR when set"
	@echo "make package         a Debian package in $(BUILD)/"
	@echo "make clean           remove the build folders"
	@echo "make setup           install the Debian packages of scripts/packages.txt that are missing"
	@echo "Variables: JOBS (parallel compiles), PREFIX, DESTDIR, WERROR=OFF (warnings not errors)"

setup:
	@scripts/setup.sh

# Configure every time: a subsystem folder joins the build only when cmake runs.
build: setup
	@cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMO_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPIXMO_SANITIZE=ON -DPIXMO_LIBS_ONLY=ON -DPIXMO_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The fuzz targets (clang's libFuzzer); `make test` runs each briefly from its seed corpus.
build-fuzz: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPIXMO_SANITIZE=ON \
		-DPIXMO_LIBS_ONLY=ON -DPIXMO_FUZZ=ON -DPIXMO_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_iff fuzz_writer fuzz_af fuzz_native

# ThreadSanitizer over the read-ahead worker and the lookups' helper threads, with their tests
# (the code that runs on threads of its own beside the main thread). clang's: gcc 12's crashes at start on this kernel.
build-tsan: setup
	@CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DPIXMO_TSAN=ON -DPIXMO_LIBS_ONLY=ON -DPIXMO_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target viewer_read_ahead_test viewer_pass_parts_test

run: build
	scripts/demo.sh $(BUILD)

test: build build-asan build-fuzz build-tsan
	scripts/run-tests.sh $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)

# PREFIX (default /usr/local) and DESTDIR (a staging root) as usual.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package in $(BUILD): pixmo_VERSION_ARCH.deb, installed under /usr.
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	scripts/bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(TSAN_BUILD)
