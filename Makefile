# Entry points on a fresh Debian 12 machine: each target installs what is missing, configures and
# builds before it does its own work. A warm machine skips straight to the build.
#
#   make run [SCENARIO=file]   build and run build/App.app/App (with --scenario FILE when given)
#   make test                  build and run the whole test suite through ctest
#   make bench                 build and run the benchmarks, then print their ratio lines
#   make clean                 remove the build directory

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PACKAGES := cmake ninja-build g++ pkg-config libjavascriptcoregtk-4.1-dev liburiparser-dev libplist-dev \
            nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev
BENCH_PACKAGES := hyperfine

.PHONY: all run test bench clean deps bench-deps configure build

all: build

# `dpkg -s` knows a removed package by its leftover configuration too, so only "install ok installed"
# counts. The package lists of a fresh machine are empty or stale, hence the single update first.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg -s "$$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; \
	  if [ "$$(id -u)" -ne 0 ]; then \
	    command -v sudo >/dev/null || { echo "missing packages:$$missing (and no sudo to install them)" >&2; exit 1; }; \
	    sudo=sudo; \
	  fi; \
	  echo "installing:$$missing"; \
	  $$sudo apt-get update && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

bench-deps: deps
	$(call install_missing,$(BENCH_PACKAGES))

# Configured once; later changes to the CMake files are picked up by ninja itself.
configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	cmake --build $(BUILD) -j $(JOBS) --target App
	$(BUILD)/App.app/App $(if $(SCENARIO),--scenario $(SCENARIO))

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: bench-deps configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
