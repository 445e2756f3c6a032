#!/usr/bin/env bash
# Times `zept call get_runtime_status` beside `sqlite3 :memory: 'select 1'`, the cheapest run of a
# program that opens SQLite, in one run and alternately, so that both see the same load. Prints
# both medians and their ratio.
#   bench/call_bench.sh [path/to/zept] [rounds]
set -euo pipefail
zept=${1:-build/zept}
rounds=${2:-50}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# Microseconds that one run of the command takes, on the shell's own clock (no program is started
# to read it). Both commands start straight from the shell, with the same environment (the
# temporary home is exported once). Sets `elapsed`; no subshell, so that only the command's own
# start and run are counted.
time_us() {
  local start end
  start=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1
  end=${EPOCHREALTIME/./}
  elapsed=$((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

export HOME=$home
# The first call creates the database and the catalog; it is not counted.
"$zept" call get_runtime_status >/dev/null 2>&1
zept_times=() sqlite_times=()
for ((i = 0; i < rounds; i++)); do
  time_us "$zept" call get_runtime_status
  zept_times+=("$elapsed")
  time_us sqlite3 :memory: 'select 1'
  sqlite_times+=("$elapsed")
done
zept_median=$(printf '%s\n' "${zept_times[@]}" | median)
sqlite_median=$(printf '%s\n' "${sqlite_times[@]}" | median)
awk -v z="$zept_median" -v s="$sqlite_median" -v n="$rounds" 'BEGIN {
  printf "%d rounds: zept call get_runtime_status median %.2f ms, sqlite3 :memory: \"select 1\" median %.2f ms, ratio %.1f\n", n, z / 1e3, s / 1e3, z / s
}'
