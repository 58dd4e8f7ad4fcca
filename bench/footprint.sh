#!/usr/bin/env bash
# Desktop footprint of the program against the platform's floor (a plain GTK 3 + WebKitGTK 4.1 program that loads an
# inline page and posts one script message), started alternately on one Xvfb and one private session bus with the
# accessibility bus and a secret service up. For each program, with one window and with the ticker window open (the
# floor: a second default web view window), the medians over the runs of: time to the first script reaching native
# code, time to the first paint (the screen showing more than the root's colour and one blank window colour), PSS of
# the process tree once idle, and CPU over 10 s twice: from 5 s after the first paint (the tail of start-up: the web
# process's collector and allocator scavenger still run) and from 30 s after it (idle); then the ratios against the
# targets. The program runs signed out with one window, and signed in with the ticker open and a cloud watchlist of
# TIDEWELL_BENCH_ROWS (20) rows polling; its backend and its Eastmoney quotes are loopback stand-ins
# (bench/footprint/backend.mjs, over the browser tests' fake backend), so uploads succeed and quotes arrive as on a
# desktop with a network. Needs node and python3.
#
#   bench/footprint.sh [build folder] [runs]            (or the CMake target bench_footprint)
#
# The environment's TIDEWELL_GPU reaches the program. TIDEWELL_BENCH_THREADS=1 also prints, to standard error, every
# thread of the tree that ran in the idle window with its clock ticks; TIDEWELL_BENCH_PAINT_TIMEOUT (30 s) bounds the
# wait for a first paint.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
runs=${2:-5}
app_bin=$build/bench/bench_footprint_app
floor_bin=$build/bench/bench_footprint_floor
probe_bin=$build/bench/bench_footprint_probe
for b in "$app_bin" "$floor_bin" "$probe_bin"; do
  [ -x "$b" ] || {
    echo "no program at $b (build the bench_footprint_app, _floor and _probe targets)" >&2
    exit 1
  }
done
settle=${TIDEWELL_BENCH_SETTLE:-5}
settled=${TIDEWELL_BENCH_SETTLED:-30}
idle_window=10
# A loaded machine may take longer than 30 s to the first paint.
paint_timeout=${TIDEWELL_BENCH_PAINT_TIMEOUT:-30}

work=$(mktemp -d)
pids=()
prog=""
cleanup() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + $$ % 300))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
sleep 0.3

mkdir -p "$work/run" && chmod 700 "$work/run"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>\
<allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
bus=$(head -n1 "$work/bus")
session=(DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin)
has_name() {
  dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
mkdir -p "$work/keyhome"
env -i "${session[@]}" HOME="$work/keyhome" /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
printf 'bench' | env -i "${session[@]}" HOME="$work/keyhome" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do has_name org.a11y.Bus && has_name org.freedesktop.secrets && break; sleep 0.1; done
has_name org.a11y.Bus || echo "warning: no accessibility bus" >&2
has_name org.freedesktop.secrets || echo "warning: no secret service" >&2

rows=${TIDEWELL_BENCH_ROWS:-20}
node "$here/bench/footprint/backend.mjs" "$rows" >"$work/backend" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/backend" ] && break; sleep 0.05; done
read -r backend_port quote_port <"$work/backend" || { echo "the loopback backend did not start" >&2; exit 1; }
endpoints=(TIDEWELL_ENDPOINT_BACKEND="http://127.0.0.1:$backend_port/api"
  TIDEWELL_ENDPOINT_EASTMONEY_PUSH="http://127.0.0.1:$quote_port")

# A signed-in user "u-e2e" for the ticker runs: the session record in the page's local storage (WebKit's ItemTable,
# values in UTF-16) and the access token, which the program stores in the secret service before it starts.
sign_in() {
  python3 - "$1/data/cn.morrowlab.tidewell/localstorage" <<'PY'
import json, os, sqlite3, sys, time
os.makedirs(sys.argv[1], exist_ok=True)
db = sqlite3.connect(os.path.join(sys.argv[1], "tidewell_localhost_0.localstorage"))
db.execute("CREATE TABLE IF NOT EXISTS ItemTable"
           " (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)")
session = {"expires_at": int(time.time()) + 86400, "token_type": "bearer",
           "user": {"id": "u-e2e", "phone": "13800001111"}}
db.execute("INSERT INTO ItemTable VALUES (?, ?)", ("tidewell_auth_v1", json.dumps(session).encode("utf-16-le")))
db.commit()
PY
}

tree() { local p=$1; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree "$c"; done; }
pss_kib() {
  local total=0 v
  for p in $(tree "$1"); do
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
ticks() {
  local total=0 v
  for p in $(tree "$1"); do
    v=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
# "pid/tid process thread ticks" for every thread of the tree.
thread_ticks() {
  local p t
  for p in $(tree "$1"); do
    for t in /proc/$p/task/*; do
      sed 's/^[0-9]* (\(.*\)) /\1\t/' "$t/stat" 2>/dev/null |
        awk -F'\t' -v id="$p/${t##*/}" -v proc="$(cat /proc/$p/comm 2>/dev/null)" \
          '{ split($2, f, " "); gsub(/ /, "_", $1); print id, proc, $1, f[12] + f[13] }' || true
    done
  done
}

# CPU of the tree over one idle window, in thousandths of a percent; with TIDEWELL_BENCH_THREADS the threads that ran
# in it, with their ticks, go to standard error under `label`.
idle_cpu() {
  local label=$1 before after
  before=$(ticks "$prog")
  [ -n "${TIDEWELL_BENCH_THREADS:-}" ] && thread_ticks "$prog" >"$work/threads0"
  sleep "$idle_window"
  after=$(ticks "$prog")
  if [ -n "${TIDEWELL_BENCH_THREADS:-}" ]; then
    thread_ticks "$prog" | awk -v k="$label" 'NR == FNR { a[$1] = $4; next }
      { d = $4 - a[$1]; if (d > 0) printf "%s %s %s/%s %d\n", k, $1, $2, $3, d }' "$work/threads0" - >&2
  fi
  echo $(( (after - before) * 100000 / hz / idle_window ))
}

# One run: prints "first_script_ms first_paint_ms pss_kib cpu_milli_percent processes settled_cpu_milli_percent".
measure() {
  local kind=$1 mode=$2 n=$3 home="$work/home-$1-$2-$3" fifo="$work/log-$1-$2-$3" \
    start first paint pss procs cpu settled_cpu
  mkdir -p "$home"
  mkfifo "$fifo"
  local cmd=("$app_bin") extra=(TIDEWELL_LOG=debug "${endpoints[@]}")
  if [ "$kind" = floor ]; then cmd=("$floor_bin"); extra=(); [ "$mode" = ticker ] && cmd+=(--two); fi
  if [ "$kind" = app ] && [ "$mode" = ticker ]; then
    extra+=(TIDEWELL_BENCH_TICKER=1 TIDEWELL_BENCH_TOKEN=tok-e2e)
    sign_in "$home"
  fi
  [ -n "${TIDEWELL_GPU:-}" ] && extra+=(TIDEWELL_GPU="$TIDEWELL_GPU")
  start=$(date +%s%N)
  DISPLAY="$display" "$probe_bin" "$start" $((paint_timeout * 1000)) >"$work/paint" 2>/dev/null &
  local probe=$!
  env -i "${session[@]}" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" "${extra[@]}" "${cmd[@]}" 2>"$fifo" >/dev/null &
  prog=$!
  first=""
  while IFS= read -r line; do
    if [[ $line == *"first message from a page"* ]]; then first=$(date +%s%N); break; fi
  done <"$fifo"
  cat "$fifo" >/dev/null &
  [ -n "$first" ] || { echo "$kind run $n: the page never reached native code" >&2; exit 1; }
  wait "$probe" || { echo "$kind run $n: no first paint within ${paint_timeout} s" >&2; exit 1; }
  paint=$(cat "$work/paint")
  sleep "$settle"
  pss=$(pss_kib "$prog")
  procs=$(tree "$prog" | wc -l)
  cpu=$(idle_cpu "$kind-$mode-$n")
  sleep $((settled - settle - idle_window))
  settled_cpu=$(idle_cpu "$kind-$mode-$n-settled")
  kill "$prog" 2>/dev/null || true
  wait "$prog" 2>/dev/null || true
  prog=""
  # Back to an empty screen before the next start.
  sleep 0.5
  echo "$(( (first - start) / 1000000 )) $paint $pss $cpu $procs $settled_cpu"
}

declare -A results
for n in $(seq "$runs"); do
  for mode in one ticker; do
    for kind in floor app; do
      results[$kind-$mode]+="$(measure "$kind" "$mode" "$n")"$'\n'
    done
  done
done

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
column() { printf '%s' "${results[$1]}" | awk -v c="$2" 'NF { print $c }' | median; }
declare -A med
for key in floor-one app-one floor-ticker app-ticker; do
  for c in 1 2 3 4 5 6; do med[$key-$c]=$(column "$key" "$c"); done
  printf '%-13s first script %5d ms  first paint %5d ms  idle PSS %4d MiB (%d processes)  CPU %d.%03d %% / '\
'idle %d.%03d %%\n' \
    "$key" "${med[$key-1]}" "${med[$key-2]}" $(( med[$key-3] / 1024 )) "${med[$key-5]}" \
    $(( med[$key-4] / 1000 )) $(( med[$key-4] % 1000 )) $(( med[$key-6] / 1000 )) $(( med[$key-6] % 1000 ))
done
echo "medians over $runs runs, alternated floor/program; TIDEWELL_GPU=${TIDEWELL_GPU:-unset}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "first script: program/floor $(ratio "${med[app-one-1]}" "${med[floor-one-1]}")x"
echo "first paint:  program/floor $(ratio "${med[app-one-2]}" "${med[floor-one-2]}")x (target <= 1.1x)"
echo "idle PSS:     program with ticker / floor with one window" \
  "$(ratio "${med[app-ticker-3]}" "${med[floor-one-3]}")x (target <= 0.8x);" \
  "one window each $(ratio "${med[app-one-3]}" "${med[floor-one-3]}")x"
pct() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
echo "CPU ${settle}-$((settle + idle_window)) s after the first paint:" \
  "program one window $(pct "${med[app-one-4]}") %, with ticker $(pct "${med[app-ticker-4]}") %"
echo "idle CPU ${settled}-$((settled + idle_window)) s after it: program one window $(pct "${med[app-one-6]}") %" \
  "(target < 0.5 %), with ticker $(pct "${med[app-ticker-6]}") % (target < 1 %)"
