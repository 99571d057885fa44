#!/usr/bin/env bash
# The main job: builds RIX and runs the demonstration conversions (tools/demo.sh).
#   tools/run.sh [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
"$top/tools/install_deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
out="$top/out"
mkdir -p "$out"
"$top/tools/demo.sh" "$build" "$out"
