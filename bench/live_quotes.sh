#!/usr/bin/env bash
# Live quotes at scale: the real program, signed in with a cloud watchlist of 20 and of 200 rows over sh, sz, hk and
# us, polling a loopback Eastmoney stand-in whose every price changes on every request, under a fake clock inside
# A-share trading hours (libfaketime), on one Xvfb and one private session bus; alternated with a plain WebKitGTK page
# that repaints the same rows of changed text on the same 3 s schedule (bench_live_quotes_floor). For each run:
#   reply to repaint: per polling cycle, from the flush of the cycle's last quote reply to the socket (the stand-in's
#     clock) to the first repaint of the window after it (XDamage, bench_live_quotes_damage); median and 90th
#     percentile over the cycles;
#   CPU of the process tree over the measured window, PSS of the tree at its end, and the page's storage on disk.
# Then the ratios against the targets. With TIDEWELL_BENCH_SOAK=<minutes> it instead runs the program with 200 rows
# and the ticker on (off with TIDEWELL_BENCH_SOAK_TICKER=off) for that long, the plain page beside it on the same
# quote server, and prints per minute the PSS of the program's tree, its UI, web and network processes and the plain
# page's web process, the storage on disk, the CPU of that minute and the cycles' median latency; then the trend of
# each (least squares from minute TIDEWELL_BENCH_SOAK_FROM, by default a third of the soak or 5, to the end, and the
# change over that span) and the web process against the plain page's.
#
#   bench/live_quotes.sh [build folder] [runs]            (or the CMake target bench_live_quotes)
#
# Each run prints a line with its CPU, the plain page's run before it and the load average; TIDEWELL_BENCH_THREADS=1
# also prints the CPU and wake-ups per second of each thread of the tree in each run (to standard error).
# TIDEWELL_BENCH_WARMUP (20 s) and TIDEWELL_BENCH_WINDOW (60 s) set a run's settling and measured time;
# TIDEWELL_BENCH_ENV="NAME=value ..." adds variables to the program's environment (and so its web process's, e.g.
# JSC_ options), and TIDEWELL_BENCH_LOGS=<folder> keeps the programs' standard error there. Needs node, python3
# and faketime.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
runs=${2:-3}
app_bin=$build/bench/bench_footprint_app
floor_bin=$build/bench/bench_live_quotes_floor
probe_bin=$build/bench/bench_live_quotes_damage
for b in "$app_bin" "$floor_bin" "$probe_bin"; do
  [ -x "$b" ] || {
    echo "no program at $b (build the bench_footprint_app, bench_live_quotes_floor and _damage targets)" >&2
    exit 1
  }
done
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -e "$faketime_lib" ] || { echo "no libfaketime (apt-get install faketime)" >&2; exit 1; }
warmup=${TIDEWELL_BENCH_WARMUP:-20}
window=${TIDEWELL_BENCH_WINDOW:-60}
soak=${TIDEWELL_BENCH_SOAK:-}

work=$(mktemp -d)
pids=()
prog=""
cleanup() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${TIDEWELL_BENCH_LOGS:-}" ] && mkdir -p "$TIDEWELL_BENCH_LOGS" &&
    cp "$work"/log-* "$TIDEWELL_BENCH_LOGS"/ 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + ($$ + 150) % 300))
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
printf 'bench' | env -i "${session[@]}" HOME="$work/keyhome" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do has_name org.freedesktop.secrets && break; sleep 0.1; done
has_name org.freedesktop.secrets || echo "warning: no secret service" >&2

declare -A backend_port quote_port
start_market() {
  local rows=$1
  node "$here/bench/live_quotes/market.mjs" "$rows" "$work/flush-$rows" >"$work/market-$rows" &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/market-$rows" ] && break; sleep 0.05; done
  read -r "backend_port[$rows]" "quote_port[$rows]" <"$work/market-$rows" ||
    { echo "the loopback market did not start" >&2; exit 1; }
  touch "$work/flush-$rows"
}

# The signed-in user "u-e2e" and the desktop settings, in the page's local storage (WebKit's ItemTable, UTF-16).
seed() {
  python3 - "$1/data/cn.morrowlab.tidewell/localstorage" "$2" <<'PY'
import json, os, sqlite3, sys, time
os.makedirs(sys.argv[1], exist_ok=True)
db = sqlite3.connect(os.path.join(sys.argv[1], "tidewell_localhost_0.localstorage"))
db.execute("CREATE TABLE IF NOT EXISTS ItemTable"
           " (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)")
session = {"expires_at": int(time.time()) + 86400 * 30, "token_type": "bearer",
           "user": {"id": "u-e2e", "phone": "13800001111"}}
settings = {"settingsVersion": 4, "tickerEnabled": sys.argv[2] == "on", "alwaysOnTop": True}
for key, value in (("tidewell_auth_v1", session), ("tidewell_settings", settings)):
    db.execute("INSERT INTO ItemTable VALUES (?, ?)", (key, json.dumps(value).encode("utf-16-le")))
db.commit()
PY
}

tree() { local p=$1; echo "$p"; for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do tree "$c"; done; }
pss_of() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
anon_of() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
pss_kib() { local total=0 p; for p in $(tree "$1"); do total=$((total + $(pss_of "$p"))); done; echo "$total"; }
# PSS (or with a third argument anon, the anonymous memory) of the processes under $1 whose name starts with $2
# (names are cut at 15 characters).
comm_pss_kib() {
  local total=0 p
  for p in $(tree "$1"); do
    [[ $(cat "/proc/$p/comm" 2>/dev/null) == "$2"* ]] && total=$((total + $("${3:-pss}_of" "$p")))
  done
  echo "$total"
}
ticks() {
  local total=0 v p
  for p in $(tree "$1"); do
    v=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{ print $12 + $13 }' || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
storage_bytes() { du -sb "$1/data/cn.morrowlab.tidewell" 2>/dev/null | awk '{ print $1 }' || echo 0; }
now_ms() { date +%s%3N; }

# Per cycle (flushes less than 1 s apart), the milliseconds from its last flush to the first repaint after it.
latencies() {
  local flushes=$1 damage=$2 kind=$3 from=$4 to=$5
  awk -v kind="$kind" -v from="$from" -v to="$to" '
    FNR == NR { if ($2 == kind && $1 >= from && $1 <= to) f[++nf] = $1; next }
    { d[++nd] = $1 }
    END {
      c = 0
      for (i = 1; i <= nf; i++) if (i == nf || f[i + 1] - f[i] > 1000) last[++c] = f[i]
      j = 1
      for (k = 1; k <= c; k++) {
        while (j <= nd && d[j] <= last[k]) j++
        if (j <= nd && (k == c || d[j] < last[k + 1])) printf "%.1f\n", d[j] - last[k]
      }
    }' "$flushes" "$damage"
}
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)]; else print "nan" }'; }
pctl90() {
  sort -n | awk '{ a[NR] = $1 }
    END { if (NR) print a[int(NR * 0.9 + 0.5) < 1 ? 1 : int(NR * 0.9 + 0.5)]; else print "nan" }'
}

# Starts one program; sets prog, home and probe output.
start() {
  local kind=$1 rows=$2 ticker=$3 tag=$4
  home="$work/home-$tag"
  mkdir -p "$home"
  local title=Tidemark
  if [ "$kind" = floor ]; then
    title=Floor
    env -i "${session[@]}" HOME="$home" "$floor_bin" "${quote_port[$rows]}" "$rows" >/dev/null 2>&1 &
    prog=$!
  else
    seed "$home" "$ticker"
    env -i "${session[@]}" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      XDG_CONFIG_HOME="$home/config" TIDEWELL_BENCH_TOKEN=tok-e2e ${TIDEWELL_GPU:+TIDEWELL_GPU=$TIDEWELL_GPU} \
      ${TIDEWELL_BENCH_ENV:-} \
      TIDEWELL_ENDPOINT_BACKEND="http://127.0.0.1:${backend_port[$rows]}/api" \
      TIDEWELL_ENDPOINT_EASTMONEY_PUSH="http://127.0.0.1:${quote_port[$rows]}" \
      LD_PRELOAD="$faketime_lib" FAKETIME="@2026-12-16 02:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=UTC \
      "$app_bin" >/dev/null 2>"$work/log-$tag" &
    prog=$!
  fi
  env "${session[@]}" "$probe_bin" "$title" $((warmup + window + 30)) >"$work/damage-$tag" 2>/dev/null &
  probe=$!
  # The ticker window's own repaints (kept with the logs): the frames its slides cost.
  : >"$work/log-ticker-damage-$tag"
  if [ "$kind" = app ] && [ "$ticker" = on ]; then
    env "${session[@]}" "$probe_bin" "Tidemark行情条" $((warmup + window + 30)) \
      >"$work/log-ticker-damage-$tag" 2>/dev/null &
    ticker_probe=$!
  fi
}
stop() {
  kill "$prog" 2>/dev/null || true
  wait "$prog" 2>/dev/null || true
  kill "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
  if [ -n "${ticker_probe:-}" ]; then
    kill "$ticker_probe" 2>/dev/null || true
    wait "$ticker_probe" 2>/dev/null || true
    ticker_probe=""
  fi
  prog=""
  sleep 0.5
}

# Per thread of the tree at this moment: "<process>:<thread> <tid> <run ns> <context switches>" (schedstat).
threads() {
  local p t kind
  for p in $(tree "$1"); do
    kind=$(tr ' ' _ <"/proc/$p/comm" 2>/dev/null) || continue
    for t in /proc/"$p"/task/*; do
      # A process's first thread is "main"; others of the same name (the web process's memory release) keep it.
      awk -v name="$kind:$([ "${t##*/}" = "$p" ] && echo main || tr ' ' _ <"$t/comm" 2>/dev/null)" -v tid="${t##*/}" \
        'FILENAME ~ /schedstat$/ { ns = $1 } /ctxt_switches/ { n += $2 }
        END { if (ns != "") print name, tid, ns, n + 0 }' \
        "$t/schedstat" "$t/status" 2>/dev/null || true
    done
  done
}
# From two thread lists over <ms>, per thread name (threads of one name summed): CPU in ms per second (tenths of a
# percent of a core) and wake-ups (context switches) per second, the busiest first.
thread_table() {
  awk -v ms="$3" 'FNR == NR { ns[$2] = $3; sw[$2] = $4; next }
    { cpu[$1] += ($3 - ns[$2]) / 1e6; wake[$1] += $4 - sw[$2] }
    END {
      for (k in cpu) printf "    %-34s %7.2f ms/s %7.1f switches/s\n", k, cpu[k] * 1000 / ms, wake[k] * 1000 / ms
    }' "$1" "$2" |
    sort -k2 -nr | awk '$2 >= 0.05'
}

# One run: prints "median_ms p90_ms cycles cpu_milli_percent pss_kib storage_bytes ticker_frames_per_minute"; with
# TIDEWELL_BENCH_THREADS=1
# also the run's threads to standard error.
measure() {
  local kind=$1 rows=$2 ticker=$3 n=$4 tag="$1-$2-$3-$4" t0 t1 before after
  start "$kind" "$rows" "$ticker" "$tag"
  sleep "$warmup"
  [ -n "${TIDEWELL_BENCH_THREADS:-}" ] && threads "$prog" >"$work/threads-$tag-0"
  t0=$(now_ms)
  before=$(ticks "$prog")
  sleep "$window"
  after=$(ticks "$prog")
  t1=$(now_ms)
  if [ -n "${TIDEWELL_BENCH_THREADS:-}" ]; then
    threads "$prog" >"$work/threads-$tag-1"
    { echo "  threads of $tag:"; thread_table "$work/threads-$tag-0" "$work/threads-$tag-1" $((t1 - t0)); } >&2
  fi
  local pss storage lat
  pss=$(pss_kib "$prog")
  storage=$(storage_bytes "$home")
  stop
  lat=$(latencies "$work/flush-$rows" "$work/damage-$tag" "$kind" "$t0" "$t1")
  echo "$(printf '%s\n' "$lat" | median) $(printf '%s\n' "$lat" | pctl90) $(printf '%s\n' "$lat" | grep -c . || true) \
$(( (after - before) * 100000 / hz / window )) $pss $storage \
$(awk -v from="$t0" -v to="$t1" '$1 >= from && $1 <= to { n++ }
  END { printf "%.0f", n * 60000 / (to - from) }' "$work/log-ticker-damage-$tag")"
}

if [ -n "$soak" ]; then
  start_market 200
  window=$((soak * 60))
  from=${TIDEWELL_BENCH_SOAK_FROM:-$(( soak >= 15 ? soak / 3 : 5 ))}
  # The plain page polls the same quote server beside the program all along, so both see the same machine.
  env -i "${session[@]}" HOME="$work/home-floor-soak" "$floor_bin" "${quote_port[200]}" 200 >/dev/null 2>&1 &
  floor=$!
  pids+=($floor)
  start app 200 "${TIDEWELL_BENCH_SOAK_TICKER:-on}" soak
  sleep "$warmup"
  # PSS shares the libraries' pages among every process mapping them, so it moves with what else runs; the
  # anonymous memory of the web processes is their own.
  echo "minute  tree MiB  UI MiB  web MiB  net MiB  floor web MiB  web anon  floor anon  storage KiB  \
CPU %   median ms  cycles"
  : >"$work/soak"
  # Minutes by the clock: reading the figures takes seconds on a loaded machine and must not stretch the minutes.
  begin=$(now_ms)
  t0=$begin; before=$(ticks "$prog")
  for m in $(seq "$soak"); do
    rest=$(( begin + m * 60000 - $(now_ms) ))
    [ "$rest" -gt 0 ] && sleep "$(awk -v r="$rest" 'BEGIN { printf "%.3f", r / 1000 }')"
    after=$(ticks "$prog"); t1=$(now_ms)
    lat=$(latencies "$work/flush-200" "$work/damage-soak" app "$t0" "$t1")
    line="$m $(pss_kib "$prog") $(pss_of "$prog") $(comm_pss_kib "$prog" WebKitWebProces) \
$(comm_pss_kib "$prog" WebKitNetworkPr) $(comm_pss_kib "$floor" WebKitWebProces) \
$(comm_pss_kib "$prog" WebKitWebProces anon) $(comm_pss_kib "$floor" WebKitWebProces anon) $(storage_bytes "$home") \
$(( (after - before) * 100000000 / hz / (t1 - t0) )) $(printf '%s\n' "$lat" | median) \
$(printf '%s\n' "$lat" | grep -c . || true)"
    t0=$t1; before=$after
    echo "$line" >>"$work/soak"
    echo "$line" | awk '{
      printf "%6d  %8.1f  %6.1f  %7.1f  %7.1f  %13.1f  %8.1f  %10.1f  %11.1f  %6.3f  %9s  %6d\n",
        $1, $2 / 1024, $3 / 1024, $4 / 1024, $5 / 1024, $6 / 1024, $7 / 1024, $8 / 1024, $9 / 1024, $10 / 1000, $11, $12
    }'
  done
  stop
  awk -v from="$from" 'function trend(col, name, unit, scale,   n, sx, sy, sxx, sxy, i, slope, first, last) {
      n = 0; sx = sy = sxx = sxy = 0
      for (i = 1; i <= NR; i++)
        if (m[i] >= from) { n++; sx += m[i]; sy += v[col, i]; sxx += m[i] * m[i]; sxy += m[i] * v[col, i] }
      if (n < 2) return
      slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
      first = v[col, from]; last = v[col, NR]
      printf "%-14s slope %+8.3f %s/hour over minutes %d-%d (%+.2f %% of minute %d per hour); ",
        name, slope * 60 / scale, unit, from, NR, first ? slope * 6000 / first : 0, from
      printf "minute %d -> %d: %.1f -> %.1f (%+.1f %%)\n",
        from, NR, first / scale, last / scale, first ? (last - first) * 100 / first : 0
      mean[col] = sy / n
    }
    { m[NR] = $1; for (c = 2; c <= 11; c++) v[c, NR] = $c }
    END { if (NR <= from) { print "soak too short for a trend"; exit }
      trend(2, "PSS tree", "MiB", 1024); trend(3, "PSS UI", "MiB", 1024); trend(4, "PSS web", "MiB", 1024)
      trend(5, "PSS network", "MiB", 1024); trend(6, "PSS floor web", "MiB", 1024); trend(7, "anon web", "MiB", 1024)
      trend(8, "anon floor web", "MiB", 1024); trend(9, "storage", "KiB", 1024); trend(10, "CPU", "%", 1000)
      trend(11, "median latency", "ms", 1)
      if (mean[6] > 0)
        printf "web / floor web (PSS): %.2fx at minute %d, %.2fx at minute %d, %.2fx over the mean of minutes %d-%d\n",
          v[4, from] / v[6, from], from, v[4, NR] / v[6, NR], NR, mean[4] / mean[6], from, NR
    }' "$work/soak"
  exit 0
fi

start_market 20
start_market 200
declare -A results
# TIDEWELL_BENCH_ONLY="floor-200-off app-200-on ..." measures only those.
only=${TIDEWELL_BENCH_ONLY:-}
for n in $(seq "$runs"); do
  for rows in 20 200; do
    for key in floor-$rows-off app-$rows-off app-$rows-on; do
      [ -z "$only" ] || [[ " $only " == *" $key "* ]] || continue
      IFS=- read -r kind _ ticker <<<"$key"
      line=$(measure "$kind" "$rows" "$ticker" "$n")
      results[$key]+="$line"$'\n'
      # Each run with the load it ran under, and against the plain page's run just before it.
      read -r _ _ _ cpu _ _ frames <<<"$line"
      [ "$kind" = floor ] && floor_cpu=$cpu
      printf 'run %d %-14s CPU %6.3f %%  plain page %6.3f %%  ratio %-6s  ticker frames/min %4s  load %s\n' \
        "$n" "$key" "$(awk -v m="$cpu" 'BEGIN { print m / 1000 }')" \
        "$(awk -v m="${floor_cpu:-0}" 'BEGIN { print m / 1000 }')" \
        "$(awk -v a="$cpu" -v b="${floor_cpu:-0}" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "n/a" }')" \
        "$frames" "$(cut -d' ' -f1-3 /proc/loadavg)"
    done
  done
done

column() { printf '%s' "${results[$1]}" | awk -v c="$2" 'NF && $c != "nan" { print $c }' | median; }
declare -A med
for k in floor-20-off app-20-off app-20-on floor-200-off app-200-off app-200-on; do
  for c in 1 2 3 4 5 6; do med[$k-$c]=0; done
done
for key in floor-20-off app-20-off app-20-on floor-200-off app-200-off app-200-on; do
  [ -n "${results[$key]:-}" ] || continue
  for c in 1 2 3 4 5 6; do med[$key-$c]=$(column "$key" "$c"); done
  printf '%-14s reply->repaint median %6s ms p90 %6s ms (%s cycles)  CPU %6.3f %%  PSS %4d MiB  storage %6d KiB\n' \
    "$key" "${med[$key-1]}" "${med[$key-2]}" "${med[$key-3]}" \
    "$(awk -v m="${med[$key-4]}" 'BEGIN { print m / 1000 }')" $(( med[$key-5] / 1024 )) $(( med[$key-6] / 1024 ))
done
echo "medians over $runs runs of ${window} s after ${warmup} s, alternated floor/program;" \
  "TIDEWELL_GPU=${TIDEWELL_GPU:-unset}"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "reply->repaint, 200 rows: program/floor" \
  "$(ratio "${med[app-200-off-1]}" "${med[floor-200-off-1]}")x without ticker," \
  "$(ratio "${med[app-200-on-1]}" "${med[floor-200-off-1]}")x with it (target <= 2x, and < 30 ms on a quiet machine)"
pct() { awk -v m="$1" 'BEGIN { printf "%.3f", m / 1000 }'; }
echo "CPU in trading hours: 200 rows $(pct "${med[app-200-on-4]}") % with ticker," \
  "$(pct "${med[app-200-off-4]}") % without (target < 3 %);" \
  "20 rows $(pct "${med[app-20-on-4]}") % / $(pct "${med[app-20-off-4]}") % (target < 1 %);" \
  "floor 200 rows $(pct "${med[floor-200-off-4]}") %"
