# Thin wrapper over CMake. `make test` installs what is missing, builds and runs every test.
JOBS ?= $(shell nproc)
BUILD ?= build
GEN := -G Ninja

.PHONY: all deps build test asan fuzz fuzz-road bench demo clean

all: build

deps:
	@scripts/deps.sh

CONFIGURE = cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DM3UA_SANITIZE=ON -DM3UA_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Runs every decoder on arbitrary bytes for FUZZ_SECONDS, seeded by the encoders.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DM3UA_FUZZ=ON -DM3UA_TESTS=OFF -DM3UA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_decoders fuzz_seed
	rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
	build-fuzz/fuzz/fuzz_seed build-fuzz/corpus
	build-fuzz/fuzz/fuzz_decoders -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	  -print_final_stats=1 build-fuzz/corpus

# One cycle of the two programs against each other over SCTP (natively, or in the test VM where
# this kernel has none), both outputs, then the end-to-end test's check of them. The first line
# says where it runs, the last whether the cycle was healthy; the exit status is non-zero when it
# was not. A cycle takes about 43 s; the check wants the start of the next one as well.
DEMO_SECONDS ?= 45
demo: deps
	@tools/vm/demo.sh $(BUILD) $(DEMO_SECONDS) $(JOBS) $(CONFIGURE)

# Drives a stack provisioned as either program side, a local ASP towards a remote ASP, or an SGP
# of another shape, through arbitrary received messages, ticks, requests, connection losses and
# deletes, pool and timer shortages for FUZZ_SECONDS (FUZZ_ARGS: more libFuzzer options, such as
# -fork=2), seeded by what each program side receives in the two-stack scenarios, by every ASP
# of the other shapes coming up and going active, and by each shape holding what a way down must
# end, with the steps as its dictionary. road-corpus is kept across runs.
FUZZ_ARGS ?=
fuzz-road: build
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DM3UA_FUZZ=ON -DM3UA_TESTS=OFF -DM3UA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_road fuzz_road_seed
	rm -rf build-fuzz/road-seeds && mkdir -p build-fuzz/road-seeds build-fuzz/road-corpus
	for t in $(filter-out %.cmake,$(wildcard $(BUILD)/tests/test_twostack_*)); do \
	  M3UA_ROAD_SEEDS=$(CURDIR)/build-fuzz/road-seeds $$t > /dev/null || exit 1; done
	build-fuzz/fuzz/fuzz_road_seed build-fuzz/road-seeds
	build-fuzz/fuzz/fuzz_road -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -dict=fuzz/road.dict \
	  -print_final_stats=1 $(FUZZ_ARGS) build-fuzz/road-corpus build-fuzz/road-seeds

bench: build
	$(BUILD)/bench/m3ua_bench --benchmark_min_time=0.2
	$(BUILD)/bench/m3ua_bench_transfer --benchmark_min_time=0.2

clean:
	rm -rf build build-asan build-fuzz
