# Candelorix: `make run` and `make test` do all the set-up on a fresh machine.

# several builds may share a machine: cap the parallel jobs
JOBS      ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)
GENERATOR ?= Ninja
# CI builds with warnings as errors (CI=true in its environment)
WERROR    ?= $(if $(CI),ON,OFF)
SAMPLE    ?= samples/sample.cmz

BUILD       := build
BUILD_ASAN  := build-asan
BUILD_REL   := build-release
BUILD_FUZZ  := build-fuzz
BUILD_BIAS  := build-bias
BUILD_TSAN  := build-tsan

# The AddressSanitizer build compiles with clang, as the fuzz build does:
# clang compiles the instrumented code in about two thirds of GCC's time, and
# `make test` then compiles every core source with both compilers. (The race
# check stays with GCC, which refuses a fence it cannot check.)
ASAN_COMPILER := CC=clang CXX=clang++

# The race check of `make test`: the threaded tests of the program's core
# (passes and their pauses, the worker, the previews, the video export and
# the animation clock, the command states, the network updates and job
# folder) under ThreadSanitizer, by suite (PROGRAM:SUITE). `make tsan` runs
# every core test so.
TSAN_PROGRAMS ?= cx_tests_control cx_tests_online
TSAN_TESTS    ?= :(Passes|PauseTest|WorkerQueue|PreviewSamples|VideoExport|Animation|AnimationActions|ActionStates|FileDropWindow|RenderSize|ViewControl|MainLifeCycle|JobFolderTest|NetUpdateTest|SealedSession)$$
TSAN_ENV      := TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan.supp"

# `make fuzz`: seconds per fuzzer, and which fuzzers (every harness of
# tests/fuzz, NAME_fuzz.cpp, unless named)
FUZZ_TIME ?= 20
FUZZERS   ?= $(patsubst tests/fuzz/%_fuzz.cpp,%,$(wildcard tests/fuzz/*_fuzz.cpp))
# the harnesses write each input to a file: a memory file system keeps them
# fast (a folder of its own per run, removed after it)
FUZZ_TMP  ?= $(shell [ -d /dev/shm ] && echo /dev/shm || echo /tmp)

.PHONY: all deps build asan release tools test test-main test-asan test-tsan test-variations check-layering check-layering-sources check-setting-readers check-file-door check-camera-door check-format check-alone format run bench tsan fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCX_WERROR=$(WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD_ASAN)/build.ninja: | deps
	$(ASAN_COMPILER) cmake -S . -B $(BUILD_ASAN) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DCX_CORE_ONLY=ON -DCX_SANITIZE=ON -DCX_BENCH=OFF -DCX_TEST_LABELS=core -DCX_WERROR=$(WERROR)

asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)

$(BUILD_REL)/build.ninja: | deps
	cmake -S . -B $(BUILD_REL) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCX_TESTS=OFF

# The program and what it needs; the benchmarks come with `make bench`.
release: deps $(BUILD_REL)/build.ninja
	cmake --build $(BUILD_REL) -j $(JOBS) --target candelorix

# The command-line tools the README shows, in the release build: the render
# tool ($(BUILD_REL)/bench/render_bench) and the host extension
# ($(BUILD_REL)/extension/CandelorixExtension.so, which
# extension/tools/export_model.rb loads).
tools: deps $(BUILD_REL)/build.ninja
	cmake --build $(BUILD_REL) -j $(JOBS) --target render_bench CandelorixExtension

# The library order and the source format first, then the core tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded ones under
# ThreadSanitizer, then that every source compiles on its own and every test
# of the normal build (with the checks of what it compiled: the settings'
# one rule, the file door).
# (the layering rules read from the build run among its tests)
test: check-layering-sources check-format test-asan test-tsan check-alone test-main

# Fails on an include of a library above the includer's, or a Qt header in a
# core library; then on the rules read from the objects and syntax trees of
# the build.
check-layering: build check-layering-sources
	@scripts/check-layering --build $(BUILD)

check-layering-sources: deps
	@scripts/check-layering

# Fails on a source that turns text into a value by hand outside the
# settings' one rule (scene/SettingsTable.cpp over text/ValueText.h), read
# from the objects of the build (`make test` runs it among the build's tests).
check-setting-readers: build
	@scripts/check-setting-readers $(BUILD)

# Fails on a source that opens, makes, renames, removes or lists a file
# outside the file seam of store/, read from the objects of the build.
check-file-door: build
	@scripts/check-file-door $(BUILD)

# Fails on a source that sets the camera around the door of the user's
# camera moves (which ask the command table), read from the objects of the
# build.
check-camera-door: build
	@scripts/check-camera-door $(BUILD)

# Fails on a C++ source that .clang-format would change; `make format`
# rewrites them.
check-format: deps
	@scripts/check-format

format: deps
	@scripts/check-format --fix

# Fails on a source that compiles only in its unity batch: the sources that
# changed since the branch left main (on main, since its last commit's first
# parent), or whose headers did, compiled on their own; ALL=1 checks every
# source (scripts/check-alone).
check-alone: build
	@scripts/check-alone --jobs $(JOBS) $(if $(ALL),--all) $(BUILD)

test-main: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-asan: asan
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) -L core --output-on-failure --timeout 900

$(BUILD_TSAN)/build.ninja: | deps
	cmake -S . -B $(BUILD_TSAN) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCX_CORE_ONLY=ON -DCX_TSAN=ON -DCX_BENCH=OFF -DCX_TEST_LABELS=core -DCX_WERROR=$(WERROR)

test-tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target $(TSAN_PROGRAMS)
	cd $(BUILD_TSAN) && $(TSAN_ENV) ctest -j $(JOBS) -L core -R '$(TSAN_TESTS)|^TestIsolation\.' --output-on-failure --timeout 900

# The tests of the test build in other orders and environments, each run
# alone (scripts/test-variations): every test program as one process, in its
# order and shuffled with each of SEEDS; then the whole suite as test-main
# runs it, with a home folder that cannot be written, in a time zone of a
# half-hour offset with daylight saving, in a decimal-comma locale and on one
# core. Not part of `make test`: it runs the suite nine times.
SEEDS ?= 1 2 3
test-variations: build
	scripts/test-variations --jobs $(JOBS) --seeds "$(SEEDS)" $(BUILD)

# Every core test under ThreadSanitizer.
tsan: deps $(BUILD_TSAN)/build.ninja
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && $(TSAN_ENV) ctest -j $(JOBS) -L core --output-on-failure --timeout 900

# Opens the renderer's window on the bundled sample: it loads, builds the
# ray-kernel scene and renders progressive passes until stopped.
run: release
	./$(BUILD_REL)/candelorix $(SAMPLE)

bench: release
	cmake --build $(BUILD_REL) -j $(JOBS) --target benchmarks
	@for b in $(BUILD_REL)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

# Renders the references of the per-pixel statistics test again
# (tests/data/pixel-means/) and says per case whether it changed (they
# reproduce to the byte), beyond its noise or within it, with each group's
# shift and z; a changed case keeps its old reference, and the command fails,
# unless MEANT=1 says the change is meant. Review them in `git diff` before
# committing them.
.PHONY: pixel-references
pixel-references: build
	JOBS=$(JOBS) scripts/update-pixel-references $(if $(MEANT),--meant) $(BUILD)

# Records the fixed-seed render's references again (tests/data/fixed-seed/:
# every stage of each case, pixel by pixel), after a change that is meant to
# change what the engine computes; it first checks that drawing a pass pixel
# by pixel, as the test does, draws the pass the render tool draws.
.PHONY: fixed-seed-references
fixed-seed-references: build
	CX_FIXED_SEED_RECORD=1 $(BUILD)/tests/cx_tests_render --gtest_filter='Sample/FixedSeedRender.*' --gtest_brief=1

# The fixed-seed render test under two emulated processors (qemu's user
# mode, installed when missing): its references hold on any x86-64 processor.
.PHONY: test-emulated
test-emulated: build
	JOBS=$(JOBS) scripts/fixed-seed-emulated $(BUILD)

# Builds in $(BUILD_BIAS)/ the engine and every test program that links a
# source a planted bias of render/PlantedBias.h can reach, once, and runs
# their tests against each plant in turn (3 % on one lobe's weight, one
# light, a later bounce, the sky's ground at a bounce, a step of the
# development or the export; a bounce fewer; a turned sun or environment):
# one line per plant, `caught NAME` or `MISSED NAME`; fails when a plant is
# missed.
.PHONY: bias-check
bias-check: deps
	JOBS=$(JOBS) scripts/bias-check $(BUILD_BIAS)

# The coverage gate of the engine's tests: builds what the bias check runs
# with gcov's branch counts in $(BUILD_COV)/, runs its tests and lists every
# branch of the engine, the sky model and the picture's development and
# export that no test takes; fails on one tests/coverage/untaken-branches.md
# does not list with its reason (scripts/engine-coverage).
BUILD_COV := build-coverage
.PHONY: engine-coverage clean-coverage
engine-coverage: deps
	JOBS=$(JOBS) scripts/engine-coverage $(BUILD_COV)
clean: clean-coverage
clean-coverage:
	rm -rf $(BUILD_COV)

# Coverage-guided fuzzing of every reader of outside input (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), FUZZ_TIME seconds each;
# a harness that finds its reader breaking a promise says which.
# The corpus grows in $(BUILD_FUZZ)/corpus from the saved seeds; what a fuzzer
# finds lands in $(BUILD_FUZZ)/findings/NAME. Mend it, then keep the input in
# tests/fuzz/regressions/NAME: `make test` replays it from then on.
$(BUILD_FUZZ)/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCX_CORE_ONLY=ON -DCX_FUZZ=ON -DCX_TESTS=OFF -DCX_BENCH=OFF

fuzz: deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	@status=0; for f in $(FUZZERS); do \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$f $(BUILD_FUZZ)/findings/$$f; \
	  dict=""; [ -f tests/fuzz/$$f.dict ] && dict="-dict=tests/fuzz/$$f.dict"; \
	  dirs="$(BUILD_FUZZ)/corpus/$$f tests/fuzz/corpus/$$f"; \
	  [ -d tests/fuzz/regressions/$$f ] && dirs="$$dirs tests/fuzz/regressions/$$f"; \
	  echo "== $$f, $(FUZZ_TIME) s"; \
	  tmp=$$(mktemp -d $(FUZZ_TMP)/cx-fuzz-run-XXXXXX); \
	  TMPDIR=$$tmp $(BUILD_FUZZ)/tests/fuzz/cx_fuzz_$$f -max_total_time=$(FUZZ_TIME) -timeout=20 -rss_limit_mb=3072 \
	    -max_len=65536 -print_final_stats=1 $$dict -artifact_prefix=$(BUILD_FUZZ)/findings/$$f/ $$dirs 2>&1 \
	    | grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|SUMMARY|Broken promise)|ERROR|Test unit written' \
	    || true; \
	  rm -rf $$tmp; \
	  if ls $(BUILD_FUZZ)/findings/$$f/* >/dev/null 2>&1; then echo "   findings: $$(ls $(BUILD_FUZZ)/findings/$$f | wc -l) in $(BUILD_FUZZ)/findings/$$f"; status=1; fi; \
	done; exit $$status

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_REL) $(BUILD_FUZZ) $(BUILD_BIAS) $(BUILD_TSAN)
