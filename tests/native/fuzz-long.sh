#!/usr/bin/env bash
# A long fuzz run of blast against the reference decoder (hours; not part of
# the test command).  Usage:
#
#   tests/native/fuzz-long.sh [SECONDS] [JOBS]
#
# SECONDS defaults to 4 hours, JOBS (parallel fuzzing processes) to the
# number of processors.  The corpus grows in tests/native/build/corpus, and
# any input that breaks blast is written to tests/native/build/artifacts/;
# replay one with  tests/native/build/fuzz_blast FILE.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-14400}
jobs=${2:-$(nproc)}
make fuzz
mkdir -p build/corpus build/artifacts build/logs
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
cd build  # with -jobs, every job writes its log fuzz-N.log here
./fuzz_blast -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -jobs="$jobs" -workers="$jobs" \
  -artifact_prefix=artifacts/ corpus seeds >logs/fuzz-long.txt 2>&1 || status=$?
for f in fuzz-*.log; do [ -e "$f" ] && mv "$f" logs/; done
grep -h 'stat::number_of_executed_units' logs/fuzz-*.log 2>/dev/null |
  awk '{s+=$2} END {print "executions:", s+0}'
echo "artifacts: $(ls artifacts | wc -l)"
exit "$status"
