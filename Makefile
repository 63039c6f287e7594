# The two commands of a fresh machine:
#   make run ARGS="scan 8901030383458"   set up, build and run the terminal
#   make test                            set up, build and run every test
BUILD_DIR ?= build
BUILD_TYPE ?= Release
ARGS ?=
# ON: compiler warnings fail the build (CI)
WERROR ?= OFF

.PHONY: setup configure run build test bench format clean

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPOS_WERROR=$(WERROR)

run: configure
	cmake --build $(BUILD_DIR) --target zenthoria-pos
	./$(BUILD_DIR)/zenthoria-pos $(ARGS)

build: configure
	cmake --build $(BUILD_DIR)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j2

bench: setup
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOS_BUILD_TESTS=OFF -DPOS_BUILD_BENCHMARKS=ON
	cmake --build build-bench
	./bench/startup build-bench/zenthoria-pos
	./bench/update_program build-bench

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-bench
