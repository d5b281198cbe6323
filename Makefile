# Candelorix: `make run` and `make test` do all the set-up on a fresh machine.

# several builds may share a machine: cap the parallel jobs
JOBS      ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
GENERATOR ?= Ninja
SAMPLE    ?= samples/sample.cmz

BUILD       := build
BUILD_ASAN  := build-asan
BUILD_REL   := build-release

.PHONY: all deps build asan release test test-main test-asan check-layering run bench tsan clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD_ASAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_ASAN) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCX_CORE_ONLY=ON -DCX_SANITIZE=ON -DCX_BENCH=OFF

asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

$(BUILD_REL)/build.ninja: | deps
	cmake -S . -B $(BUILD_REL) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCX_TESTS=OFF

release: deps $(BUILD_REL)/build.ninja
	cmake --build $(BUILD_REL) -j $(JOBS)

# The library order first, then every test of the normal build, then the
# core tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: check-layering test-asan test-main

# Fails on an include of a library above the includer's, or a Qt header in a
# core library.
check-layering:
	@scripts/check-layering

test-main: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-asan: asan
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) -L core --output-on-failure --timeout 900

# The pass and worker tests under ThreadSanitizer (not part of `make test`).
tsan: deps
	cmake -S . -B build-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCX_CORE_ONLY=ON -DCX_TSAN=ON -DCX_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/tsan.supp \
	  ctest -j $(JOBS) -L core --output-on-failure

# Opens the renderer's window on the bundled sample: it loads, builds the
# ray-kernel scene and renders progressive passes until stopped.
run: release
	./$(BUILD_REL)/candelorix $(SAMPLE)

bench: release
	@for b in $(BUILD_REL)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_REL) build-tsan
