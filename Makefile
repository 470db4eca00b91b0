# The two commands: `make` builds every tool into build/bin/, `make test`
# builds and runs every test.
BUILD        ?= build
ASAN_BUILD   ?= build-sanitize
FUZZ_BUILD   ?= build-fuzz
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
PACKAGES     := cmake ninja-build g++ libgtest-dev libgmock-dev

.PHONY: all tools test test-sanitize fuzz prerequisites clean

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
