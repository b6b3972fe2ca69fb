# Two entry points: `make run` and `make test`. Both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# Warnings fail our own builds; a plain cmake configure leaves them warnings.
WERROR     ?= ON
CMAKE_GEN  += -DCORVESSA_WERROR=$(WERROR)

.PHONY: deps build run test unit asan tsan fuzz pages desktop bench clean

deps:
	@scripts/install-deps

CONFIGURE  = cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone: the tests are built by the targets that run them.
run: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target corvessa
	@exec $(BUILD)/corvessa

unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Memory faults and undefined behaviour in the core fail the run.
asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	    -DCORVESSA_SANITIZE=address,undefined -DCORVESSA_BUILD_SHELL=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Data races between the countdown thread and the commands.
tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	    -DCORVESSA_SANITIZE=thread -DCORVESSA_BUILD_SHELL=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# Bounded fuzzing runs of the command dispatcher, the settings reader, the asset
# table and a service reply on its way to the page.
fuzz: deps
	@fuzz/run

pages: deps
	@tests/pages/run

desktop: build
	@tests/desktop/run $(BUILD)

test: unit asan tsan fuzz pages desktop
	@echo "all test suites passed"

bench: build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz build-bench
