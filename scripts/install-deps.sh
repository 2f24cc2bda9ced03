#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
# Idempotent: packages already present are skipped by apt; npm ci runs only when
# the lock file changed since the last install.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libayatana-appindicator3-1
  libcurl4-openssl-dev libnghttp2-dev nlohmann-json3-dev libbrotli-dev libicu-dev libsecret-1-dev
  zlib1g-dev
  libgtest-dev libgmock-dev
  clang-14 clang libclang-rt-14-dev libfuzzer-14-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  python3-grpcio python3-protobuf python3-h2 python3-gi python3-dbus gir1.2-glib-2.0
  gnome-keyring libsecret-tools
  xvfb xauth dbus dbus-x11 at-spi2-core webkit2gtk-driver
  chromium imagemagick x11-utils xdotool fonts-noto-color-emoji
  openbox fonts-inter xcompmgr strace libxfixes-dev
  # Letters of every script of the page's languages (the package recommends them):
  # Arabic, Hebrew, Devanagari, Thai, Greek, Cyrillic; Chinese, Japanese, Korean.
  fonts-noto-core fonts-noto-cjk
  gsettings-desktop-schemas libglib2.0-bin
  nodejs openssl curl locales iproute2 util-linux procps psmisc
  dpkg-dev fakeroot desktop-file-utils openvpn
  libkf5config-bin appstream lintian haskell-status-notifier-item-utils
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages of the page (vite, vitest, jsdom, playwright-core), from the committed lock file.
if [ -f "$here/web/package-lock.json" ]; then
  stamp="$here/web/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$here/web/package-lock.json" "$stamp"; then
    (cd "$here/web" && npm ci --no-audit --no-fund)
    cp "$here/web/package-lock.json" "$stamp"
  fi
fi
