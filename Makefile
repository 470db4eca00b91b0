# The two commands: `make` builds every tool into build/bin/, `make test`
# builds and runs every test.
BUILD        ?= build
ASAN_BUILD   ?= build-sanitize
FUZZ_BUILD   ?= build-fuzz
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
PACKAGES     := cmake ninja-build g++ libgtest-dev libgmock-dev

.PHONY: all tools test test-sanitize fuzz fuzz-run prerequisites clean

all: tools

prerequisites:
	@bash tools/prerequisites.sh $(PACKAGES)

$(BUILD)/build.ninja: | prerequisites
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

tools: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tools -j $(JOBS)

test: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/build.ninja: | prerequisites
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

test-sanitize: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 20

$(FUZZ_BUILD)/build.ninja: | prerequisites
	@bash tools/prerequisites.sh clang-16 libclang-rt-16-dev
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzz -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS on its corpus in fuzz/corpus/.
fuzz-run: fuzz
	@bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
