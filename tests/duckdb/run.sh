#!/usr/bin/env bash
# Converts the test tables to Parquet with the installed package and reads
# every output with DuckDB (and hyparquet), as users query the folders.
#
#   bash tests/duckdb/run.sh [LIBRARY]
#
# LIBRARY: the R library holding the package to test, searched before the
# others (R CMD check's veltrano.mirok.Rcheck, or one of R CMD INSTALL -l).
# The node modules, pinned with their checksums in package-lock.json, are
# installed into tests/duckdb/node_modules when missing or out of date.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixtures="$here/../testthat/fixtures"
if [ $# -gt 0 ]; then
  export R_LIBS="$(cd "$1" && pwd)${R_LIBS:+:$R_LIBS}"
fi
command -v node >/dev/null || { echo "node is needed to read the outputs with DuckDB" >&2; exit 1; }

if [ ! -f "$here/node_modules/.package-lock.json" ] ||
   [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
Rscript "$here/make-outputs.R" "$fixtures" "$out/parquet"
node "$here/check.mjs" "$out/parquet"
