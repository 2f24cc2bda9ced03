# Entry points: `make run` (install, build, start the loopback demo),
# `make run-live` (the same build against the provider's backend and the
# system's tunnel daemon) and `make test` (install, build, every test suite).
# `make test-asan` runs the C++ tests under ASan+UBSan (the real-window tests
# and benchmark programs are left out there: it runs neither).
BUILD      ?= build
ASAN_BUILD ?= build-asan
PACKAGE_BUILD ?= build-package
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 25
JOBS       ?= $(shell nproc)
# Real-window tests at once: 4, or one a core on a smaller machine.
E2E_JOBS   ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && echo $$n || echo 4)
WITH_DISPLAY = scripts/with-display.sh
# The version as project() in CMakeLists.txt gives it (its one home).
VERSION := $(shell sed -n 's/^project.velmora_pro VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
# The page's install and build before a tree is configured; `.ci/run` empties
# it after the first build (the page is built once; building it again would
# rewrite web/dist and so relink the trees built from it).
PAGE_STEP  ?= web

.PHONY: deps web configure build run run-live test test-native test-web test-e2e asan-build test-asan package-build package test-package fuzz-build fuzz soak bench clean

deps:
	bash scripts/install-deps.sh

web: deps
	cd web && npm run build

configure: $(PAGE_STEP)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `run` and `run-live` build only the programs they start (no test suite,
# fuzz replay or benchmark: tests/delivery checks it).
RUN_TARGETS = velmora_road_app
RUN_LIVE_TARGETS = velmora-pro

# The app over the page built for the loopback backend, with the demo backend
# and the stand-in tunnel daemon (scripts/run-demo.mjs); quitting stops all three.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	node scripts/run-demo.mjs ./$(BUILD)/velmora_road_app

run-live: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_LIVE_TARGETS)
	./$(BUILD)/velmora-pro

test: build
	$(MAKE) test-native test-web test-e2e

test-native:
	$(WITH_DISPLAY) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE e2e

test-web:
	cd web && npm test
	$(WITH_DISPLAY) sh -c 'cd web && npm run test:e2e'

# Real-window tests side by side: each brings its own Xvfb and session bus.
test-e2e:
	$(WITH_DISPLAY) ctest --test-dir $(BUILD) --output-on-failure -j $(E2E_JOBS) -L e2e

asan-build: $(PAGE_STEP)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_E2E=OFF -DVELMORA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(WITH_DISPLAY) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE e2e

# The Debian package from a release build with Debian's hardened build flags
# (-O2, as Debian's own packages): ./velmora-pro_$(VERSION)_amd64.deb.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package-build: $(PAGE_STEP)
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON -DVELMORA_TESTS=OFF \
	  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)"
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)

package: package-build
	cd $(PACKAGE_BUILD) && cpack -G DEB

# Installs the package (root), runs it in a real window, removes it again.
test-package: package
	bash tests/package/run.sh velmora-pro_$(VERSION)_amd64.deb

# libFuzzer targets (tests/fuzz), built with clang (which also proves the C++
# builds with clang), each run FUZZ_SECONDS from its committed corpus.
fuzz-build: $(PAGE_STEP)
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	bash scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The connect/disconnect soak alone (it also runs within test-native).
soak: build
	ctest --test-dir $(BUILD) --output-on-failure -L soak

bench: build
	bash bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PACKAGE_BUILD) $(FUZZ_BUILD) web/dist velmora-pro_*.deb
