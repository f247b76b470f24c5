"""A gate before a local S3 server (s3rver), for the bucket tests.

    python3 s3_gate.py UPSTREAM_PORT PORT_FILE LOG_FILE MODE [ACCESS SECRET]

Listens on 127.0.0.1, on a free port that it writes to PORT_FILE once it
listens, and hands each request to 127.0.0.1:UPSTREAM_PORT as it came (the
Host header too, so that a bucket named in the host reaches s3rver), then
its answer back.  MODE says what it lets through:

  open     everything
  nolist   no listing: a GET whose query asks for one (list-type, prefix,
           delimiter) or of a path ending in "/" is answered 403
           AccessDenied, as a bucket whose policy lets anyone read its
           objects but not list them; objects are served
  private  only requests signed with AWS Signature Version 4 by the key
           ACCESS and its secret SECRET: an unsigned one is answered 403
           AccessDenied, one whose signature is not the one computed here
           403 SignatureDoesNotMatch, one without the header
           x-amz-content-sha256 400 InvalidRequest.  The signature is checked as S3
           checks it (the canonical request: the method, the path as sent,
           the query's parameters sorted and escaped, the signed headers,
           the payload's hash from x-amz-content-sha256), since s3rver
           itself does not check version 4 signatures.  A request let
           through goes on without its Authorization.

Each request is logged to LOG_FILE as "METHOD TARGET status=S host=H".
The gate stops by itself after five minutes.
"""
import hashlib
import hmac
import http.client
import http.server
import os
import sys
import threading
import urllib.parse

upstream, port_file, log_file, mode = sys.argv[1:5]
access, secret = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else (None, None)
lock = threading.Lock()


def log(line):
    with lock, open(log_file, "a") as f:
        f.write(line + "\n")


def error_document(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<RequestId>gate</RequestId></Error>' % (code, message)).encode()


def sign(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def signature_problem(method, target, headers):
    """None when the request is signed right, else the S3 error code."""
    auth = headers.get("Authorization")
    if not auth:
        return "AccessDenied"
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        return "SignatureDoesNotMatch"
    fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    credential = fields.get("Credential", "").split("/")
    if len(credential) != 5 or credential[0] != access:
        return "InvalidAccessKeyId"
    date, region, service = credential[1:4]
    # S3 wants the payload's hash with every signed request.
    if not headers.get("x-amz-content-sha256"):
        return "InvalidRequest"
    amz_date = headers.get("x-amz-date", "")
    signed = fields.get("SignedHeaders", "").split(";")
    if "host" not in signed or not amz_date.startswith(date):
        return "SignatureDoesNotMatch"
    path, _, query = target.partition("?")
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    canonical_query = "&".join("%s=%s" % (urllib.parse.quote(k, safe="-_.~"), urllib.parse.quote(v, safe="-_.~"))
                               for k, v in sorted(pairs))
    canonical_headers = "".join("%s:%s\n" % (name, " ".join((headers.get(name) or "").split()))
                                for name in signed)
    payload = headers.get("x-amz-content-sha256") or hashlib.sha256(b"").hexdigest()
    request = "\n".join([method, path, canonical_query, canonical_headers, ";".join(signed), payload])
    scope = "/".join(credential[1:])
    text = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(request.encode()).hexdigest()])
    key = sign(("AWS4" + secret).encode(), date)
    for part in (region, service, "aws4_request"):
        key = sign(key, part)
    if hmac.new(key, text.encode(), hashlib.sha256).hexdigest() != fields.get("Signature"):
        return "SignatureDoesNotMatch"
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        log("%s %s status=%d host=%s" % (self.command, self.path, status, self.headers.get("Host")))

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        asks_listing = any(k in ("list-type", "prefix", "delimiter")
                           for k, _ in urllib.parse.parse_qsl(query, keep_blank_values=True))
        refused = None
        if mode == "nolist" and self.command == "GET" and (asks_listing or path.endswith("/")):
            refused = "AccessDenied"
        if mode == "private":
            refused = signature_problem(self.command, self.path, self.headers)
        if refused:
            self.answer(400 if refused == "InvalidRequest" else 403, error_document(refused, "refused by the gate"),
                        [("Content-Type", "application/xml")])
            return
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("authorization", "connection")}
        conn = http.client.HTTPConnection("127.0.0.1", int(upstream), timeout=60)
        try:
            conn.request(self.command, self.path, body=body if body else None, headers=headers)
            response = conn.getresponse()
            data = response.read()
            kept = [(k, v) for k, v in response.getheaders()
                    if k.lower() not in ("content-length", "transfer-encoding", "connection", "keep-alive")]
            if self.command == "HEAD":
                kept.append(("Content-Length", response.getheader("Content-Length", "0")))
                self.send_response(response.status)
                for name, value in kept:
                    self.send_header(name, value)
                self.end_headers()
                log("%s %s status=%d host=%s" % (self.command, self.path, response.status,
                                                 self.headers.get("Host")))
                return
            self.answer(response.status, data, kept)
        finally:
            conn.close()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
port = server.server_address[1]
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(port_file + ".tmp", port_file)
threading.Timer(300, server.shutdown).start()
server.serve_forever(poll_interval=0.2)
