#!/usr/bin/env bash
# Installs the program for the current user, in the layout its updater updates:
#   $XDG_DATA_HOME/<identifier>/versions/<version>/tidewell   the program of each installed version
#   $XDG_DATA_HOME/<identifier>/current -> versions/<version> switched in one step
# plus the desktop entry (starting current/tidewell, the stable launcher) and the icons under $XDG_DATA_HOME.
#
#   bash scripts/install.sh                  builds (build/release) and installs; run it as the user
#   bash scripts/install.sh --uninstall      removes the program, its entry and icons; settings and data stay
#   bash scripts/install.sh --build-dir DIR  installs what the configured and built folder DIR holds
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

mode=install
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --build-dir) build=${2:?--build-dir needs a folder}; shift ;;
    *) echo "usage: install.sh [--uninstall] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

# The same rule as the program's: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
if [[ ${XDG_DATA_HOME:-} == /* ]]; then data=$XDG_DATA_HOME; else data=$HOME/.local/share; fi
if [[ ${XDG_CONFIG_HOME:-} == /* ]]; then config=$XDG_CONFIG_HOME; else config=$HOME/.config; fi

cache_value() {  # build folder, variable
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

refresh_caches() {
  if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t -f "$data/icons/hicolor" || true
  fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$data/applications" || true
  fi
}

if [ "$mode" = uninstall ]; then
  id=cn.morrowlab.tidewell
  root=$data/$id
  rm -rf "$root/versions" "$root/current"
  rm -f "$data/applications/$id.desktop"
  find "$data/icons/hicolor" -path "*/apps/$id.png" -delete 2>/dev/null || true
  # The login entry would start a program that is gone.
  if [ -f "$config/autostart/$id.desktop" ] && grep -qF "$root/current/" "$config/autostart/$id.desktop"; then
    rm -f "$config/autostart/$id.desktop"
  fi
  refresh_caches
  echo "uninstalled; settings and data stay in $root"
  exit 0
fi

if [ -z "$build" ]; then
  # Packages are installed by root (the README's set-up); a user's run brings only what it may.
  if [ "$(id -u)" -eq 0 ]; then bash "$here/scripts/setup.sh"; else bash "$here/scripts/node.sh"; fi
  source "$here/scripts/tools_env.sh"
  cd "$here"
  cmake --preset release >/dev/null
  cmake --build --preset release --target tidewell tidewell_icons
  build=$here/build/release
fi
build=$(cd "$build" && pwd)
id=$(cache_value "$build" TIDEWELL_APP_ID)
version=$(cache_value "$build" TIDEWELL_APP_VERSION)
program=$(cache_value "$build" TIDEWELL_PROGRAM)
if [ -z "$id" ] || [ -z "$version" ] || [ -z "$program" ]; then
  echo "$build is not a configured build folder of the program" >&2
  exit 1
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" --strip >/dev/null

root=$data/$id
mkdir -p "$root/versions/$version"
# Each step replaces its file in one rename, so a running program and the current entry are never half-written.
install -m 0755 "$stage/bin/$program" "$root/versions/$version/.$program.new"
mv -f "$root/versions/$version/.$program.new" "$root/versions/$version/$program"
ln -sfn "versions/$version" "$root/.current.new"
mv -fT "$root/.current.new" "$root/current"
launcher=$root/current/$program

# The Exec value: the launcher in double quotes, with the escapes of the quoting and of desktop entry strings.
quoted=$(printf '%s' "$launcher" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
mkdir -p "$data/applications"
sed -e "s|^Exec=.*|Exec=\"$(printf '%s' "$quoted" | sed -e 's/[|&\\]/\\&/g')\"|" \
  "$stage/share/applications/$id.desktop" >"$data/applications/.$id.desktop.new"
mv -f "$data/applications/.$id.desktop.new" "$data/applications/$id.desktop"

mkdir -p "$data/icons"
cp -R "$stage/share/icons/hicolor" "$data/icons/"
refresh_caches
echo "installed $id $version: $launcher"
