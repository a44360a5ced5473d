#!/usr/bin/env bash
# The gateway doing its job: installs what is missing, builds the gateway and
# the runtime simulator (a failed build stops here with its error), then runs
# scripts/demo.py: velmora with two simulated Skype accounts, one call each way
# through it, a summary, and the gateway left serving for a SIP softphone.
#   scripts/demo.sh [--no-serve]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${VELMORA_BUILD_DIR:-build/release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target velmora velmora-runtime-sim
export VELMORA_BUILD_DIR=$PWD/$build VELMORA_SOURCE_DIR=$PWD
exec /usr/bin/python3 scripts/demo.py "$@"
