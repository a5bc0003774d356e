#!/usr/bin/env bash
# The whole test suite once more, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz/, the build tools/run-fuzz makes (the same flags, so the two share every object): any
# memory error, leak or undefined behaviour in a test fails it. Leaks kept by libraries outside the
# project are suppressed (fuzz/lsan.supp); none of ours is.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
asmjit=$("$root/tools/asmjit-release" "$build/asmjit")
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORV_FUZZ=ON -DKORV_WERROR=ON \
  "-Dasmjit_DIR=$asmjit" "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" >/dev/null
cmake --build "$build" -j "$(nproc)"
# Huge allocations that tests make on purpose fail as they would without the sanitizer.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitized interpreter is many times slower than the shipped code: large test draws need more than
# the device's 2 s.
export KORV_DRAW_TIME_LIMIT_MS=60000
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
cd "$build"
ctest --output-on-failure -j "$(nproc)"
