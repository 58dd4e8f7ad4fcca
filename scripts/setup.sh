#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need; skips what is already there.
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config git ca-certificates clang-format
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev nlohmann-json3-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libbrotli-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libdbusmenu-glib-dev
  libsecret-1-dev gnome-keyring
  # the backend: SOCI over SQLite and PostgreSQL; PostgreSQL 15 itself for its tests and shared deployments
  libsoci-dev libsqlite3-dev libpq-dev sqlite3 postgresql-15
  xvfb xauth dbus dbus-x11 python3-dbusmock chromium libxtst-dev
  # the desktop tests: a real window manager, pointer input, and the locale sources for a zh_CN.UTF-8 desktop
  xfwm4 xdotool locales
  # a fake clock inside trading hours for the live-quotes benchmark and the detail smoke test
  faketime
  desktop-file-utils appstream dpkg-dev file
  # run time: fonts for the interface's Chinese texts and its emoji
  fonts-noto-cjk fonts-noto-color-emoji
)
# Node.js may come from another package source (with npm bundled); take Debian's only when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
# A Node.js the interface's toolchain accepts, first on PATH for the steps below.
bash "$here/scripts/node.sh"
source "$here/scripts/tools_env.sh"

# Front-end packages, when the interface has its own package list.
# Installed again when the lock file is newer than what node_modules holds.
if [ -f "$here/ui/package.json" ] && { [ ! -f "$here/ui/node_modules/.package-lock.json" ] ||
     [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; }; then
  (cd "$here/ui" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund
                    else npm install --no-audit --no-fund; fi)
fi
