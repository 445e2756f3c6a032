#!/bin/sh
# Prepares a home with the project of window_views_bench (10,000 files, 5,000 of them in one
# folder, and 5 MB of Markdown, as bench_views makes them) and runs the benchmark under Xvfb;
# prints the medians of its visits and the machine's load before and after.
#   xvfb-run -a bench/window/window_views_bench.sh <zept> <window_views_bench> <screenshot-dir> [<visits>]
set -eu
zept=$1 bench=$2 shots=$3 visits=${4:-7}
. "$(dirname "$0")/bench_home.sh"
mkdir -p "$shots"
files="$home/work/files"
python3 - "$files" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(f"{root}/input/many", exist_ok=True)
for i in range(5000):
    with open(f"{root}/input/many/f-{i:05d}.txt", "w") as f:
        f.write(f"file {i}\n")
for d in range(50):
    os.makedirs(f"{root}/workings/dir-{d:02d}", exist_ok=True)
    for i in range(100):
        with open(f"{root}/workings/dir-{d:02d}/w-{i}.md", "w") as f:
            f.write(f"# w {i}\n")
def section(i):
    return (f"## Section {i}\n\nThe figures of part {i} **match** the ledger, with `code` and a [link](https://example.com/{i}).\n"
            f"- first point of {i}\n- second point\n1. numbered\n> a quote\n\n"
            "| Item | Amount |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n```ts\nconst x = " + str(i) + "\n```\n\n"
            + "A longer paragraph that fills the line with ordinary words so that the document reads like a report. " * 4 + "\n\n")
parts, size, i = ["# Bench Document\n\n"], 0, 0
while size < 5 * 1024 * 1024:
    parts.append(section(i))
    size += len(parts[-1])
    i += 1
with open(f"{root}/input/big.md", "w") as f:
    f.write("".join(parts))
PY
id=$(new_project "Bench Files" "$files")
"$zept" call sync_project_files "{\"projectId\":\"$id\"}" >/dev/null 2>&1
echo "load before: $(uptime)"
got=$("$bench" "$home" "$shots" "$id" "$visits" 2>/dev/null | sed -n 's/^visits (explorer ms, markdown ms): //p')
echo "load after: $(uptime)"
echo "$got" | python3 -c '
import json, sys
rows = json.load(sys.stdin)
for n, (name, target) in enumerate((("explorer (10,000 files), first rows", 1500), ("markdown (5 MB), first heading", 1000))):
    v = sorted(r[n] for r in rows)
    print(f"{name:38} median {v[len(v) // 2]:5d} ms of {len(v)} ({v[0]} to {v[-1]})  (target {target} ms)")
'
