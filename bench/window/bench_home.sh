# Sourced by the window benchmarks' scripts: a home of their own for the program, removed at the
# end, and `new_project <name> <directory>`, which makes a project there and prints its id.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" ZEPT_CREDENTIAL_STORE=file NO_COLOR=1
# The start-up update check goes to a closed loopback port, never out.
export ZEPT_UPDATER_ENDPOINT=https://127.0.0.1:1/alpha/latest.json
new_project() {  # <name> <directory>
  mkdir -p "$2"
  made=$("$zept" call create_project "{\"name\":\"$1\",\"directoryPath\":\"$2\"}" 2>/dev/null |
    sed -n 's/^{"id":"\([0-9a-f-]*\)".*/\1/p')
  [ -n "$made" ] || { echo "no project was made" >&2; exit 1; }
  echo "$made"
}
