#!/usr/bin/env bash
# A longer fuzz campaign over every fuzz target (or the ones named):
#
#   scripts/fuzz.sh MINUTES [TARGET...]
#
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) in build/fuzz and runs
# them one after the other, MINUTES in all, each on a copy of its committed
# corpus (fuzz/corpus/*). Inputs that reach new coverage are then merged into
# the committed corpus (review and commit them); findings (crash-, leak-,
# timeout-, oom- inputs) are kept in build/fuzz/campaign/findings/TARGET/.
# Prints per target the inputs run, inputs per second, peak memory, corpus
# inputs added and findings; exits 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ || $1 -lt 1 ]]; then
  echo "usage: scripts/fuzz.sh MINUTES [TARGET...]" >&2
  exit 2
fi
minutes=$1
shift

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" -j2 --target fuzz_targets

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for entry in "$build"/fuzz-targets/*; do targets+=("$(basename "$entry")"); done
fi
seconds=$((minutes * 60 / ${#targets[@]}))
campaign=$build/campaign
rm -rf "$campaign/work" "$campaign/logs"
mkdir -p "$campaign/work" "$campaign/logs"

figure() { sed -n "s/^stat::$1: *//p" "$2" | tail -1; }

found=0
summary=()
for name in "${targets[@]}"; do
  entry=$build/fuzz-targets/$name
  if [[ ! -f $entry ]]; then
    echo "no fuzz target $name" >&2
    exit 2
  fi
  read -r binary corpus <"$entry"
  work=$campaign/work/$name
  findings=$campaign/findings/$name
  log=$campaign/logs/$name.log
  mkdir -p "$work" "$findings"
  cp -r "$corpus/." "$work/"
  before=$(find "$corpus" -type f | wc -l)
  echo "==== $name: ${seconds} s"
  set +e
  "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" >"$log" 2>&1
  rc=$?
  set -e
  # What reached new coverage goes into the committed corpus.
  "$binary" -merge=1 "$corpus" "$work" >>"$log" 2>&1 || true
  after=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$findings" -type f | wc -l)
  if [[ $rc -ne 0 || $crashes -ne 0 ]]; then
    found=1
    grep -E "^==[0-9]+==ERROR|^SUMMARY|outlived" "$log" | head -5 || true
  fi
  line=$(printf '%-22s inputs %10s  per second %6s  peak RSS %5s MB  corpus +%d (%d)  findings %d' \
    "$name" "$(figure number_of_executed_units "$log")" "$(figure average_exec_per_sec "$log")" \
    "$(figure peak_rss_mb "$log")" $((after - before)) "$after" "$crashes")
  echo "$line"
  summary+=("$line")
done

echo
echo "==== fuzz campaign, $minutes min (logs: $top/$campaign/logs)"
printf '%s\n' "${summary[@]}"
if [[ $found -ne 0 ]]; then
  echo "FINDINGS: see $top/$campaign/findings"
  exit 1
fi
