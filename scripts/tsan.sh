#!/usr/bin/env bash
# ThreadSanitizer run of the engine, shortcut and platform tests: everything (core, backend modules,
# tests) is built with -fsanitize=thread in build-tsan/, the private display and audio servers are
# started, and the test programs run one after another; any report fails the run.
# Usage: scripts/tsan.sh [gtest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
build_dir=${KESTRO_TSAN_BUILD_DIR:-build-tsan}
flags="-fsanitize=thread -fno-omit-frame-pointer"
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
fi
suites=(engine engine_asr engine_audio engine_headless engine_headless_records engine_keys engine_session
        engine_smart_turn engine_streaming shortcut platform platform_pulse platform_x11)
targets=(kestro)
for suite in "${suites[@]}"; do targets+=("kestro_tests_$suite"); done
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

# The inference libraries are not instrumented: their threads' own work is not ours to judge.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
# The sanitizer's own dlopen does the loading, so the programs' run path does not reach the backend
# modules and the inference libraries.
native_lib_dir=$(sed -n 's/^KESTRO_NATIVE_LIB_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
export LD_LIBRARY_PATH="$PWD/$build_dir/lib:$native_lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
source scripts/rigs.sh
rigs_start
failed=()
for suite in "${suites[@]}"; do
  echo "tsan: $suite"
  "$build_dir/tests/kestro_tests_$suite" --gtest_brief=1 "$@" || failed+=("$suite")
done
if ((${#failed[@]})); then
  echo "tsan: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "tsan: clean"
