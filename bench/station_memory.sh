#!/usr/bin/env bash
# Start-up time and memory of the station with real windows, against the demo frontend
# on loopback, on a private virtual X server with openbox.
#
#   bash bench/station_memory.sh [SECONDS] [BUILD_DIR]
#
# SECONDS (default 3600): how long the kiosk page calls get_hardware_status once a
# second. BUILD_DIR (default build/release) must hold runtime/zav-kiosk-station and
# runtime/zav-demo-server. Prints the time from the station's start to the kiosk
# page's first request of its configuration (the page's script has run by then), the
# memory of the station alone and with its web processes after 20 s (both
# windows open: the TV window is opened with F9), then every minute, and the growth
# from the first sample to the last.
set -euo pipefail
cd "$(dirname "$0")/.."
duration="${1:-3600}"
build="${2:-build/release}"
runtime="$PWD/$build/runtime"
work="$(mktemp -d)"
port=18799
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private profile and session, paired with the demo organisation.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export ZAV_ORG_CODE=demo ZAV_DEVICE_CODE=KIOSK-BENCH ZAV_KIOSK_NO_DEFAULT_AUTOSTART=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
unset ZAV_SERVER_URL

"$runtime/zav-demo-server" --port "$port" --root "$runtime/demo" --poll-hardware-ms 1000 >"$work/demo.log" 2>&1 &
pids+=("$!")
fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp -noreset 5>"$fifo" >/dev/null 2>&1 &
pids+=("$!")
read -r -t 15 display_number <"$fifo"
export DISPLAY=":$display_number" GDK_BACKEND=x11
openbox --sm-disable >/dev/null 2>&1 &
pids+=("$!")
sleep 1

start_ns=$(date +%s%N)
"$runtime/zav-kiosk-station" --server "http://127.0.0.1:$port" >"$work/station.log" 2>&1 &
station=$!
pids+=("$station")

# The kiosk page fetches the organisation's configuration from its first script.
for _ in $(seq 1 300); do
  if grep -q "GET /api/v1/orgs/demo/config/" "$work/demo.log"; then break; fi
  sleep 0.01
done
loaded_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
echo "start to kiosk page script: ${loaded_ms} ms"

# The station's resident memory, and the proportional memory (shared pages split
# between their users) of the station with all its descendants (web, network
# processes): a plain sum of resident sizes would count the shared libraries many times.
rss_kb() {
  local own total pid
  own=$(awk '/VmRSS/ {print $2}' "/proc/$station/status")
  total=0
  for pid in "$station" $(pgrep -P "$station" || true) \
      $(for c in $(pgrep -P "$station" || true); do pgrep -P "$c" || true; done); do
    total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$own $total"
}

sleep 3
xdotool key F9 || true   # open the TV window
sleep 17
read -r first_own first_total < <(rss_kb)
echo "idle, both windows: station RSS ${first_own} kB; station and web processes PSS ${first_total} kB"
elapsed=20
own=$first_own
total=$first_total
while [ "$elapsed" -lt "$duration" ]; do
  sleep 60
  elapsed=$((elapsed + 60))
  kill -0 "$station" 2>/dev/null || { echo "the station ended"; exit 1; }
  read -r own total < <(rss_kb)
  echo "t=${elapsed}s station RSS ${own} kB; with web processes PSS ${total} kB"
done
echo "growth: station $(( (own - first_own) * 100 / first_own ))%, with web processes $(( (total - first_total) * 100 / first_total ))%"
