#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need, and nothing that is
# already there. Safe to run again: when every package is present it changes nothing and does not
# touch the network.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config git
  # libraries
  libsqlite3-dev sqlite3
  nlohmann-json3-dev
  libcurl4-openssl-dev
  libcpp-httplib-dev
  libspdlog-dev libfmt-dev
  libyaml-cpp-dev
  libarchive-dev libzstd-dev liblzma-dev libbz2-dev
  libexpat1-dev
  libpoppler-cpp-dev
  libcairo2-dev libpango1.0-dev libharfbuzz-dev libfontconfig-dev libfreetype-dev libqpdf-dev
  libjpeg62-turbo-dev libpng-dev
  # fonts of generated PDFs: Noto Sans is built into the program from fonts-noto-core; Thai,
  # Arabic, Devanagari and CJK text is set in the Noto faces of the two packages
  fonts-noto-core fonts-noto-cjk
  libre2-dev
  libsodium-dev
  libssl-dev
  libbrotli-dev
  libicu-dev
  libidn2-dev
  libsecret-1-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # the window's emoji (the tips, the flags of the language choice, the feedback faces) are drawn
  # from Debian's colour emoji font; without it they show as empty boxes
  fonts-noto-color-emoji
  libcli11-dev
  # tests, and the format check of make test (scripts/check-format.sh)
  clang-format
  googletest libgtest-dev libgmock-dev
  chromium xvfb xauth openssl
  # the tests and benchmarks of the real window press keys and click in it, the right button too
  xdotool
  gnome-keyring libsecret-tools dbus-x11 dbus
  faketime python3
  poppler-utils
  iproute2
  # the watcher test and benchmark compare with inotifywait
  inotify-tools
  libclang-rt-14-dev
  # makers of the document fixtures (tests/support/make_document_fixtures.sh) and the benchmark
  libreoffice-writer-nogui libreoffice-impress-nogui qpdf python3-reportlab
  # the picture-only PDF's JPEG peer and checks
  libjpeg-turbo-progs
  libreoffice-calc-nogui python3-openpyxl python3-xlrd python3-odf zstd
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm build the front end. Machines of this kind ship them; only a machine without
# them gets Debian's packages.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
