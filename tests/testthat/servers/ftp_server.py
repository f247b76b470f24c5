"""A local FTP server for the download tests (Debian's python3-pyftpdlib).

    python3 ftp_server.py ROOT PORT_FILE LOG_FILE

Serves ROOT read-only to anonymous users on 127.0.0.1, on a free port that
it writes to PORT_FILE once it listens.  Each RETR is logged to LOG_FILE as
"RETR name rest=N", and each transfer's end as "SENT name bytes=N
completed=0|1", so that a test sees what was asked and what went over the
wire.  The server stops by itself after five minutes.
"""
import os
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, port_file, log_file = sys.argv[1:4]


def log(line):
    with open(log_file, "a") as f:
        f.write(line + "\n")


class Handler(FTPHandler):
    def ftp_RETR(self, file):
        log("RETR %s rest=%d" % (os.path.basename(file), self._restart_position))
        return super().ftp_RETR(file)

    def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
        log("SENT %s bytes=%d completed=%d" % (os.path.basename(filename), bytes,
                                               int(bool(completed))))


logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root, perm="elr")
Handler.authorizer = authorizer
Handler.banner = "test server ready"
Handler.passive_ports = None

server = FTPServer(("127.0.0.1", 0), Handler)
server.max_cons = 20
port = server.socket.getsockname()[1]
with open(port_file + ".tmp", "w") as f:
    f.write(str(port))
os.rename(port_file + ".tmp", port_file)
server.ioloop.call_later(300, server.close_all)
server.serve_forever(timeout=0.5, blocking=True, handle_exit=True)
