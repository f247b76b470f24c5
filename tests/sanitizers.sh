#!/usr/bin/env bash
# The package as CRAN's additional checks build it: the whole package
# compiled with sanitizers, loaded into an R that has the sanitizer runtime
# preloaded, and its testthat suite and a read of the shipped example run
# there.  Two builds:
#
#   gcc-asan     gcc, -fsanitize=address,undefined: memory errors and
#                undefined behaviour.
#   clang-ubsan  clang, CRAN's clang-UBSAN flags: -fsanitize=undefined
#                (which in clang includes function and vptr, hence -frtti)
#                without float-divide-by-zero.
#
# Both add -fno-sanitize-recover=all: the first finding ends R at once,
# rather than being printed and run past as CRAN's own runs do.  ASan and
# clang's UBSan write their reports to files (log_path), so one is caught
# even from a child process; gcc's UBSan, loaded beside ASan, ignores
# log_path and writes to R's error output, which is searched as well.  Any
# report, or R ending in an error, fails the script.
#
# Before a clean run counts, each build proves that its sanitizers are on: a
# tiny library with known faults, built with the same compiler and flags and
# loaded into the same preloaded R, must be reported.
#
# Only veltrano.mirok is sanitized; the packages its tests use are the
# ordinary builds of the site library.  Leak detection is off: R keeps
# memory to the end.  Needs gcc's and clang's sanitizer runtimes
# (tools/install-deps.sh).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
# SANITIZERS_KEEP=1 keeps the scratch directory: builds, outputs, reports.
if [ -n "${SANITIZERS_KEEP:-}" ]; then
  echo "sanitizers: working in $work"
else
  trap 'rm -rf "$work"' EXIT
fi
# A run that hangs fails instead of using up the whole test command's time.
limit=${SANITIZERS_TIMEOUT:-600}

say() { printf '%s\n' "$*"; }
fail() { printf 'sanitizers: %s\n' "$*" >&2; exit 1; }

# The package as R CMD check sees it: a source tarball, tests included.
(cd "$work" && R CMD build --no-build-vignettes --no-manual "$repo" >build.log 2>&1) ||
  { cat "$work/build.log" >&2; fail "R CMD build failed"; }
tarball=$(ls "$work"/veltrano.mirok_*.tar.gz)
tar -xzf "$tarball" -C "$work"
tests="$work/veltrano.mirok/tests/testthat"

# Tiny faulty functions, called from R with .C().  A compiler cannot
# remove the faults: sizes and indexes come from R.
cat >"$work/canary.cpp" <<'EOF'
#include <vector>

extern "C" {

// Reads one int past the end of a heap block of n ints.
void canary_heap_read(int *n, int *out) {
  std::vector<int> v(static_cast<std::size_t>(*n), 1);
  *out = v.data()[*n];
}

// Indexes an array of four ints at i.
void canary_index(int *i, int *out) {
  int a[4] = {1, 2, 3, 4};
  *out = a[*i];
}

// Adds one to x.
void canary_add_one(int *x, int *out) {
  *out = *x + 1;
}

}
EOF

# run_r DIR NAME CODE: runs CODE in R under the current build's runtimes,
# with output and reports in DIR/NAME.*.  Succeeds only if R ends normally
# and no sanitizer wrote a report.
run_r() {
  local dir=$1 name=$2 code=$3 status=0
  printf '%s\n' "$code" >"$dir/$name.R"
  LD_PRELOAD=$preload R_LIBS="$dir/lib" NOT_CRAN=true \
    ASAN_OPTIONS="detect_leaks=0:log_path=$dir/$name.report" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$dir/$name.report" \
    timeout "$limit" R --vanilla --no-echo -f "$dir/$name.R" >"$dir/$name.out" 2>&1 || status=$?
  if reported "$dir" "$name"; then
    return 1
  fi
  [ "$status" = 0 ]
}

# reported DIR NAME [TEXT]: whether a run left a sanitizer report (holding
# TEXT).  gcc's UBSan runtime, beside ASan's, ignores log_path and writes
# to R's error output, so that is searched too.
reported() {
  local files=("$1/$2".report.*) text=${3:-}
  [ -e "${files[0]}" ] || files=()
  if [ -n "$text" ]; then
    grep -qF -- "$text" "$1/$2.out" "${files[@]}"
  else
    [ ${#files[@]} -gt 0 ] || grep -qE '(: runtime error: |==[0-9]+==ERROR: [A-Za-z]+Sanitizer)' "$1/$2.out"
  fi
}

# show DIR NAME: the start of each report of a run, or else the end of
# R's output.
show() {
  local pattern='(: runtime error: |==[0-9]+==ERROR: [A-Za-z]+Sanitizer)' f at
  for f in "$1/$2".report.*; do
    [ -e "$f" ] && { say "--- $(basename "$f")"; head -n 30 "$f"; } >&2
  done
  # (grep finds nothing where R failed without a report: not a failure here.)
  at=$(grep -nE "$pattern" "$1/$2.out" | head -n 1 | cut -d: -f1 || true)
  if [ -n "$at" ]; then
    tail -n "+$at" "$1/$2.out" | head -n 30 >&2
  else
    tail -n 30 "$1/$2.out" >&2
  fi
}

# canary DIR NAME CALL TEXT: CALL must end R with a report containing TEXT.
canary() {
  local dir=$1 name=$2 call=$3 text=$4
  if run_r "$dir" "$name" "dyn.load('$dir/canary.so'); $call"; then
    show "$dir" "$name"
    fail "$(basename "$dir"): $call ran without a report: the sanitizer is not on"
  fi
  if ! reported "$dir" "$name"; then
    show "$dir" "$name"
    fail "$(basename "$dir"): $call failed without a sanitizer report"
  fi
  if ! reported "$dir" "$name" "$text"; then
    show "$dir" "$name"
    fail "$(basename "$dir"): the report of $call does not say '$text'"
  fi
  say "  caught: $call ($text)"
}

# flavour NAME CC CXX RUNTIMES FLAGS CANARIES...: builds, proves and runs
# one build.  CANARIES are pairs of a call and the text its report holds.
flavour() {
  local name=$1 cc=$2 cxx=$3 runtimes=$4 flags=$5
  shift 5
  local dir="$work/$name" start=$SECONDS lib
  mkdir -p "$dir/lib"
  for lib in ${runtimes//:/ }; do
    [ -f "$lib" ] || fail "$name: no sanitizer runtime $lib"
  done
  preload=$runtimes
  say "== $name: $cxx $flags"
  cat >"$dir/Makevars" <<EOF
CC = $cc $flags
CXX = $cxx $flags
CXX11 = $cxx $flags
CXX14 = $cxx $flags
CXX17 = $cxx $flags
CFLAGS = -g -O2
CXXFLAGS = -g -O2
CXX11FLAGS = -g -O2
CXX14FLAGS = -g -O2
CXX17FLAGS = -g -O2
EOF
  export R_MAKEVARS_USER="$dir/Makevars"

  cp "$work/canary.cpp" "$dir/canary.cpp"
  (cd "$dir" && R CMD SHLIB -o canary.so canary.cpp >shlib.log 2>&1) ||
    { cat "$dir/shlib.log" >&2; fail "$name: the faulty library did not build"; }
  # The same library called correctly: the runtime is loaded and quiet.
  run_r "$dir" canary-clean "dyn.load('$dir/canary.so')
r <- .C('canary_add_one', 41L, 0L)[[2]]
stopifnot(identical(r, 42L))" ||
    { show "$dir" canary-clean; fail "$name: the faulty library, called correctly, failed"; }
  local i=0
  while [ $# -gt 0 ]; do
    i=$((i + 1))
    canary "$dir" "canary-$i" "$1" "$2"
    shift 2
  done

  # The package, built from the tarball in a scratch directory.
  R CMD INSTALL --no-test-load -l "$dir/lib" "$tarball" >"$dir/install.log" 2>&1 ||
    { cat "$dir/install.log" >&2; fail "$name: R CMD INSTALL failed"; }
  grep -qF -- "$flags" "$dir/install.log" ||
    { cat "$dir/install.log" >&2; fail "$name: the package was not compiled with $flags"; }
  unset R_MAKEVARS_USER

  if ! run_r "$dir" tests "library(testthat)
res <- test_dir('$tests', package = 'veltrano.mirok', load_package = 'installed',
                reporter = 'summary', stop_on_failure = TRUE)
so <- getLoadedDLLs()[['veltrano.mirok']][['path']]
if (!startsWith(normalizePath(so), normalizePath('$dir/lib'))) stop('tests ran another build: ', so)
file <- system.file('extdata', 'example.dbc', package = 'veltrano.mirok')
str(veltrano.mirok::read_dbc(file))
veltrano.mirok::dbc2dbf(file, tempfile(fileext = '.dbf'))"; then
    show "$dir" tests
    fail "$name: the tests failed or a sanitizer reported a finding"
  fi
  grep -E '^[a-z_0-9]+: ' "$dir/tests.out" | cut -c 1-70 | sed 's/^/  /' || true
  say "  $name: clean ($((SECONDS - start)) s)"
}

asan_rt() { gcc -print-file-name="$1"; }
clang_rt() { clang -print-file-name="libclang_rt.$1-$(uname -m).so"; }

# Arguments choose builds (gcc-asan, clang-ubsan); none means both.
wanted=" ${*:-gcc-asan clang-ubsan} "
for f in $wanted; do
  case $f in gcc-asan | clang-ubsan) ;; *) fail "no build named $f" ;; esac
done

[[ $wanted == *" gcc-asan "* ]] &&
flavour gcc-asan gcc g++ "$(asan_rt libasan.so):$(asan_rt libubsan.so)" \
  "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  "r <- .C('canary_heap_read', 5L, 0L)" "heap-buffer-overflow" \
  "r <- .C('canary_index', 4L, 0L)" "index 4 out of bounds" \
  "r <- .C('canary_add_one', .Machine\$integer.max, 0L)" "signed integer overflow"

[[ $wanted == *" clang-ubsan "* ]] &&
flavour clang-ubsan clang clang++ "$(clang_rt ubsan_standalone)" \
  "-fsanitize=undefined -fno-sanitize=float-divide-by-zero -fno-sanitize-recover=all -fno-omit-frame-pointer -frtti" \
  "r <- .C('canary_index', 4L, 0L)" "index 4 out of bounds" \
  "r <- .C('canary_add_one', .Machine\$integer.max, 0L)" "signed integer overflow"

say "sanitizers: clean:$wanted"
