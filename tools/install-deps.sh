#!/usr/bin/env bash
# Installs what the tests need and the machine lacks: GoogleTest, the
# independent implode encoder (libstorm), clang with libFuzzer and the
# sanitizer runtimes, libcurl's headers (the CRAN package curl builds
# against them), the FTP servers of the download tests (pyftpdlib, in
# Debian's own Python, and vsftpd) and the servers whose listings the
# listing tests read (vsftpd, lighttpd, nginx); then the R packages from
# CRAN, and the S3 server of the bucket tests (npm's s3rver, pinned in
# tests/s3rver/package-lock.json, into tests/s3rver/node_modules).  R and
# its recommended packages, node and npm are assumed.
set -euo pipefail
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/lib/libstorm.so ] || need+=(libstorm-dev)
command -v clang++ >/dev/null || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v curl-config >/dev/null || need+=(libcurl4-openssl-dev)
/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1 || need+=(python3-pyftpdlib)
[ -x /usr/sbin/vsftpd ] || need+=(vsftpd)
[ -x /usr/sbin/lighttpd ] || need+=(lighttpd)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing: ${need[*]} (install them with apt-get as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# R packages from CRAN that the machine lacks, built from source: nanoparquet,
# curl, digest and filelock (imported), mirai (suggested; the tests run conversions on
# its daemons), processx (the download tests run their servers with it) and
# roxygen2 (tools/check-man.R makes the help pages with it).
Rscript -e '
need <- c("cli", "curl", "digest", "filelock", "foreign", "nanoparquet", "rlang", "mirai", "processx", "roxygen2", "testthat", "withr")
need <- need[!vapply(need, requireNamespace, NA, quietly = TRUE)]
if (length(need) > 0L) {
  started <- Sys.time()
  install.packages(need, Ncpus = 2)
  still <- need[!vapply(need, requireNamespace, NA, quietly = TRUE)]
  if (length(still) > 0L) stop("could not install: ", paste(still, collapse = ", "))
  message(sprintf("installed %s in %.0f s", paste(need, collapse = ", "),
                  as.numeric(Sys.time() - started, units = "secs")))
}'

s3rver=$(cd "$(dirname "$0")/../tests/s3rver" && pwd)
if [ ! -f "$s3rver/node_modules/.package-lock.json" ] ||
   [ "$s3rver/package-lock.json" -nt "$s3rver/node_modules/.package-lock.json" ]; then
  command -v npm >/dev/null || { echo "missing: npm (node's), for the bucket tests' s3rver" >&2; exit 1; }
  (cd "$s3rver" && npm ci --no-audit --no-fund --loglevel=error)
fi
