# The two commands: `make` builds every tool into build/bin/, `make test`
# builds and runs every test. tools/packages.sh holds the packages each
# needs and installs the missing ones.
BUILD        ?= build
ASAN_BUILD   ?= build-sanitize
FUZZ_BUILD   ?= build-fuzz
JOBS         ?= $(shell nproc)
CMAKE_FLAGS  ?=
PREFIX       ?= /usr/local
DESTDIR      ?=

.PHONY: all tools test test-sanitize fuzz fuzz-run install build-packages clean

all: tools

build-packages:
	@bash tools/packages.sh build

$(BUILD)/build.ninja: | build-packages
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

tools: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target tools -j $(JOBS)

# The programs the tests run come in before the build, so none is skipped.
test: $(BUILD)/build.ninja
	@bash tools/packages.sh test
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Installs the tools into $(DESTDIR)$(PREFIX)/bin.
install: tools
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

$(ASAN_BUILD)/build.ninja: | build-packages
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

test-sanitize: $(ASAN_BUILD)/build.ninja
	@bash tools/packages.sh test
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 20

$(FUZZ_BUILD)/build.ninja: | build-packages
	@bash tools/packages.sh fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzz -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS on its corpus in fuzz/corpus/.
fuzz-run: fuzz
	@bash fuzz/run.sh $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
