# Two entry points: `make run` builds and starts the workstation on the sample
# system ROM; `make test` builds and runs every test in the release, sanitizer
# and fuzz configurations. Both install what is missing first.
# Two jobs more than cores, as Ninja picks by itself: a job waiting on its
# disk, a peer or a time-out leaves its core to another.
JOBS ?= $(shell echo $$(( $$(nproc) + 2 )))
CMAKE_GEN = -G Ninja
# CI builds with warnings as errors and fails a test whose independent
# reference (lua5.4, penlight, Python) is missing; a person's build only
# shows the warnings and reports such a test as skipped.
CMAKE_CI = $(if $(CI),-DKVD_WERROR=ON -DKVD_REQUIRE_REFERENCES=ON,-DKVD_WERROR=OFF -DKVD_REQUIRE_REFERENCES=OFF)

.PHONY: run test setup configure build build-asan build-tsan test-release test-asan test-fuzz test-tsan bench

# The set-up leaves a stamp behind, so `bash tools/setup.sh && make ...` runs
# it once; `make setup` runs it again.
SETUP_STAMP = .deps/setup.stamp

setup:
	bash tools/setup.sh

$(SETUP_STAMP): tools/setup.sh
	bash tools/setup.sh

configure: $(SETUP_STAMP)
	cmake -S . -B build/release $(CMAKE_GEN) $(CMAKE_CI) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVD_BENCH=ON

build: configure
	cmake --build build/release -j $(JOBS)

# The sanitizer build is clang's, so that the fuzz targets (libFuzzer is
# clang's) link the very library objects its tests run: the libraries are
# compiled once for both stages. Naming the compilers (not CC and CXX) makes
# CMake start afresh in a folder configured before with another one.
build-asan: $(SETUP_STAMP)
	cmake -S . -B build/asan $(CMAKE_GEN) $(CMAKE_CI) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DKVD_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)

# Builds only the workstation (and the sample ROM it packs). Without a
# display it runs headless (-x) on SDL's dummy video and audio drivers.
HEADLESS = $(if $(DISPLAY)$(WAYLAND_DISPLAY),,SDL_VIDEODRIVER=$${SDL_VIDEODRIVER:-dummy} SDL_AUDIODRIVER=$${SDL_AUDIODRIVER:-dummy})
run: configure
	cmake --build build/release -j $(JOBS) --target kavelund
	$(HEADLESS) build/release/kernel/kavelund $(if $(DISPLAY)$(WAYLAND_DISPLAY),,-x) $(ARGS)

test-release: build
	cd build/release && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build/asan && ctest --output-on-failure -j $(JOBS) --label-exclude fuzz

# The fuzz targets of the sanitizer build, built with it (the build here only
# checks that they are up to date).
test-fuzz: build-asan
	cd build/asan && ctest --output-on-failure -j $(JOBS) --label-regex fuzz --no-tests=error

# Each stage prints how long it took (build and tests), failed or not.
STAGE = @t0=$$(date +%s); $(MAKE) --no-print-directory $(1); rc=$$?; \
	t=$$(( $$(date +%s) - t0 )); \
	echo "== stage $(1): $$((t / 60))m$$((t % 60))s, $$([ $$rc = 0 ] && echo passed || echo failed)"; \
	exit $$rc

test:
	$(call STAGE,test-release)
	$(call STAGE,test-asan)
	$(call STAGE,test-fuzz)

# The thread sanitizer over what runs threads: the host layer's tests and the
# end-to-end runs of notes, downloads, sockets, sound and captures. A report
# fails the test it shows in. Kept out of `make test`, whose time it would
# more than double.
TSAN_TESTS = ^host_|^capture_|^kernel_e2e_notes_heard$$
build-tsan: $(SETUP_STAMP)
	cmake -S . -B build/tsan $(CMAKE_GEN) $(CMAKE_CI) -DCMAKE_BUILD_TYPE=Debug -DKVD_TSAN=ON
	cmake --build build/tsan -j $(JOBS)

test-tsan: build-tsan
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_host_libraries.supp" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Each benchmark program prints its ratios beside their goals; the release
# build runs them all once at a tiny size as tests (bench_smoke_*).
bench: $(SETUP_STAMP)
	cmake -S . -B build/bench $(CMAKE_GEN) $(CMAKE_CI) -DCMAKE_BUILD_TYPE=Release -DKVD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/tools/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
