#!/usr/bin/env bash
# Every test: the map of the code (CONTRIBUTING.md) checked against the
# sources, the help pages and NAMESPACE checked to be what roxygen2 makes
# of the comments beside the code (tools/check-man.R), the calls between
# the R files checked to run one way, no group of files reaching each
# other (tools/check-layers.R), the native decoder tests under ASan and
# UBSan, a short fuzz run, the whole package under gcc ASan+UBSan and
# clang UBSan with its
# testthat suite, then R CMD check --as-cran, which runs the suite again;
# last, the package as the check installed it converts the test tables to
# Parquet and DuckDB reads them (tests/duckdb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# The bucket tests find s3rver here from R CMD check's copy of the tests.
export VELTRANO_S3RVER="$PWD/tests/s3rver"

log=$(mktemp -d)
# The map of the code names only functions that exist, in the files it says.
Rscript tools/check-map.R | tee "$log/map.txt"
# man/ and NAMESPACE are what roxygen2 makes of the sources.
Rscript tools/check-man.R | tee "$log/man.txt"
# No group of R files reaches each other through calls: calls run one way.
Rscript tools/check-layers.R | tee "$log/layers.txt"
make -C tests/native test 2>&1 | tee "$log/native.txt"
make -C tests/native fuzz-short
bash tests/sanitizers.sh

R CMD build --no-build-vignettes . >/dev/null
tarball=$(ls -t veltrano.mirok_*.tar.gz | head -n 1)
# Offline, the check cannot ask a time server for the clock it compares
# file times with: without _R_CHECK_SYSTEM_CLOCK_=false it notes that.
# NOT_CRAN=true runs the snapshot tests too, as r-lib's CI does.
_R_CHECK_CRAN_INCOMING_=false _R_CHECK_FUTURE_FILE_TIMESTAMPS_=false _R_CHECK_SYSTEM_CLOCK_=false \
  NOT_CRAN=true R CMD check --as-cran --no-manual -o "$log" "$tarball" | tee "$log/check.txt"
rm -f "$tarball"
if grep -qE '(WARNING|NOTE|ERROR)$' "$log/check.txt"; then
  echo "R CMD check reported problems" >&2
  exit 1
fi
bash tests/duckdb/run.sh "$log/veltrano.mirok.Rcheck" | tee "$log/duckdb.txt"

native=$(awk '/^\[  PASSED  \]/ {s+=$4} END {print s+0}' "$log/native.txt")
r=$(grep -ho 'PASS [0-9]*' "$log"/veltrano.mirok.Rcheck/tests/testthat.Rout* | awk '{s+=$2} END {print s+0}')
duckdb=$(sed -n 's/^duckdb: \([0-9]*\) passed, 0 failed$/\1/p' "$log/duckdb.txt")
map=$(sed -n 's/^map: \([0-9]*\) passed, 0 failed$/\1/p' "$log/map.txt")
man=$(sed -n 's/^man: \([0-9]*\) passed, 0 failed$/\1/p' "$log/man.txt")
layers=$(sed -n 's/^layers: \([0-9]*\) passed, 0 failed$/\1/p' "$log/layers.txt")
echo "tests: $((native + r + duckdb + map + man + layers)) passed, 0 failed"
