#!/bin/sh
# Prepares a home with a project whose model is a fake model server scripted for many runs, each
# of which makes two calculations (each asks for permission) and then answers with about 200 KB
# of Markdown, and runs window_session_bench on it under Xvfb: one session of that many runs in
# one window, typed into the chat with a pause before each (3 s unless given), as a user works.
#   xvfb-run -a bench/window/window_session_bench.sh <zept> <window_session_bench> <fake_model_server> <screenshot-dir> [<runs> [<pause-ms>]]
set -eu
zept=$1 bench=$2 fake=$3 shots=$4 runs=${5:-300} pause_ms=${6:-3000}
. "$(dirname "$0")/bench_home.sh"
# Closing the fake model server's input ends it.
trap 'exec 3>&-; wait; rm -rf "$home"' EXIT
mkdir -p "$shots"
call() { "$zept" call "$@" 2>/dev/null; }

# Per run: a calculation, a second one, then the answer "Answer <n>:" and Markdown lines up to 200 KB.
python3 "$(dirname "$0")/../../tests/support/long_session_answers.py" "$home/fake.json" "$runs" 200000 query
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
call set_default_model_profile '{"profileId":"session-fake"}' >/dev/null
# Calculations are asked about; file tools inside a project are decided by their paths alone.
call set_permission '{"toolName":"accounting_sql_query","level":"read","decision":"confirm"}' >/dev/null
mkdir -p "$home/work/ledger/input" "$home/work/ledger/workings" "$home/work/ledger/output"
project=$("$zept" call create_project "{\"name\":\"Ledger\",\"directoryPath\":\"$home/work/ledger\",\"modelProfileId\":\"session-fake\",\"agentId\":\"assistant-agent\"}" 2>/dev/null |
  sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p')
[ -n "$project" ] || { echo "no project was made" >&2; exit 1; }
echo "load before: $(uptime)"
"$bench" "$home" "$project" "$runs" "$pause_ms" "$shots"
echo "load after: $(uptime)"
