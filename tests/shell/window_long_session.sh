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
python3 "$(dirname "$0")/../support/long_session_answers.py" "$home/fake.json" "$runs" "$answer_size" write "$home/work"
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
