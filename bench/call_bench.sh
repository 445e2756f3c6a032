#!/usr/bin/env bash
# Times `zept call get_runtime_status` beside `sqlite3 :memory: 'select 1'`, the cheapest run of a
# program that opens SQLite, in one run and alternately, so that both see the same load. Prints
# both medians and their ratio; then again beside 1,000 idle processes, which the call must not
# notice (it looks only at what it started itself).
#   bench/call_bench.sh [path/to/zept] [rounds] [idle processes]
set -euo pipefail
zept=${1:-build/zept}
rounds=${2:-50}
idle_count=${3:-1000}
home=$(mktemp -d)
idle=()
# The idle processes end with the benchmark, and of themselves after ten minutes if it is killed.
end_idle() {
  if ((${#idle[@]})); then
    kill "${idle[@]}" 2>/dev/null || true
    wait "${idle[@]}" 2>/dev/null || true
  fi
  idle=()
}
trap 'end_idle; rm -rf "$home"' EXIT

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

# Times both commands alternately, `rounds` times, and prints their medians and their ratio;
# sets `ratio` to that ratio.
measure() {
  local label=$1 zept_times=() sqlite_times=() zept_median sqlite_median
  for ((i = 0; i < rounds; i++)); do
    time_us "$zept" call get_runtime_status
    zept_times+=("$elapsed")
    time_us sqlite3 :memory: 'select 1'
    sqlite_times+=("$elapsed")
  done
  zept_median=$(printf '%s\n' "${zept_times[@]}" | median)
  sqlite_median=$(printf '%s\n' "${sqlite_times[@]}" | median)
  ratio=$(awk -v z="$zept_median" -v s="$sqlite_median" 'BEGIN { printf "%.3f", z / s }')
  awk -v z="$zept_median" -v s="$sqlite_median" -v n="$rounds" -v label="$label" 'BEGIN {
    printf "%s, %d rounds: zept call get_runtime_status median %.2f ms, sqlite3 :memory: \"select 1\" median %.2f ms, ratio %.1f (target: at most 3)\n", label, n, z / 1e3, s / 1e3, z / s
  }'
}

measure "$(ps -e --no-headers | wc -l) processes on the machine"
quiet_ratio=$ratio
for ((i = 0; i < idle_count; i++)); do
  sleep 600 &
  idle+=($!)
done
measure "beside $idle_count idle processes more"
# Against sqlite3, which never looks at other processes, so that a change of the machine's load
# between the two rounds does not count.
awk -v a="$quiet_ratio" -v b="$ratio" -v n="$idle_count" 'BEGIN {
  printf "ratio beside %d idle processes more: %.2f against %.2f, %.2f times (target: no growth, about 1)\n", n, b, a, b / a
}'
