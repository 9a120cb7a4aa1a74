#!/usr/bin/env bash
# The first command builds the launcher, not every test program and benchmark:
# with a benchmark's program gone, scripts/run (whose window cannot open here,
# without a display) leaves it gone. The program is built again at the end.
set -euo pipefail
source_dir=$1 build_dir=$2 build_type=$3 bench_target=$4 bench_file=$5

restore() { cmake --build "$build_dir" --target "$bench_target" >/dev/null; }
trap restore EXIT
rm -f "$bench_file"

log=$(mktemp)
status=0
(cd "$source_dir" && env -u DISPLAY -u WAYLAND_DISPLAY QM_BUILD_TYPE="$build_type" scripts/run) >"$log" 2>&1 || status=$?
if ! grep -q "cannot open a display" "$log"; then
  echo "scripts/run did not reach the launcher (status $status):"
  cat "$log"
  exit 1
fi
rm -f "$log"
if [[ -e $bench_file ]]; then
  echo "scripts/run built $bench_target, which the launcher does not need"
  exit 1
fi
echo "scripts/run built the launcher alone"
