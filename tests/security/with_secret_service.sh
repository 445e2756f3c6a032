#!/bin/sh
# Runs a command in a D-Bus session of its own, with an unlocked keyring answering as the Secret
# Service. The keyring lives in a temporary home folder, so the tests touch no user keyring.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" dbus-run-session -- sh -c '
  printf "zept-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  ZEPT_TEST_SECRET_SERVICE=1 exec "$@"' sh "$@"
