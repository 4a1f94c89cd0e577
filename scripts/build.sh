#!/usr/bin/env bash
# Configures and builds one tree.  Usage: scripts/build.sh [build-dir] [sanitizers]
# VEXA_JOBS sets the number of parallel jobs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
san=${2:-}
cmake -S "$root" -B "$dir" -DSANITIZE="$san" >/dev/null
cmake --build "$dir" -j"${VEXA_JOBS:-$(nproc)}"
