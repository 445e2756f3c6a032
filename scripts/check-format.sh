#!/bin/sh
# Fails when a C++ file of the tree differs from what the repository's .clang-format makes of it,
# and names each such file. The format is that of clang-format 14, the version Debian 12 ships:
# another version lays some lines out differently, so it is preferred when both are present.
#   check-format.sh [source-dir]
set -eu
cd "${1:-$(dirname "$0")/..}"
formatter=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$formatter" ] || { echo "check-format: clang-format is not installed (scripts/install-deps.sh)" >&2; exit 1; }
# Each batch's names come out in one short write of its sort, so parallel batches do not mix.
differing=$(find src tests bench \( -name '*.cpp' -o -name '*.hpp' \) -not -path 'tests/fixtures/*' -print0 |
  xargs -0 -n 40 -P 4 sh -c '"$0" --style=file --dry-run --Werror "$@" 2>&1 |
    sed -n "s/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p" | sort -u' "$formatter" |
  sort -u)
if [ -n "$differing" ]; then
  echo "check-format: these files differ from .clang-format (run: $formatter -i <file>):" >&2
  echo "$differing" | sed 's/^/  /' >&2
  exit 1
fi
