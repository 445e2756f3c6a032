#!/bin/sh
# Prepares a home with a project and a stored answer, then runs the studio window smoke test.
#   studio_window_smoke.sh <zept> <zept_studio_window_smoke> <screenshot.png>
set -eu
zept=$1 smoke=$2 shot=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" ZEPT_CREDENTIAL_STORE=file NO_COLOR=1
mkdir -p "$home/work/studio"
project=$("$zept" call create_project "{\"name\":\"Window Studio\",\"directoryPath\":\"$home/work/studio\"}" 2>/dev/null |
  sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p')
[ -n "$project" ] || { echo "no project was made" >&2; exit 1; }
now=$(date -u +%Y-%m-%dT%H:%M:%S.000000000Z)
sqlite3 "$home/.zept/zept.db" <<SQL
INSERT INTO conversations (id, agent_id, title, project_id, created_at, updated_at)
  VALUES ('window-session', 'assistant-agent', 'Window Session', '$project', '$now', '$now');
INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES
  ('window-q', 'window-session', 'user', 'Summarise', '$now'),
  ('window-a', 'window-session', 'assistant', '# Heading
Some **bold** text <img src=x onerror=alert(1)> and <script>alert(2)</script>', '$now');
SQL
"$smoke" "$home" "$project" "$shot"
