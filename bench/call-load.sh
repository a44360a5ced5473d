#!/usr/bin/env bash
# The whole gateway under calls (see bench/call_load.py): builds the release
# tree's gateway, simulator and bare relay, then runs the benchmark in a
# network namespace of its own. Needs root.
#   bench/call-load.sh [--calls 32] [--seconds 60]     # load, with the bare relay as baseline
#   bench/call-load.sh --soak 3600 [--calls 16]        # calls set up and torn down for an hour
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target velmora velmora-runtime-sim bare_relay >/dev/null
export VELMORA_SOURCE_DIR=$PWD
exec tests/system/netns.sh /usr/bin/python3 bench/call_load.py --build "$build" "$@"
