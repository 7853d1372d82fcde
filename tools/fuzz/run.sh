#!/usr/bin/env bash
# Fuzzes the model reader with libFuzzer (clang) for a while: tools/fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus"
cp tests/fixtures/models/*.bin models/*.bin "$out/corpus/" 2>/dev/null || true
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-exceptions -I. \
  tools/fuzz/fuzz_netmodel.cpp layers/GP_NetModel.cpp -o "$out/fuzz_netmodel" \
  -I/usr/include/android -L/usr/lib/x86_64-linux-gnu/android -Wl,-rpath,/usr/lib/x86_64-linux-gnu/android -llog
"$out/fuzz_netmodel" -max_total_time="$seconds" -max_len=65536 "$out/corpus"
