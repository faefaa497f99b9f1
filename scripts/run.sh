#!/usr/bin/env bash
# Installs what is missing, builds the release programs and starts the station.
# Arguments are passed to zav-kiosk-station (for example --server URL --org CODE).
#
# Without --server and ZAV_SERVER_URL the bundled demo frontend (zav-demo-server) is
# started on 127.0.0.1:${ZAV_DEMO_PORT:-8765} and the station is pointed at it; the
# demo does not switch start-with-session on. Without a display the station runs on a
# virtual X server with a window manager and writes pictures of its windows to
# build/release/screenshots/ (ZAV_SCREENSHOT_DIR chooses another folder). Ctrl+C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zav-kiosk-station zav-demo-server
runtime="$PWD/build/release/runtime"

pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

args=("$@")
has_server=false
for a in "$@"; do
  case "$a" in --server | --server=*) has_server=true ;; esac
done
if [ "$has_server" = false ] && [ -z "${ZAV_SERVER_URL:-}" ]; then
  port="${ZAV_DEMO_PORT:-8765}"
  "$runtime/zav-demo-server" --port "$port" --root "$runtime/demo" &
  pids+=("$!")
  for _ in $(seq 1 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "[run] Demo frontend: http://127.0.0.1:$port (pairing approval page: /admin)"
  args=(--server "http://127.0.0.1:$port" "${args[@]}")
  export ZAV_KIOSK_NO_DEFAULT_AUTOSTART="${ZAV_KIOSK_NO_DEFAULT_AUTOSTART:-1}"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen: a virtual X server with openbox managing the windows.
  export ZAV_SCREENSHOT_DIR="${ZAV_SCREENSHOT_DIR:-$PWD/build/release/screenshots}"
  mkdir -p "$ZAV_SCREENSHOT_DIR"
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp -noreset 5>"$fifo" >/dev/null 2>&1 &
  pids+=("$!")
  read -r -t 15 display_number <"$fifo" || { echo "[run] Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=":$display_number"
  export GDK_BACKEND=x11
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=("$!")
  sleep 0.5
  echo "[run] No display: virtual X server $DISPLAY; pictures of the windows go to $ZAV_SCREENSHOT_DIR"
fi

"$runtime/zav-kiosk-station" "${args[@]}" &
station=$!
pids+=("$station")
set +e
wait "$station"
status=$?
set -e
exit "$status"
