#!/bin/sh
# Prepares a home whose model is a fake model server scripted for many runs, each of which writes
# two files (each write asks for permission) and then answers with a long text, and runs the long
# window session test on it.
#   window_long_session.sh <zept> <zept_window_long_session> <fake_model_server> <screenshot-dir>
set -eu
zept=$1 session=$2 fake=$3 shots=$4
runs=50 answer_size=180000
home=$(mktemp -d)
# Closing the fake model server's input ends it.
trap 'exec 3>&-; wait; rm -rf "$home"' EXIT
export HOME="$home" ZEPT_CREDENTIAL_STORE=file NO_COLOR=1
# The start-up update check goes to a closed loopback port, never out.
export ZEPT_UPDATER_ENDPOINT=https://127.0.0.1:1/alpha/latest.json
mkdir -p "$home/work" "$shots"
call() { "$zept" call "$@" 2>/dev/null; }

# Per run: a write, a second write, then the answer "Answer <n>:" and Markdown lines up to its size.
python3 - "$home/fake.json" "$home/work" "$runs" "$answer_size" <<'PY'
import json, sys
fixture, work, runs, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def piece(delta, finish=None):
    chunk = {"id": "c", "object": "chat.completion.chunk", "created": 1, "model": "fake",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    return "data: " + json.dumps(chunk) + "\n\n"
usage = "data: " + json.dumps({"id": "c", "object": "chat.completion.chunk", "created": 1,
                               "model": "fake", "choices": [],
                               "usage": {"prompt_tokens": 10, "completion_tokens": 5,
                                         "total_tokens": 15}}) + "\n\n"
head = ["Content-Type: text/event-stream"]
def write(run, step):
    args = json.dumps({"path": f"{work}/run-{run}-{step}.txt", "content": f"run {run}, write {step}"})
    call = {"index": 0, "id": f"call_{run}_{step}", "type": "function",
            "function": {"name": "filesystem_write", "arguments": args}}
    return {"status": 200, "headers": head,
            "chunks": [{"bytes": piece({"role": "assistant", "content": ""})},
                       {"bytes": piece({"tool_calls": [call]})},
                       {"bytes": piece({}, "tool_calls") + usage + "data: [DONE]\n\n"}]}
def answer(run):
    text = f"Answer {run}:\n"
    line = 0
    while len(text) < size:
        text += f"- line {line} of the report of run {run}, with **bold** words and `code`\n"
        line += 1
    text = text[:size]
    step = 4000
    pieces = [{"bytes": piece({"content": text[i:i + step]})} for i in range(0, len(text), step)]
    return {"status": 200, "headers": head,
            "chunks": [{"bytes": piece({"role": "assistant", "content": ""})}, *pieces,
                       {"bytes": piece({}, "stop") + usage + "data: [DONE]\n\n"}]}
responses = []
for run in range(runs):
    responses += [write(run, 0), write(run, 1), answer(run)]
json.dump({"responses": responses}, open(fixture, "w"))
PY
mkfifo "$home/fake.in"
# Made here: the server's shell opens it only once the input is open, after the loop may look.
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
call upsert_custom_model_profile '{"profile":{"id":"session-fake","name":"Session Fake","providerId":"ollama","modelId":"fake","temperature":0,"maxTokens":256}}' >/dev/null
call set_permission '{"toolName":"filesystem_write","level":"write","decision":"confirm"}' >/dev/null

"$session" "$home" "$runs" "$answer_size" "$shots"
# Every write was allowed and made.
written=$(ls "$home/work" | grep -c '^run-.*\.txt$' || true)
[ "$written" -eq $((runs * 2)) ] || { echo "$written of $((runs * 2)) files were written" >&2; exit 1; }
