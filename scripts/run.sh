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
xwork=""
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "$xwork" ]; then rm -rf "$xwork"; fi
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
  up=false
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then up=true; break; fi
    sleep 0.1
  done
  if [ "$up" = false ]; then echo "[run] The demo frontend did not start on port $port" >&2; exit 1; fi
  echo "[run] Demo frontend: http://127.0.0.1:$port (pairing approval page: /admin)"
  args=(--server "http://127.0.0.1:$port" "${args[@]}")
  export ZAV_KIOSK_NO_DEFAULT_AUTOSTART="${ZAV_KIOSK_NO_DEFAULT_AUTOSTART:-1}"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen: a virtual X server with openbox managing the windows. With Xorg's dummy
  # driver there are two 1366x768 monitors (kiosk and lobby TV, and the TV opens by
  # itself after start); otherwise one Xvfb screen (F9 in the kiosk page opens the TV).
  export ZAV_SCREENSHOT_DIR="${ZAV_SCREENSHOT_DIR:-$PWD/build/release/screenshots}"
  mkdir -p "$ZAV_SCREENSHOT_DIR"
  xwork="$(mktemp -d)"
  mkfifo "$xwork/display"
  display_number=""
  if [ -r /usr/lib/xorg/modules/drivers/dummy_drv.so ] && command -v Xorg >/dev/null; then
    cat >"$xwork/xorg.conf" <<'XORG'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "m0"
  Option "Monitor-DUMMY1" "m1"
EndSection
Section "Monitor"
  Identifier "m0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1366x768" 85.50 1366 1436 1579 1792 768 771 774 798
  Option "PreferredMode" "1366x768"
  Option "Position" "0 0"
  Option "Primary" "true"
EndSection
Section "Monitor"
  Identifier "m1"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1366x768" 85.50 1366 1436 1579 1792 768 771 774 798
  Option "PreferredMode" "1366x768"
  Option "Position" "1366 0"
  Option "Enable" "true"
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "m0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2732 768
  EndSubSection
EndSection
XORG
    Xorg -displayfd 5 -config "$xwork/xorg.conf" -noreset -nolisten tcp -logfile "$xwork/xorg.log" \
      5>"$xwork/display" >/dev/null 2>&1 &
    pids+=("$!")
    read -r -t 15 display_number <"$xwork/display" || display_number=""
    if [ -n "$display_number" ]; then export ZAV_TV_AUTO_START="${ZAV_TV_AUTO_START:-1}"; fi
  fi
  if [ -z "$display_number" ]; then
    Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp -noreset 5>"$xwork/display" >/dev/null 2>&1 &
    pids+=("$!")
    read -r -t 15 display_number <"$xwork/display" || { echo "[run] No virtual X server could start" >&2; exit 1; }
  fi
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
