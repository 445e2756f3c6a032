#!/bin/sh
# Prepares a home with a project and a stored answer, a project on a fake model that holds its
# answer, two memories, and an HTTPS update server that offers a newer version, then runs the
# studio window smoke test.
#   studio_window_smoke.sh <zept> <zept_studio_window_smoke> <fake_model_server> <screenshot-dir>
set -eu
zept=$1 smoke=$2 fake=$3 shots=$4
home=$(mktemp -d)
# Closing the fake model server's input ends it, and the update server's.
trap 'exec 3>&- 4>&-; wait; rm -rf "$home"' EXIT
export HOME="$home" ZEPT_CREDENTIAL_STORE=file NO_COLOR=1
mkdir -p "$home/work/studio" "$home/work/live" "$shots"
call() { "$zept" call "$@" 2>/dev/null; }
id_of() { sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p'; }
project=$(call create_project "{\"name\":\"Window Studio\",\"directoryPath\":\"$home/work/studio\",\"agentId\":\"assistant-agent\"}" | id_of)
[ -n "$project" ] || { echo "no project was made" >&2; exit 1; }
# Files to preview: a Markdown report, a PDF the back end writes from it, and an HTML page whose
# inline script would change its title and tell its parent so.
mkdir -p "$home/work/studio/output" "$home/work/studio/input"
printf '# Quarterly Report\n\nRevenue **grew**.\n\n## Details\n- one\n- two\n\n| Item | Amount |\n|---|---|\n| Cash | 1200 |\n' >"$home/work/studio/output/report.md"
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
# Sets `port` from the first line {"port": N, ...} that the server just started in the background
# writes to the file $1.
port_of() {
  port=
  while [ -z "$port" ] && kill -0 $! 2>/dev/null; do
    port=$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$1")
    [ -n "$port" ] || sleep 0.1
  done
  [ -n "$port" ] || { echo "$2 did not start" >&2; exit 1; }
}
mkfifo "$home/fake.in"
# Made here: the server's shell opens it only once the input is open, after the loop may look.
: >"$home/fake.out"
"$fake" "$home/fake.json" <"$home/fake.in" >"$home/fake.out" &
exec 3>"$home/fake.in"
port_of "$home/fake.out" "the fake model server"
call set_provider_credential "{\"providerId\":\"ollama\",\"apiKey\":\"http://127.0.0.1:$port/v1\"}" >/dev/null
call upsert_custom_model_profile '{"profile":{"id":"window-fake","name":"Window Fake","providerId":"ollama","modelId":"fake","temperature":0,"maxTokens":256}}' >/dev/null
live=$(call create_project "{\"name\":\"Window Live\",\"directoryPath\":\"$home/work/live\",\"modelProfileId\":\"window-fake\"}" | id_of)
[ -n "$live" ] || { echo "no live project was made" >&2; exit 1; }

# A memory of a project, as a run stores it at its end: the Memory view's search finds it too.
call upsert_memory "{\"request\":{\"key\":\"project:$project:interaction:assistant-agent:1\",\"value\":{\"agentId\":\"assistant-agent\",\"projectId\":\"$project\",\"prompt\":\"Summarise the harbour tariffs\",\"response\":\"The harbour tariffs rose by four percent.\"}}}" >/dev/null
call upsert_memory '{"request":{"key":"window_notes","value":"Reports go to the output folder."}}' >/dev/null
call upsert_memory '{"request":{"key":"window_style","value":{"content":"Answers are short, with tables.","tags":["style","tables"]}}}' >/dev/null

# The update server: a certificate of its own, trusted by the program through ZEPT_UPDATER_CA_FILE,
# and a manifest that offers 0.4.0 for this platform (its package is never fetched).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$home/update.key" -out "$home/update.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
mkfifo "$home/update.in"
: >"$home/update.out"
cat >"$home/update_server.py" <<'PY'
import http.server, json, ssl, sys, threading
home = sys.argv[1]
manifest = json.dumps({"version": "0.4.0", "notes": "Faster start-up.\nA new user guide.",
                       "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:1/zept.tar.gz",
                                                      "signature": "c2lnbmF0dXJl"}}}).encode()
class Manifest(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(manifest)))
        self.end_headers()
        self.wfile.write(manifest)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(home + "/update.pem", home + "/update.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(json.dumps({"port": server.server_address[1]}, separators=(",", ":")), flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
server.serve_forever()
PY
python3 "$home/update_server.py" "$home" <"$home/update.in" >"$home/update.out" &
exec 4>"$home/update.in"
port_of "$home/update.out" "the update server"
export ZEPT_UPDATER_ENDPOINT="https://127.0.0.1:$port/alpha/latest.json" ZEPT_UPDATER_CA_FILE="$home/update.pem"
export ZEPT_UPDATER_PUBKEY=RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3

now=$(date -u +%Y-%m-%dT%H:%M:%S.000000000Z)
sqlite3 "$home/.zept/zept.db" <<SQL
INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at)
  VALUES ('window-session', 'assistant-agent', 'Window Session', '$project', '$now', '$now');
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
  ('window-q', 'window-session', 'user', 'Summarise the **quarter**', '$now'),
  ('window-a', 'window-session', 'assistant', '# Heading
Some **bold** text <img src=x onerror=alert(1)> and <script>alert(2)</script>', '$now');
SQL
"$smoke" "$home" "$project" "$live" "$shots"
# The Markdown went to the print window, not to the back end's export.
[ ! -e "$home/work/studio/output/report.pdf" ] || { echo "the print step fell back to the back end's export" >&2; exit 1; }
