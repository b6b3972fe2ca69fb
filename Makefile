# Two entry points: `make run` and `make test`. Both install what is missing:
# `make run` only what the program needs, the test targets their tools as well.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# Warnings fail our own builds; a plain cmake configure leaves them warnings.
WERROR     ?= ON
CMAKE_GEN  += -DCORVESSA_WERROR=$(WERROR)
# CMAKE_ARGS (cmake -D settings) reach configure through the environment and
# scripts/cmake-args, never through make's or the shell's word splitting: a
# value with blanks, ";" or "$" arrives whole, as written.
override CMAKE_ARGS := $(value CMAKE_ARGS)
export CMAKE_ARGS
WITH_ARGS  := scripts/cmake-args

.PHONY: deps test-deps build run test unit asan tsan fuzz pages desktop bench deb clean

deps:
	@scripts/install-deps run

test-deps:
	@scripts/install-deps test

# A finished build, whatever an earlier configure of $(BUILD) left in its cache.
CONFIGURE  = $(WITH_ARGS) cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVESSA_DEV_SERVER= >/dev/null

build: test-deps
	@$(CONFIGURE) -DCORVESSA_BUILD_TESTS=ON
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone: the tests are built by the targets that run them.
run: deps
	@$(CONFIGURE) -DCORVESSA_BUILD_TESTS=OFF
	@cmake --build $(BUILD) -j $(JOBS) --target corvessa
	@exec $(BUILD)/corvessa

unit: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Memory faults and undefined behaviour in the core fail the run.
asan: test-deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORVESSA_BUILD_TESTS=ON \
	    -DCORVESSA_SANITIZE=address,undefined -DCORVESSA_BUILD_SHELL=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Data races between the countdown thread and the commands.
tsan: test-deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCORVESSA_BUILD_TESTS=ON \
	    -DCORVESSA_SANITIZE=thread -DCORVESSA_BUILD_SHELL=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# Bounded fuzzing runs of the command dispatcher, the settings reader, the asset
# table and a service reply on its way to the page.
fuzz: test-deps
	@fuzz/run

# The pages as the program embeds them: the build's copy with the bundled script.
pages: test-deps
	@$(CONFIGURE) -DCORVESSA_BUILD_TESTS=ON
	@cmake --build $(BUILD) --target corvessa_pages
	@CORVESSA_PAGES_ROOT=$(abspath $(BUILD))/pages tests/pages/run

desktop: build
	@tests/desktop/run $(BUILD)

test: unit asan tsan fuzz pages desktop
	@echo "all test suites passed"

bench: build
	@bench/run $(BUILD)

# The Debian package, as dist/corvessa_<version>_<arch>.deb, built from the
# commit checked out (HEAD), not from the working tree; CMAKE_ARGS reach its
# configure (the web service's address and key).
deb: test-deps
	@$(WITH_ARGS) scripts/build-deb

# A development build: its windows load pages/ from DEV_SERVER (127.0.0.1
# only), served while it runs, so a changed page shows on reload without a
# rebuild. No other target's build contacts that address or admits its pages.
DEV_BUILD  ?= build-dev
DEV_SERVER ?= http://127.0.0.1:5173

.PHONY: dev
dev: deps
	@$(WITH_ARGS) cmake -S . -B $(DEV_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCORVESSA_BUILD_TESTS=OFF -DCORVESSA_DEV_SERVER=$(DEV_SERVER) >/dev/null
	@cmake --build $(DEV_BUILD) -j $(JOBS) --target corvessa
	@scripts/dev-run $(DEV_SERVER) $(DEV_BUILD)/corvessa

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz build-bench build-deb
