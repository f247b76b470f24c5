"""A local HTTP server for the download tests.

    python3 http_server.py ROOT PORT_FILE LOG_FILE [CERT KEY]

With CERT and KEY (PEM files), it serves HTTPS with that certificate.

Serves the files of ROOT on 127.0.0.1, on a free port that it writes to
PORT_FILE once it listens, with byte ranges ("Range: bytes=N-").  The first
path segment says how the server behaves:

  /files/NAME    plainly
  /cut/NAME      the first GET sends half of what it promised and closes
  /stall/NAME    the first GET sends half, then falls silent for 20 s
  /norange/NAME  no byte ranges: Range is ignored, and the first GET is cut
  /stuck/NAME    the first GET sends 1000 bytes, every later one none, and
                 each then falls silent for 20 s
  /slow/NAME     1 KB every 50 ms
  /rate/NAME     16 KB every 50 ms, about 300 KB/s
  /status/CODE/NAME  answers every request with that HTTP status

Each request is logged to LOG_FILE as "GET|HEAD path range=N status=S
bytes=B", B being the body bytes sent.  The server stops by itself after
five minutes.
"""
import http.server
import os
import re
import sys
import threading
import time

root, port_file, log_file = sys.argv[1:4]
lock = threading.Lock()
seen = set()


def log(line):
    with lock, open(log_file, "a") as f:
        f.write(line + "\n")


def first_time(key):
    with lock:
        if key in seen:
            return False
        seen.add(key)
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.serve(body=False)

    def do_GET(self):
        self.serve(body=True)

    def serve(self, body):
        parts = self.path.lstrip("/").split("/")
        mode, name = parts[0], parts[-1]
        method = "GET" if body else "HEAD"
        if mode == "status":
            code = int(parts[1])
            self.send_response(code)
            self.send_header("Content-Length", "0")
            self.end_headers()
            log("%s %s range=- status=%d bytes=0" % (method, self.path, code))
            return
        path = os.path.join(root, name)
        if mode not in ("files", "cut", "stall", "stuck", "norange", "slow", "rate") or \
                len(parts) != 2 or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            log("%s %s range=- status=404 bytes=0" % (method, self.path))
            return
        with open(path, "rb") as f:
            data = f.read()
        start = 0
        ranged = mode != "norange" and self.headers.get("Range")
        if ranged:
            m = re.match(r"bytes=(\d+)-$", ranged)
            start = int(m.group(1)) if m else 0
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                log("%s %s range=%d status=416 bytes=0" % (method, self.path, start))
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        else:
            self.send_response(200)
        if mode != "norange":
            self.send_header("Accept-Ranges", "bytes")
        rest = data[start:]
        self.send_header("Content-Length", str(len(rest)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        sent = 0
        logged = False
        code = 206 if ranged else 200
        if body:
            cut = mode in ("cut", "stall", "norange") and first_time(self.path)
            try:
                if cut:
                    self.wfile.write(rest[:len(rest) // 2])
                    self.wfile.flush()
                    sent = len(rest) // 2
                    if mode == "stall":
                        # Logged before the silence, which outlasts the test.
                        self.log_sent(method, start if ranged else "-", code, sent)
                        logged = True
                        time.sleep(20)
                    self.close_connection = True
                elif mode == "stuck":
                    if first_time(self.path):
                        self.wfile.write(rest[:1000])
                        sent = 1000
                    self.wfile.flush()
                    self.log_sent(method, start if ranged else "-", code, sent)
                    logged = True
                    time.sleep(20)
                    self.close_connection = True
                elif mode in ("slow", "rate"):
                    step = 1024 if mode == "slow" else 16384
                    for i in range(0, len(rest), step):
                        self.wfile.write(rest[i:i + step])
                        self.wfile.flush()
                        sent += len(rest[i:i + step])
                        time.sleep(0.05)
                else:
                    self.wfile.write(rest)
                    sent = len(rest)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
        if not logged:
            self.log_sent(method, start if ranged else "-", code, sent)

    def log_sent(self, method, start, status, sent):
        log("%s %s range=%s status=%d bytes=%d" % (method, self.path, start, status, sent))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 5:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(port_file + ".tmp", port_file)
threading.Timer(300, server.shutdown).start()
server.serve_forever(poll_interval=0.2)
