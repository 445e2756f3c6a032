#!/bin/sh
# Prepares a home with two projects, one holding a session of 10 messages and one of 1,000, and
# runs window_memory_bench on each case under Xvfb, each case three times in a window of its own:
# the bare window, the page idle on the projects, and the studio with each session open. Prints
# each run, then the medians beside their targets (times the bare window's size). Run it while no
# other program shows web pages: their web processes share the engine's libraries and lower the
# figures, unevenly (each run says when it saw any).
#   xvfb-run -a bench/window/window_memory_bench.sh <zept> <window_memory_bench> <screenshot-dir> [<style sheet>]
set -eu
zept=$1 bench=$2 shots=$3 style=${4:-}
. "$(dirname "$0")/bench_home.sh"
mkdir -p "$shots"
projects=
for count in 10 1000; do
  id=$(new_project "Session of $count" "$home/work/s$count")
  projects="${projects:+$projects }$id"
  python3 - "$home/.zept/zept.db" "$id" "$count" <<'PY'
import sqlite3, sys
db, project, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
answer = ("The figures of the part **match** the ledger, with `code` and more ordinary words.\n\n"
          "- the first point of the answer\n- the second, a little longer than the first\n\n"
          "```python\nfor row in rows:\n    print(row)\n```\n")
con = sqlite3.connect(db)
stamp = "2026-12-01T10:00:00.000000000Z"
con.execute("INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at) VALUES (?, 'assistant-agent', ?, ?, ?, ?)",
            (f"s-{count}", f"Session of {count}", project, stamp, stamp))
for i in range(count):
    role = "user" if i % 2 == 0 else "assistant"
    content = f"Question {i} about the ledger?" if role == "user" else answer
    con.execute("INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES (?, ?, ?, ?, ?)",
                (f"m-{count}-{i:05d}", f"s-{count}", role, content,
                 f"2026-12-01T{10 + i // 3600:02d}:{i // 60 % 60:02d}:{i % 60:02d}.000000000Z"))
con.commit()
PY
done
results=$(mktemp)
trap 'rm -rf "$home" "$results"' EXIT
# Waits (up to ten minutes) until no web process of another program runs.
quiet() {
  for i in $(seq 600); do
    pgrep -x WebKitWebProces >/dev/null || return 0
    sleep 1
  done
}
# Each case three times; a run that saw another program's web process is run again, at most
# five times, after a wait for quiet.
run() {  # <name> <what>
  for n in 1 2 3; do
    for try in 1 2 3 4 5; do
      quiet
      got=$("$bench" "$home" "$shots" "$1" "$2" "$style")
      echo "$got"
      case $got in *"other programs"*) ;; *) break ;; esac
    done
    echo "$got" | head -n 1 >>"$results"
  done
}
run bare bare
run idle projects
set -- $projects
run studio-10 "$1"
run studio-1000 "$2"
# The median of each case's three runs, in MB and in times the bare window's.
awk '{ kb[$1] = kb[$1] " " $3 }
  END {
    split("bare idle studio-10 studio-1000", order, " ")
    split("- 1.15 1.3 1.3", target, " ")
    for (i = 1; i <= 4; ++i) {
      n = split(kb[order[i]], v, " ")
      for (a = 1; a <= n; ++a) for (b = a + 1; b <= n; ++b) if (v[b] + 0 < v[a] + 0) { t = v[a]; v[a] = v[b]; v[b] = t }
      median[i] = v[int((n + 1) / 2)]
      if (i == 1) printf "%-16s median PSS %6.1f MB\n", order[i], median[i] / 1024
      else printf "%-16s median PSS %6.1f MB, %.2f times the bare window (target at most %s)\n",
                  order[i], median[i] / 1024, median[i] / median[1], target[i]
    }
  }' "$results"
