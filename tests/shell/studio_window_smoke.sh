#!/bin/sh
# Prepares a home with a project and a stored answer, and a project on a fake model that holds its
# answer, then runs the studio window smoke test.
#   studio_window_smoke.sh <zept> <zept_studio_window_smoke> <fake_model_server> <screenshot-dir>
set -eu
zept=$1 smoke=$2 fake=$3 shots=$4
home=$(mktemp -d)
# Closing the fake model server's input ends it.
trap 'exec 3>&-; wait; rm -rf "$home"' EXIT
export HOME="$home" ZEPT_CREDENTIAL_STORE=file NO_COLOR=1
mkdir -p "$home/work/studio" "$home/work/live" "$shots"
call() { "$zept" call "$@" 2>/dev/null; }
id_of() { sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p'; }
project=$(call create_project "{\"name\":\"Window Studio\",\"directoryPath\":\"$home/work/studio\"}" | id_of)
[ -n "$project" ] || { echo "no project was made" >&2; exit 1; }
# Files to preview: a Markdown report, a PDF the back end writes from it, and an HTML page whose
# inline script would change its title and tell its parent so.
mkdir -p "$home/work/studio/output" "$home/work/studio/input"
printf '# Quarterly Report\n\nRevenue **grew**.\n\n## Details\n- one\n- two\n' >"$home/work/studio/output/report.md"
printf '%s' '<html><head><title>Original</title><script>parent.postMessage(document.title = "Changed", "*")</script></head><body><h1>Static page</h1></body></html>' >"$home/work/studio/input/page.html"
call sync_project_files "{\"projectId\":\"$project\"}" >/dev/null
pdf=$(call export_project_file_to_pdf "{\"projectId\":\"$project\",\"relativePath\":\"output/report.md\"}" | tr -d '"')
[ -f "$home/work/studio/$pdf" ] || { echo "no PDF was written" >&2; exit 1; }
# Renamed, so that a fall-back export by the print step would show as output/report.pdf again.
mv "$home/work/studio/$pdf" "$home/work/studio/output/printed.pdf"
call sync_project_files "{\"projectId\":\"$project\"}" >/dev/null

# The fake model streams its first piece, then one dot a second for far longer than the test runs:
# a stream that stays silent too long is ended by the run itself.
python3 - "$home/fake.json" <<'PY'
import json, sys
def piece(delta, finish=None):
    chunk = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "fake",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return "data: " + json.dumps(chunk) + "\n\n"
answer = {"status": 200, "headers": ["Content-Type: text/event-stream"], "headPauseMs": 0,
          "chunks": [{"bytes": piece({"role": "assistant", "content": ""})},
                     {"bytes": piece({"content": "Reading the ledger first."})},
                     *[{"bytes": piece({"content": "."}), "pauseMs": 1000}] * 900,
                     {"bytes": piece({}, "stop") + "data: [DONE]\n\n"}]}
json.dump({"responses": [answer]}, open(sys.argv[1], "w"))
PY
mkfifo "$home/fake.in"
# Made here: the server's shell opens it only once the input is open, after the loop below may look.
: >"$home/fake.out"
"$fake" "$home/fake.json" <"$home/fake.in" >"$home/fake.out" &
exec 3>"$home/fake.in"
port=
while [ -z "$port" ] && kill -0 $! 2>/dev/null; do
  port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$home/fake.out")
  [ -n "$port" ] || sleep 0.1
done
[ -n "$port" ] || { echo "the fake model server did not start" >&2; exit 1; }
call set_provider_credential "{\"providerId\":\"ollama\",\"apiKey\":\"http://127.0.0.1:$port/v1\"}" >/dev/null
call upsert_custom_model_profile '{"profile":{"id":"window-fake","name":"Window Fake","providerId":"ollama","modelId":"fake","temperature":0,"maxTokens":256}}' >/dev/null
live=$(call create_project "{\"name\":\"Window Live\",\"directoryPath\":\"$home/work/live\",\"modelProfileId\":\"window-fake\"}" | id_of)
[ -n "$live" ] || { echo "no live project was made" >&2; exit 1; }

now=$(date -u +%Y-%m-%dT%H:%M:%S.000000000Z)
sqlite3 "$home/.zept/zept.db" <<SQL
INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at)
  VALUES ('window-session', 'assistant-agent', 'Window Session', '$project', '$now', '$now');
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
  ('window-q', 'window-session', 'user', 'Summarise', '$now'),
  ('window-a', 'window-session', 'assistant', '# Heading
Some **bold** text <img src=x onerror=alert(1)> and <script>alert(2)</script>', '$now');
SQL
"$smoke" "$home" "$project" "$live" "$shots"
# The Markdown went to the print window, not to the back end's export.
[ ! -e "$home/work/studio/output/report.pdf" ] || { echo "the print step fell back to the back end's export" >&2; exit 1; }
