#!/usr/bin/env bash
# Ticket rendering side by side: this program's ESC/POS generator (Google Benchmark,
# release build) against the npm package @point-of-sale/receipt-printer-encoder
# rendering the same two tickets under Node, in the same run. Prints the time per
# ticket of each and the ratio.
#
#   bash bench/side_by_side.sh            # builds build/bench with the "bench" preset
#   ZAV_BENCH_BUILD_DIR=build/x bash bench/side_by_side.sh
#   ZAV_BENCH_SECONDS=2 ...               # measuring time per case (default 1)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build_dir=${ZAV_BENCH_BUILD_DIR:-$root/build/bench}
case "$build_dir" in /*) ;; *) build_dir=$root/$build_dir ;; esac
seconds=${ZAV_BENCH_SECONDS:-1}

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "[bench] '$tool' is missing: install Node.js and npm (Debian: apt-get install nodejs npm)" >&2
    exit 1
  fi
done

# The npm encoder, pinned in bench/package.json, goes to bench/node_modules.
pkg_json=$here/node_modules/@point-of-sale/receipt-printer-encoder/package.json
want=$(node -e "console.log(require('$here/package.json').dependencies['@point-of-sale/receipt-printer-encoder'])")
have=$( [ -f "$pkg_json" ] && node -e "console.log(require('$pkg_json').version)" || echo none)
if [ "$have" != "$want" ]; then
  echo "[bench] installing @point-of-sale/receipt-printer-encoder@$want into bench/node_modules"
  if ! (cd "$here" && npm install --no-audit --no-fund --no-package-lock --loglevel=error >&2); then
    echo "[bench] npm install failed: the npm side of the comparison cannot run" >&2
    exit 1
  fi
fi

echo "[bench] building bench_ticket in $build_dir"
(cd "$root" && cmake --preset bench -B "$build_dir" >/dev/null && cmake --build "$build_dir" -j2 --target bench_ticket >/dev/null)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "[bench] measuring (C++ then Node; about $((seconds * 3 * 4 + seconds * 4)) s)"
"$build_dir/bench/bench_ticket" --benchmark_format=json --benchmark_min_time="$seconds" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$tmp/cpp.json" 2>/dev/null
(cd "$here" && node npm_ticket.mjs "$seconds") >"$tmp/npm.json"

node - "$tmp/cpp.json" "$tmp/npm.json" <<'JS'
const fs = require('fs');
const cpp = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const npm = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const median = (name) => {
  const b = cpp.benchmarks.find((x) => x.name === `${name}_median`);
  const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit];
  return { real: b.real_time * scale, cpu: b.cpu_time * scale };
};
const us = (ns) => (ns / 1000).toFixed(2).padStart(9);
console.log(`host: ${cpp.context.host_name}, ${cpp.context.num_cpus} CPUs; Node ${npm.node}`);
console.log('ticket      C++ ESC/POS wall (cpu) µs   C++ text wall (cpu) µs   npm encoder µs   ratio (npm / C++ ESC/POS, wall)');
for (const [kind, label] of [['reference', 'Reference'], ['full', 'Full']]) {
  const raw = median(`BM_TicketRaw_${label}`);
  const text = median(`BM_TicketText_${label}`);
  const n = npm[kind].ns_per_ticket;
  console.log(
    `${kind.padEnd(10)} ${us(raw.real)} (${us(raw.cpu).trim()})          ${us(text.real)} (${us(text.cpu).trim()})       ` +
    `${us(n)}        ${(n / raw.real).toFixed(0)}×`);
}
JS
