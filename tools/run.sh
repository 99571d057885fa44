#!/usr/bin/env bash
# The main job: builds RIX and runs the demonstration host.
#   tools/run.sh [BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
"$top/tools/install_deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
out="$top/out"
mkdir -p "$out"
"$build/examples/rix_status_demo" "$out/status_demo_trace.txt"
echo
echo "trace log ($out/status_demo_trace.txt):"
tr -d '\r' < "$out/status_demo_trace.txt"
