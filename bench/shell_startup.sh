#!/usr/bin/env bash
# Start-up benchmark of the desktop program under Xvfb: time from process start to the page's first script
# reaching the bridge, and the resident memory of all the program's processes once idle with the start page.
#
#   bench/shell_startup.sh [path to tidewell] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/default/tidewell}
runs=${2:-5}
[ -x "$bin" ] || { echo "no program at $bin (build the tidewell target first)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${dbus:-}" ] && kill "$dbus" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + $$ % 300))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
sleep 0.3
dbus-daemon --session --nofork --print-address=1 >"$work/dbus" 2>/dev/null &
dbus=$!
for _ in $(seq 50); do [ -s "$work/dbus" ] && break; sleep 0.1; done

# Sum of a field of /proc/PID/status (kB) over the process and all its descendants.
tree() { local p=$1; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree "$c"; done; }
status_sum() {
  local field=$1 total=0 v
  for p in $(tree "$2"); do
    v=$(awk -v f="$field:" '$1 == f { print $2 }' "/proc/$p/status" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
pss_sum() {
  local total=0 v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

times=()
for run in $(seq "$runs"); do
  home="$work/home$run"
  mkdir -p "$home"
  fifo="$work/log$run"
  mkfifo "$fifo"
  start=$(date +%s%N)
  env -i DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/dbus")" HOME="$home" \
      XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" PATH=/usr/bin:/bin \
      TIDEWELL_LOG=debug "$bin" 2>"$fifo" >/dev/null &
  app=$!
  first=""
  while IFS= read -r line; do
    if [[ $line == *"first message from a page"* ]]; then first=$(date +%s%N); break; fi
  done <"$fifo"
  cat "$fifo" >/dev/null &
  [ -n "$first" ] || { echo "run $run: the page never reached the bridge" >&2; exit 1; }
  ms=$(( (first - start) / 1000000 ))
  times+=("$ms")
  if [ "$run" -eq "$runs" ]; then
    sleep 3  # idle with the start page
    procs=$(tree "$app" | wc -l)
    rss=$(status_sum VmRSS "$app")
    pss=$(pss_sum "$app")
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=""
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "start-up to the page's first script: median ${median} ms over $runs runs (each: ${times[*]} ms; target < 400 ms)"
echo "resident memory when idle: ${procs} processes, RSS $((rss / 1024)) MiB total, PSS $((pss / 1024)) MiB total"
