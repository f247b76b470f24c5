# Makes the certificates of the HTTPS test server (tests/testthat/servers/
# http_server.py, started with a certificate): a certificate authority of
# the tests' own, which no machine trusts, and a certificate for 127.0.0.1
# that it signed, each valid for a hundred years:
#   ca.pem                the authority's certificate, the CA bundle a
#                         caller gives curl to trust the server
#   server.pem, server-key.pem   the server's certificate and key
#
# Run from the package root (needs the openssl program):
#   Rscript tools/make-tls-fixtures.R
dir <- file.path("tests", "testthat", "fixtures", "tls")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
work <- tempfile("tls-")
dir.create(work)
openssl <- function(...) {
  if (system2("openssl", shQuote(c(...)), stdout = FALSE, stderr = FALSE) != 0) stop("openssl failed: ", paste(...))
}
at <- function(name) file.path(work, name)
openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500", "-subj", "/CN=veltrano.mirok test CA",
        "-keyout", at("ca-key.pem"), "-out", at("ca.pem"))
openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", at("server-key.pem"),
        "-out", at("server.csr"))
writeLines("subjectAltName = IP:127.0.0.1", at("san.ext"))
openssl("x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca-key.pem"),
        "-CAcreateserial", "-days", "36500", "-extfile", at("san.ext"), "-out", at("server.pem"))
for (name in c("ca.pem", "server.pem", "server-key.pem")) file.copy(at(name), file.path(dir, name), overwrite = TRUE)
unlink(work, recursive = TRUE)
for (f in list.files(dir, full.names = TRUE)) cat(sprintf("%-45s %6d bytes\n", f, file.size(f)))
