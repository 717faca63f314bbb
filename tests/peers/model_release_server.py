"""An HTTPS server of a local model release on 127.0.0.1, with certificates
from the peers' test CA, and scripted routes for the downloader's failures.

    python3 model_release_server.py CERT_FOLDER RELEASE_FOLDER COUNT_FILE

prints "PORT" and then "ready" on standard output and serves until its
standard input closes. After every request COUNT_FILE holds {path: count}.

Routes:
  /release/<path>             the file <path> of RELEASE_FOLDER (404 when none)
  /slow/release/<path>        the same at about 1 MiB a second (a download a
                              person can cancel)
  /exact/<n>                  n bytes with their length announced
  /announce/<n>/<m>           Content-Length n, then m bytes
  /stream/<n>                 n bytes, no length, the connection closed after
  /redirect/https/<route>     302 to https://127.0.0.1:PORT/<route>
  /redirect/http/<route>      302 to http://127.0.0.1:PORT/<route>
  /status/<code>              that status, an empty body
  /stall                      a length of 1 MiB, one byte, then nothing until the client goes
  /big-manifest               2 MiB and one byte of JSON white space
"""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from certificates import Certificates  # noqa: E402

CHUNK = 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def count(self):
        server = self.server
        with server.lock:
            server.counts[self.path] = server.counts.get(self.path, 0) + 1
            with open(server.count_file + ".tmp", "w") as out:
                json.dump(server.counts, out)
            os.replace(server.count_file + ".tmp", server.count_file)

    def body(self, size, announced=None, chunk_byte=b"m"):
        self.send_response(200)
        if announced is not None:
            self.send_header("Content-Length", str(announced))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        left = size
        block = chunk_byte * CHUNK
        try:
            while left > 0:
                n = min(left, CHUNK)
                self.wfile.write(block[:n])
                left -= n
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        if announced is not None and announced != size:
            self.close_connection = True

    def empty(self, code, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code >= 200 and code not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        self.count()
        parts = urllib.parse.unquote(self.path).lstrip("/").split("/")
        port = self.server.server_address[1]
        route = parts[0]
        slow = route == "slow" and len(parts) > 1 and parts[1] == "release"
        if slow:
            route, parts = "release", parts[1:]
        if route == "release":
            relative = "/".join(parts[1:])
            root = os.path.realpath(self.server.release)
            path = os.path.realpath(os.path.join(root, relative))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return self.empty(404)
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            with open(path, "rb") as f:
                try:
                    while True:
                        block = f.read(1 << 18 if slow else 1 << 20)
                        if not block:
                            break
                        self.wfile.write(block)
                        if slow:
                            self.wfile.flush()
                            time.sleep(0.25)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    self.close_connection = True
        elif route == "exact":
            self.body(int(parts[1]), int(parts[1]))
        elif route == "announce":
            self.body(int(parts[2]), int(parts[1]))
        elif route == "stream":
            self.body(int(parts[1]))
        elif route == "redirect":
            scheme = parts[1]
            target = "%s://127.0.0.1:%d/%s" % (scheme, port, "/".join(parts[2:]))
            self.empty(302, [("Location", target)])
        elif route == "status":
            self.empty(int(parts[1]))
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            try:
                self.wfile.write(b"x")
                self.wfile.flush()
                while self.rfile.read(1):
                    pass
            except (OSError, ssl.SSLError):
                pass
            self.close_connection = True
        elif route == "big-manifest":
            self.body(2097153, 2097153, b" ")
        else:
            self.empty(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    cert_folder, release, count_file = sys.argv[1:4]
    certificates = Certificates(cert_folder)
    if not os.path.exists(certificates.ca_cert):
        certificates.create()
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = certificates.server_context().wrap_socket(server.socket, server_side=True)
    server.release = release
    server.count_file = count_file
    server.counts = {}
    server.lock = threading.Lock()
    with open(count_file, "w") as out:
        json.dump({}, out)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    print("ready", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
