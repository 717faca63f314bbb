"""A fake of the invoice-issuing platforms over HTTPS, for the core's
downloads of invoices' own files.

One listener on 127.0.0.1 serves every platform host: tests map the test
names ("nuonuo.pimo.test", ...) to it with curl's connect-to form, and its
certificate, signed by the peers' test CA, names them all. Answers depend on
the path alone. Each request is logged with its Host header and
"in_flight", the number of requests then being answered, itself included.


  /invoice/NAME.pdf|.ofd|.xml   the document; ?cd=VALUE sends Content-Disposition VALUE
  /doc?type=pdf|ofd             the document with no name in the path
  /zip/NAME.ZIP                 a ZIP of one PDF and one OFD, generic type
  /status/CODE                  that status with a short text body
                                (?retry_after=V: a Retry-After of V)
  /redirect?to=URL[&code=302]   a redirect to URL
  /page?links=URL,URL...        an HTML page with one anchor per link
  /big?bytes=N&type=T           N bytes of type T (default application/pdf)
  /drip?seconds=N               N bytes of a PDF, one a second
  /cookie/start                 sets a cookie and links /cookie/doc.pdf
  /cookie/doc.pdf               the PDF, or 403 without that cookie
  /tp/s/v/TOKEN                 the Piaotong short-link page (a script shell)
  /scan2/printQrcode?paramList=X   the Nuonuo print page (a script shell)
  /sapi/scan2/getIvcDetailShow.do  the Nuonuo lookup answer (POST)
  /Aloe/tp/scan-invoice/getInvInfo.pt         the Piaotong status answer
  /Aloe/tp/scan-invoice/getElectronicInvoice.pt?fileType=T  the Piaotong file
"""

import http.server
import io
import json
import os
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
import zipfile

from peer_common import log

# Test names of the platform table's keys; every one is served here.
TEST_DOMAINS = {
    "nuonuo": "nuonuo.pimo.test",
    "nuonuoEinvoice": "nnfp.nuonuo.pimo.test",
    "nuonuoStorage": "storage.nnstore.pimo.test",
    "fapiaotong": "fapiaotong.pimo.test",
    "baiwang": "baiwang.pimo.test",
    "piaotong": "piaotong.pimo.test",
    "piaotongScan": "scan.piaotong.pimo.test",
    "piaotongInvoicing": "tp.piaotong.pimo.test",
    "piaodiandian": "piaodiandian.pimo.test",
    "keruyun": "keruyun.pimo.test",
    "keruyunInvoice": "invoice.keruyun.pimo.test",
}
EXTRA_NAMES = ("www.fapiaotong.pimo.test", "evilnuonuo.pimo.test", "localhost")


def pdf_bytes(tag="pimo"):
    body = ("%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n% " + tag + "\n%%EOF\n").encode()
    return body


def ofd_bytes():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("OFD.xml", '<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"/>')
    return out.getvalue()


def xml_bytes():
    return b'<?xml version="1.0" encoding="UTF-8"?><EInvoice><Header/></EInvoice>'


def zip_bytes():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.pdf", pdf_bytes("zip member"))
        z.writestr("b.ofd", ofd_bytes())
    return out.getvalue()


DOCUMENTS = {"pdf": ("application/pdf", pdf_bytes), "ofd": ("application/ofd", ofd_bytes),
             "xml": ("application/xml", xml_bytes)}


def issue_certificate(certs, folder):
    """A leaf for every test name, signed by the peers' test CA."""
    cert, key = os.path.join(folder, "issuer.pem"), os.path.join(folder, "issuer.key")
    names = list(TEST_DOMAINS.values()) + list(EXTRA_NAMES)
    san = ",".join("DNS:" + n for n in names) + ",IP:127.0.0.1"
    subprocess.run(["openssl", "req", "-config", certs.config, "-x509", *certs.CURVE, "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=nuonuo.pimo.test", "-CA", certs.ca_cert, "-CAkey", certs.ca_key,
                    "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=serverAuth", "-addext", "subjectAltName=" + san],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


class IssuerPlatform:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.in_flight = 0

    def reset(self):
        with self.lock:
            self.requests = []

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def record(self, handler, body):
        """Logs the request; it counts as in flight until answered() is called."""
        with self.lock:
            self.in_flight += 1
            self.requests.append({"in_flight": str(self.in_flight), "method": handler.command, "host": handler.headers.get("Host", ""),
                                  "path": handler.path, "cookie": handler.headers.get("Cookie", ""),
                                  "accept": handler.headers.get("Accept", ""),
                                  "user_agent": handler.headers.get("User-Agent", ""),
                                  "accept_encoding": handler.headers.get("Accept-Encoding", ""),
                                  "body": body.decode("utf-8", "replace")})

    def answered(self):
        with self.lock:
            self.in_flight -= 1

    def answer(self, method, target, headers, body):
        """(status, headers, body bytes or a callable writer)."""
        url = urllib.parse.urlsplit(target)
        path, query = url.path, dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if path.startswith("/invoice/"):
            ext = path.rsplit(".", 1)[-1].lower()
            mime, make = DOCUMENTS.get(ext, DOCUMENTS["pdf"])
            out = {"Content-Type": mime}
            if "cd" in query:
                out["Content-Disposition"] = query["cd"]
            tag = path if ext == "pdf" else None
            return 200, out, make(tag) if tag else make()
        if path == "/doc":
            mime, make = DOCUMENTS.get(query.get("type", "pdf"), DOCUMENTS["pdf"])
            return 200, {"Content-Type": mime}, make()
        if path.startswith("/zip/"):
            return 200, {"Content-Type": "application/octet-stream"}, zip_bytes()
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            headers = {"Content-Type": "text/plain"}
            if "retry_after" in query:
                headers["Retry-After"] = query["retry_after"]
            return code, headers, b"status %d\n" % code
        if path == "/redirect":
            return int(query.get("code", "302")), {"Location": query["to"]}, b""
        if path == "/page":
            links = [l for l in query.get("links", "").split(",") if l]
            html = "<html><body>" + "".join(f'<a href="{l}">下载发票</a>' for l in links) + "</body></html>"
            return 200, {"Content-Type": "text/html; charset=utf-8"}, html.encode()
        if path == "/big":
            n = int(query.get("bytes", "0"))
            mime = query.get("type", "application/pdf")
            prefix = b"%PDF-1.4\n" if "pdf" in mime else b"<html>"
            return 200, {"Content-Type": mime}, prefix + b"x" * max(0, n - len(prefix))
        if path == "/drip":
            seconds = int(query.get("seconds", "60"))
            data = pdf_bytes()

            def drip(wfile, answered):
                for i in range(seconds):
                    if i:
                        time.sleep(1)
                    if i == seconds - 1:
                        answered()
                    wfile.write(data[i % len(data):i % len(data) + 1])
                    wfile.flush()
            return 200, {"Content-Type": "application/pdf", "Content-Length": str(seconds)}, drip
        if path == "/cookie/start":
            html = '<a href="/cookie/doc.pdf">发票</a>'
            return 200, {"Content-Type": "text/html", "Set-Cookie": "pimo_session=s1; Path=/"}, html.encode()
        if path == "/cookie/doc.pdf":
            if "pimo_session=s1" not in (headers.get("Cookie") or ""):
                return 403, {"Content-Type": "text/plain"}, b"no session\n"
            return 200, {"Content-Type": "application/pdf"}, pdf_bytes("cookie")
        if path.startswith("/tp/s/v/"):
            return 200, {"Content-Type": "text/html"}, b"<html><script>status()</script></html>"
        if path.endswith("/printQrcode"):
            return 200, {"Content-Type": "text/html"}, b"<html><script>load()</script></html>"
        if path == "/sapi/scan2/getIvcDetailShow.do":
            storage = "https://" + TEST_DOMAINS["nuonuoStorage"]
            vo = {"url": storage + "/files/nn.pdf", "ofdDownloadUrl": storage + "/files/nn.ofd",
                  "xmlUrl": "https://localhost/files/nn.xml"}
            form = dict(urllib.parse.parse_qsl(body.decode()))
            if not form.get("paramList"):
                return 200, {"Content-Type": "application/json"}, json.dumps({"status": "9999"}).encode()
            return 200, {"Content-Type": "application/json"}, json.dumps(
                {"status": "0000", "data": {"invoiceSimpleVo": vo}}).encode()
        if path.startswith("/files/"):
            ext = path.rsplit(".", 1)[-1].lower()
            mime, make = DOCUMENTS.get(ext, DOCUMENTS["pdf"])
            return 200, {"Content-Type": mime}, make(path) if ext == "pdf" else make()
        if path == "/Aloe/tp/scan-invoice/getInvInfo.pt":
            return 200, {"Content-Type": "application/json"}, json.dumps(
                {"code": 200, "data": {"fpzldm": "81"}}).encode()
        if path == "/Aloe/tp/scan-invoice/getElectronicInvoice.pt":
            kind = (query.get("fileType") or "PDF").lower()
            mime, make = DOCUMENTS.get(kind, DOCUMENTS["pdf"])
            return 200, {"Content-Type": mime}, make("piaotong") if kind == "pdf" else make()
        return 404, {"Content-Type": "text/plain"}, b"not found\n"


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PimoTestIssuer/1"

    def log_message(self, fmt, *args):
        log("issuer: " + (fmt % args))

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        fake = self.server.fake
        fake.record(self, body)
        pending = [True]

        def answered():
            # Before the last byte goes out: the client may start its next
            # request as soon as it has the whole answer.
            if pending[0]:
                pending[0] = False
                fake.answered()
        try:
            status, headers, data = fake.answer(self.command, self.path, self.headers, body)
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            if callable(data):
                self.end_headers()
                try:
                    data(self.wfile, answered)
                except OSError:
                    pass
                self.close_connection = True
                return
            if "Content-Length" not in headers:
                self.send_header("Content-Length", str(len(data)))
            answered()
            self.end_headers()
            try:
                self.wfile.write(data)
            except OSError:
                self.close_connection = True
        finally:
            answered()

    do_GET = do_POST = do_HEAD = _serve


class IssuerServer:
    def __init__(self, certs, folder):
        os.makedirs(folder, exist_ok=True)
        self.fake = IssuerPlatform()
        context = issue_certificate(certs, folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler, bind_and_activate=True)
        self.server.daemon_threads = True
        self.server.fake = self.fake
        orig_get = self.server.get_request

        def get_request():
            sock, addr = orig_get()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(90)
            return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr
        self.server.get_request = get_request
        self.server.handle_error = lambda request, addr: None
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def description(self):
        names = list(TEST_DOMAINS.values()) + list(EXTRA_NAMES)
        return {"port": self.port, "domains": TEST_DOMAINS,
                "connect_to": ",".join(f"{n}:443:127.0.0.1:{self.port}" for n in names)}
