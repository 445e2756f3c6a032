#!/usr/bin/env bash
# Runs the PDF compiler benchmark beside LibreOffice, installing LibreOffice Writer (without its
# window) first when it is missing. Neither the tests nor scripts/install-deps.sh install it.
set -euo pipefail
build_dir="${1:-build}"
if ! command -v soffice >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends libreoffice-writer-nogui
fi
cmake --build "$build_dir" --target bench_pdf_compile
"$build_dir/bench_pdf_compile"
