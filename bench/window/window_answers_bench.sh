#!/bin/sh
# Prepares a home with one project per case of window_answers_bench, each holding a session of a
# question and its long stored answer, and runs the benchmark on each under Xvfb.
#   xvfb-run -a bench/window/window_answers_bench.sh <zept> <window_answers_bench> <screenshot-dir>
set -eu
zept=$1 bench=$2 shots=$3
. "$(dirname "$0")/bench_home.sh"
mkdir -p "$shots"
cases=
for name in short line-1MiB line-100KiB marks-1MiB table-3000x30 paragraphs-1MiB; do
  id=$(new_project "Answer $name" "$home/work/$name")
  cases="${cases:+$cases }$name=$id"
  python3 - "$home/.zept/zept.db" "$id" "$name" <<'PY'
import json, sqlite3, sys
db, project, name = sys.argv[1:]
def answer():
    if name == "short":
        return "Short answer with **bold** text."
    if name == "marks-1MiB":
        # An underscore after a dash, never closed: emphasis that opens everywhere and closes nowhere.
        return "x-_y" * (1024 * 1024 // 4)
    if name.startswith("line-"):
        size = 1024 * 1024 if name.endswith("1MiB") else 100 * 1024
        # One line without a space: nowhere to break it but anywhere.
        return ("x" * 63 + "y") * (size // 64)
    if name.startswith("table-"):
        head = "|" + "|".join(f" Column {c} " for c in range(30)) + "|\n"
        rule = "|" + "|".join("---" for _ in range(30)) + "|\n"
        rows = "".join("|" + "|".join(f" r{r} c{c} " for c in range(30)) + "|\n" for r in range(3000))
        return "Here is the table:\n\n" + head + rule + rows
    part = "The figures of the part **match** the ledger, with `code` and more ordinary words. " * 6
    return ("\n\n".join(part for _ in range(1024 * 1024 // len(part))))
con = sqlite3.connect(db)
stamp = "2026-12-01T10:00:00.000000000Z"
con.execute("INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at) VALUES (?, 'assistant-agent', ?, ?, ?, ?)",
            (f"s-{name}", f"Session {name}", project, stamp, stamp))
count = 10 if name == "short" else 2
for i in range(count):
    role = "user" if i % 2 == 0 else "assistant"
    content = f"Question {i}" if role == "user" else answer()
    # The long line of marks is also the thought of the answer's step, whose title the tray makes.
    metadata = json.dumps({"steps": [{"iteration": 1, "thought": content, "status": "completed", "toolCalls": []}]}) \
        if role == "assistant" and name == "marks-1MiB" else None
    con.execute("INSERT INTO messages (id, conversation_id, role, content, metadata_json, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                (f"m-{name}-{i:02d}", f"s-{name}", role, content, metadata, f"2026-12-01T10:00:{i:02d}.000000000Z"))
con.commit()
PY
done
# Each long answer in a window of its own, so that none pays for what an earlier one left, after
# the short session, which loads the studio's files: the figures are the answer's own.
short=${cases%% *}
for c in ${cases#* }; do "$bench" "$home" "$shots" "$short" "$c"; done
