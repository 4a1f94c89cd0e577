#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: first the normal
# build, then the address+undefined sanitizer build, then the threaded tests
# under ThreadSanitizer (every test whose suite or name contains "Threaded").  VEXA_NO_SANITIZE=1 runs the normal build only.
# Everything that fetches comes first (the packages and the opus source);
# then, as root where "unshare -n" works, the builds and tests run in a
# private network namespace whose only interface is loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VEXA_JOBS:-$(nproc)}

if [ "${TEST_SH_NETNS:-}" = "inside" ]; then
  ip link set lo up
else
  scripts/deps.sh
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    echo "test.sh: building and testing in a private network namespace (loopback only)"
    exec env TEST_SH_NETNS=inside unshare -n "$root/scripts/test.sh"
  fi
  echo "test.sh: not root or no unshare -n: building and testing on this machine's network"
fi
scripts/check_layers.sh

run_tree() {
  local dir=$1 san=$2 filter=${3:-}
  echo "== build $dir ${san:+(sanitize=$san)}"
  scripts/build.sh "$dir" "$san"
  echo "== test $dir"
  local args=(--test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300)
  [ -n "$filter" ] && args+=(-R "$filter")
  ctest "${args[@]}"
}

run_tree "$root/build" ""
if [ "${VEXA_NO_SANITIZE:-0}" != "1" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tree "$root/build-asan" "address,undefined"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_tree "$root/build-tsan" "thread" "Threaded"
fi
echo "all tests passed"
