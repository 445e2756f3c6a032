#!/usr/bin/env bash
# Runs every test of a build folder once. A failure fails the run, with one exception: a test
# labelled "window" drives a real window or browser, whose engine can still lose a race with a
# machine busy with other work; such a test that failed is run once more, and the retry is said
# out loud, so that a flaky window test is seen rather than hidden. Every other test gets no
# second chance: a fault that fails half the time must fail the run.
#   scripts/run-tests.sh <build folder> [jobs]
set -uo pipefail
build=${1:?usage: run-tests.sh <build folder> [jobs]}
jobs=${2:-$(nproc)}
cd "$build" || exit 1

ctest --output-on-failure -j"$jobs"
status=$?
[ "$status" -eq 0 ] && exit 0

failed_log=Testing/Temporary/LastTestsFailed.log
if [ ! -s "$failed_log" ]; then
  echo "ctest failed ($status) without naming a failed test" >&2
  exit "$status"
fi
mapfile -t failed < <(cut -d: -f2- "$failed_log")
mapfile -t window < <(ctest -N -L '^window$' | sed -n 's/^ *Test *#[0-9]*: //p')

retry=()
for name in "${failed[@]}"; do
  if printf '%s\n' "${window[@]}" | grep -qxF -- "$name"; then
    retry+=("$name")
  else
    echo "FAILED (no retry: it does not drive a window or browser): $name" >&2
    status=fail
  fi
done
[ "$status" = fail ] && exit 1

pattern=$(printf '%s\n' "${retry[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
for name in "${retry[@]}"; do
  echo "RETRY: $name failed once; it drives a real window or browser, so it runs once more"
done
ctest --output-on-failure -R "^(${pattern})\$"
