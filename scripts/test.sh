#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   - unit and system tests in an AddressSanitizer + UndefinedBehaviorSanitizer build,
#   - the ThreadSanitizer tests in a TSan build,
#   - the fuzz targets (clang, libFuzzer) for a bounded time over their corpora,
#   - the benchmarks briefly, in an optimised build, to show they run,
#   - the appliance (32-bit x86): the Debian packages cross-built for i386,
#     whose build runs the unit tests under qemu-i386; the packages checked
#     (files, lintian, the systemd unit, the man pages); the gateway's address
#     space with four accounts measured under qemu-i386.
# System tests run as root, each in its own network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc)

scripts/install-deps.sh

# Each stage's heading says how long the run has taken so far.
step() { printf '\n==== %s (at %dm%02ds) ====\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "AddressSanitizer build"
cmake -S . -B build/asan -DVELMORA_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"

# The other trees are built at the lowest priority while the sanitizer tests
# run in front: those mostly wait on sockets and timers, and keep the CPU
# whenever they want it. Their build output is shown once they are done.
step "ThreadSanitizer, fuzz and optimised builds start in the background"
tsan=0
ctest --test-dir build/asan -N -L tsan | grep -q 'Total Tests: 0' || tsan=1
background_builds() {
  set -e
  if [ "$tsan" -eq 1 ]; then
    cmake -S . -B build/tsan -DVELMORA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BENCH=OFF >/dev/null
    cmake --build build/tsan -j"$jobs" --target tsan_tests
  fi
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzz_targets
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release -j"$jobs" --target benchmarks
}
mkdir -p build
# A session (and process group) of its own at the lowest priority, so that a
# failed run can stop the whole group.
export tsan jobs
export -f background_builds
setsid nice -n 19 bash -c background_builds > build/background-builds.log 2>&1 < /dev/null &
builds=$!
show_builds() {
  local status=0
  wait "$builds" || status=$?
  cat build/background-builds.log
  [ "$status" -eq 0 ] || { echo "background builds failed (status $status)"; exit "$status"; }
}

step "AddressSanitizer: unit and system tests"
# A failing test stops the run; the background builds are stopped with it.
trap 'kill -- -"$builds" 2>/dev/null || true' EXIT
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -L 'unit|system' -j"$jobs" --output-on-failure

step "The background builds"
show_builds
trap - EXIT

if [ "$tsan" -eq 1 ]; then
  step "ThreadSanitizer: concurrency tests"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan -L tsan -j"$jobs" --output-on-failure
fi

step "Fuzz targets (clang, libFuzzer)"
ctest --test-dir build/fuzz -L fuzz -j"$jobs" --output-on-failure --no-tests=ignore

step "Benchmarks (optimised build, short runs), the call load and the soak as checks"
ctest --test-dir build/release -L bench --output-on-failure --no-tests=ignore

step "i386, the appliance: packages cross-built, unit tests under qemu-i386"
# Without debug information (nor its -dbgsym packages) here: it is a third
# of the compile time, and only the packages built for release need it.
DEB_BUILD_OPTIONS=noddebs DEB_CFLAGS_APPEND=-g0 DEB_CXXFLAGS_APPEND=-g0 scripts/build-package.sh --arch i386
# Every unit test ran under qemu-i386 and is 32-bit (one that were not would
# have run natively), and so are the gateway and the simulator.
i386_build=build/package/velmora/obj-i686-linux-gnu
elf32() {
  local class
  class=$(readelf -h "$1" | awk '/Class:/ {print $2}')
  [ "$class" = ELF32 ] || { echo "$1 is $class, not ELF32"; exit 1; }
}
elf32 "$i386_build/Velmora/velmora"
elf32 "$i386_build/Simulator/velmora-runtime-sim"
unit_tests=0
while read -r emulator program; do
  [ "$emulator" = "$(command -v qemu-i386)" ] || { echo "$program runs without qemu-i386"; exit 1; }
  elf32 "$program"
  unit_tests=$((unit_tests + 1))
done < <(sed -n 's/^add_test(\[=\[[^]]*\]=\] "\([^"]*\)" "\([^"]*\)".*/\1 \2/p' \
           "$i386_build/tests/unit/CTestTestfile.cmake")
[ "$unit_tests" -gt 0 ] || { echo "no i386 unit test found"; exit 1; }
echo "gateway, simulator and $unit_tests unit test programs: ELF32, the tests run under qemu-i386"
scripts/check-package.sh i386

step "i386: the gateway's address space, four accounts with their processors busy"
tests/system/netns.sh /usr/bin/python3 bench/vsize/measure_vsize.py --gateway "$i386_build/Velmora/velmora" \
  --simulator build/asan/Simulator/velmora-runtime-sim --emulator qemu-i386 --cc i686-linux-gnu-gcc --budget-mib 1024

step "all tests passed"
