#!/bin/sh
# Prepares a home with a few projects and runs window_cold_start_bench under Xvfb, each run a
# fresh process: the bare window and the page's first view in turn, the order swapped every
# round, so that a busy moment of the machine falls on both. One round first, not counted, brings
# the program's files into the system's cache and makes the web view's storage in the home, as a
# user's earlier session would have. Prints every run, then the medians (with the fastest and
# the slowest run) and their ratio beside the target, and the machine's load before and after.
#   xvfb-run -a bench/window/window_cold_start_bench.sh <zept> <window_cold_start_bench> [<rounds>]
set -eu
zept=$1 bench=$2 rounds=${3:-9}
. "$(dirname "$0")/bench_home.sh"
for name in Ledger Letters Reports; do
  new_project "$name" "$home/work/$name" >/dev/null
done
results=$(mktemp)
trap 'rm -rf "$home" "$results"' EXIT
echo "load before: $(uptime)"
for round in $(seq 0 "$rounds"); do
  if [ $((round % 2)) -eq 0 ]; then order="bare page"; else order="page bare"; fi
  for what in $order; do
    got=$("$bench" "$home" "$what")
    if [ "$round" -eq 0 ]; then
      echo "(not counted) $got"
    else
      echo "$got"
      echo "$got" >>"$results"
    fi
  done
done
echo "load after: $(uptime)"
awk '{ ms[$1] = ms[$1] " " $2 }
  END {
    for (name in ms) {
      n = split(ms[name], v, " ")
      for (a = 1; a <= n; ++a) for (b = a + 1; b <= n; ++b) if (v[b] + 0 < v[a] + 0) { t = v[a]; v[a] = v[b]; v[b] = t }
      median[name] = v[int((n + 1) / 2)]
      low[name] = v[1]; high[name] = v[n]; runs[name] = n
    }
    printf "bare window      median %7.1f ms of %d runs (%.1f to %.1f)\n", median["bare"], runs["bare"], low["bare"], high["bare"]
    printf "first view       median %7.1f ms of %d runs (%.1f to %.1f)\n", median["page"], runs["page"], low["page"], high["page"]
    printf "cold start       %.2f times the bare window (target at most 1.10)\n", median["page"] / median["bare"]
  }' "$results"
