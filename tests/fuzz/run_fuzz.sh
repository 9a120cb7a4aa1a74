#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over its seed corpus; the inputs it
# finds go to a scratch corpus in the build folder, never into the sources.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=${4:-20}
rm -rf "$work"
mkdir -p "$work"
# The sanitizer runtime is not the first library when a test guard is preloaded.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" "$seeds"
