#!/usr/bin/env bash
# Builds and runs the decoder benchmark (blast against libstorm's explode on
# a ~100 MB record-like table, binary/4096 and ascii/4096, and on the real
# DBC files when present).  Arguments go to the program:
#   bench/run-blast-bench.sh [--mb N] [--rounds N] [--no-datasus]
# It is not a test and asserts no time; it fails only when a decode does not
# give back the expected bytes.
set -euo pipefail
cd "$(dirname "$0")"
make -s all
exec ./out/blast_bench "$@"
