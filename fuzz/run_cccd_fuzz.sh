#!/usr/bin/env bash
# Builds the libFuzzer target of the ID-card QR parser with clang (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it. Fails when the parser crashes,
# hangs on one input for more than 10 s, or answers a malformed record.
#   bash fuzz/run_cccd_fuzz.sh [SECONDS]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
out=build/fuzz
cxx="${FUZZ_CXX:-clang++}"
mkdir -p "$out/corpus-cccd" "$out/artifacts-cccd"

"$cxx" -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc \
  fuzz/cccd_parser_fuzz.cpp src/agent/cccd_parser.cpp \
  src/core/text.cpp src/core/json_text.cpp src/platform/unicode_posix.cpp \
  $(pkg-config --libs icu-uc icu-i18n) \
  -o "$out/cccd_parser_fuzz"

echo "[fuzz] cccd parser: ${seconds}s"
# New inputs go to the first folder; the committed seeds are only read.
timeout "$((seconds + 120))" "$out/cccd_parser_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$out/artifacts-cccd/" -print_final_stats=1 \
  "$out/corpus-cccd" fuzz/corpus/cccd
