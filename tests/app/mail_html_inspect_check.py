#!/usr/bin/env python3
"""The safe mail view through `pimo-inspect mail-html`, over the real user
defaults of a scratch XDG_CONFIG_HOME and a counting HTTP server on
127.0.0.1:
- a message with a remote image shows the bar "Images blocked for privacy."
  and no request reaches the server;
- "Always Load Images from" (--trust-sender) stores a version 2 document
  under "mail.remoteContent.imagePermissions.v2" in io.tesmor.pimo.conf, and
  a second run without it loads the image: only the image path arrives;
- the same message under review as junk stays blocked with that rule saved;
- cid images are served from --inline-dir; a tall newsletter is long and
  shown at 1600.

  mail_html_inspect_check.py PIMO_INSPECT OUT_DIR
"""
import http.server
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading

PATHS = []


class Counting(http.server.BaseHTTPRequestHandler):
    GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")

    def do_GET(self):  # noqa: N802
        PATHS.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "image/gif")
        self.send_header("Content-Length", str(len(self.GIF)))
        self.end_headers()
        self.wfile.write(self.GIF)

    do_POST = do_GET

    def log_message(self, *args):
        pass


def check(condition, message):
    if not condition:
        raise SystemExit("mail-html check: " + message)


def run(inspect, html_file, environment, *options):
    done = subprocess.run([inspect, "mail-html", str(html_file), "--wait-ms", "800", *options],
                          capture_output=True, env=environment, timeout=120)
    check(done.returncode == 0, f"exit {done.returncode}: {done.stderr.decode(errors='replace')[-2000:]}")
    lines = [json.loads(line) for line in done.stdout.decode().splitlines() if line.startswith("{")]
    check(any(line.get("ready") for line in lines), f"never ready: {lines}")
    return lines


def last_bar(lines):
    bars = [line["bar"] for line in lines if "bar" in line]
    return bars[-1] if bars else None


def main(argv):
    inspect, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    home = pathlib.Path(tempfile.mkdtemp(prefix="pimo-mail-html-"))
    try:
        environment = dict(os.environ, XDG_CONFIG_HOME=str(home / "config"), XDG_DATA_HOME=str(home / "data"),
                           QT_QPA_PLATFORM="offscreen", QTWEBENGINE_DISABLE_SANDBOX="1",
                           QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
        message = home / "message.html"
        message.write_text(f'<p>Hello</p><img src="http://127.0.0.1:{port}/img/pixel.gif">'
                           f'<link rel="stylesheet" href="http://127.0.0.1:{port}/css/x.css">'
                           '<img src="cid:logo.png"><a href="https://example.org/">Open site</a>', encoding="utf-8")
        inline = home / "inline"
        inline.mkdir()
        (inline / "logo.png").write_bytes(Counting.GIF)
        who = ["--sender", "Ann@Example.org", "--account", "acct-1", "--message-id", "m1", "--subject", "News",
               "--inline-dir", str(inline)]

        lines = run(inspect, message, environment, *who)
        check(last_bar(lines) == {"shown": True, "status": "Images blocked for privacy."}, f"bar: {lines}")
        check(PATHS == [], f"blocked requests reached the server: {PATHS}")
        check({"inline": {"cid": "logo.png", "outcome": "served"}} in lines, f"inline: {lines}")
        check({"accessibleValue": "Hello Open site"} in lines, f"accessible value: {lines}")

        lines = run(inspect, message, environment, *who, "--trust-sender")
        conf = (home / "config" / "io.tesmor.pimo.conf").read_text()
        check("mail.remoteContent.imagePermissions.v2" in conf, conf)
        check('\\"version\\":2' in conf or '"version":2' in conf, conf)
        check(last_bar(lines)["status"] == "Images loaded — the sender may be notified.", f"{lines}")
        PATHS.clear()
        lines = run(inspect, message, environment, *who)
        check(last_bar(lines)["status"] == "Images loaded — the sender may be notified.", f"second run: {lines}")
        check(PATHS == ["/img/pixel.gif"], f"allowed run fetched {PATHS}")

        PATHS.clear()
        lines = run(inspect, message, environment, *who, "--review-reason", "junk")
        check(last_bar(lines)["status"] == "Junk message: load images only if you recognize it.", f"junk: {lines}")
        check(PATHS == [], f"junk fetched {PATHS}")

        tall = home / "tall.html"
        tall.write_text("<p>Grüße</p>" + "<p>A newsletter line.</p>" * 4000, encoding="utf-8")
        lines = run(inspect, tall, environment, "--sender", "news@example.org")
        # Heights keep arriving after readiness; the last is what shows.
        last = [line for line in lines if "contentHeight" in line][-1]
        check(last["isLongContent"] is True and last["contentHeight"] == 1600, f"tall: {lines}")
        check(last_bar(lines)["shown"] is False, f"tall bar: {lines}")
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    print("mail-html check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
