#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts the station.
# Arguments are passed to zav-kiosk-station (for example --server URL --org CODE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/runtime/zav-kiosk-station "$@"
