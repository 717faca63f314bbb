#!/usr/bin/python3
"""The mail HTML journey: a person reads a message with a remote image in the
reader's own widgets (`pimo-inspect mail-html --window`, the body view the
reading pane hosts) under a private Xvfb and accessibility bus, through
AT-SPI, with a counting HTTP server on 127.0.0.1:
- the bar reads "Images blocked for privacy." and the server has seen no
  request;
- pressing "Load Images Once" makes the bar read "Images loaded — the sender
  may be notified." and the server then sees the image requests only;
- the page's text and the link "Open site" are in the tree without any
  outside switch; clicking the link where AT-SPI places it prints
  {"opened":"https://example.org/"} once and the view stays on its document
  (the page text is still exposed).
A screenshot of each state is kept in OUT_DIR.

  mail_html_journey.py PIMO_INSPECT OUT_DIR
"""
import http.server
import json
import os
import pathlib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, desktop_application, find, run_journey, screenshot, wait_for  # noqa: E402

PATHS = []
GIF = bytes.fromhex("47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b")


class Counting(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802
        PATHS.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "image/gif")
        self.send_header("Content-Length", str(len(GIF)))
        self.end_headers()
        self.wfile.write(GIF)

    def log_message(self, *args):
        pass


def check(condition, message):
    if not condition:
        raise SystemExit("journey: " + message)


class Output:
    """The JSON lines the inspector prints, read as they come."""

    def __init__(self, stream):
        self.lines = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            text = raw.decode(errors="replace").strip()
            if text.startswith("{"):
                self.lines.append(json.loads(text))


def journey(inspect, out, home, processes):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counting)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    message = home / "message.html"
    message.write_text(
        "<h2>Spring newsletter</h2>"
        f'<p><img src="http://127.0.0.1:{port}/img/banner.gif" width="320" height="80" alt="Banner"></p>'
        f'<link rel="stylesheet" href="http://127.0.0.1:{port}/css/tracking.css">'
        '<p>Our garden opens on Saturday. <a href="https://example.org/">Open site</a></p>', encoding="utf-8")
    session = Session(processes, home)
    session.join()
    # Nothing from outside turns the engine's accessibility on: the program does.
    environment = dict(session.app_environment, QTWEBENGINE_DISABLE_SANDBOX="1",
                       QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu")
    environment.pop("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", None)
    program = processes.start([inspect, "mail-html", str(message), "--window", "--sender", "ann@example.org",
                               "--account", "acct-1", "--message-id", "m1", "--width", "720"],
                              env=environment, stdout=subprocess.PIPE)
    output = Output(program.stdout)
    wait_for("the view to be ready", lambda: any(line.get("ready") for line in output.lines))

    import pyatspi  # noqa: E402 (reads the session's accessibility bus)
    app = wait_for("pimo-inspect on the accessibility bus", lambda: desktop_application(pyatspi, "pimo-inspect"))

    def named(name):
        return find(app, lambda node: node.name == name)

    def bar_status():
        bar = find(app, lambda node: node.name in ("Remote images blocked", "Remote images loaded"))
        if bar is None:
            return None
        status = find(bar, lambda node: node.name.startswith("Images "))
        return status.name if status is not None else None

    check(wait_for("the bar", bar_status) == "Images blocked for privacy.", f"bar reads {bar_status()}")
    time.sleep(0.5)
    check(PATHS == [], f"blocked view fetched {PATHS}")
    screenshot(session.display, out / "mail-html-blocked.png")

    button = wait_for("Load Images Once", lambda: named("Load Images Once"))
    button.queryAction().doAction(0)
    wait_for("the loaded bar", lambda: bar_status() == "Images loaded — the sender may be notified.")
    wait_for("the image request", lambda: "/img/banner.gif" in PATHS)
    time.sleep(0.5)
    check(all(path.startswith("/img/") for path in PATHS), f"loaded view fetched {PATHS}")
    screenshot(session.display, out / "mail-html-loaded.png")

    # The page's text and link as AT-SPI shows them, with no switch from
    # outside; the link leaves once through the opener.
    link = wait_for("the link Open site", lambda: find(
        app, lambda node: node.name == "Open site" and node.getRoleName() == "link"))
    check(find(app, lambda node: "Our garden opens on Saturday." in (node.name or "")) is not None,
          "the body's text is not in the tree")
    # The engine's accessible link offers SetFocus alone: a screen reader
    # focuses it and takes it with Return, and the keyboard follows.
    action = link.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(names, "the link offers no action")
    action.doAction(0)
    wait_for("the focused link", lambda: link.getState().contains(pyatspi.STATE_FOCUSED), limit=20)
    time.sleep(1)
    subprocess.run(["xdotool", "search", "--name", "pimo-inspect mail-html", "windowfocus", "--sync", "key",
                    "Return"], env=session.environment, check=True)
    wait_for("the opened link", lambda: {"opened": "https://example.org/"} in output.lines)
    time.sleep(1)
    opened = [line for line in output.lines if "opened" in line]
    check(opened == [{"opened": "https://example.org/"}], f"the link left as {opened}")
    check(named("Open site") is not None, "the view left its document")
    screenshot(session.display, out / "mail-html-after-link.png")
    server.shutdown()
    print("journey: mail-html ok")
    return 0


def main(argv):
    inspect, out = argv[1], pathlib.Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-mail-html-", lambda home, processes: journey(inspect, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
