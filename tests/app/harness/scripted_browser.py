#!/usr/bin/env python3
"""The browser of the tests: what xdg-open (or Qt, through BROWSER and
DEFAULT_BROWSER) starts for an http or https address.

  scripted_browser.py URL

It fetches URL (the consent page of the Google fake) trusting only the test
CA (SSL_CERT_FILE), follows a 302 only to http://127.0.0.1, requests that
loopback address as a browser would and logs every step as one JSON line
(step, url, status, text of the page) to the file PIMO_TEST_BROWSER_LOG.

PIMO_TEST_BROWSER_MODE:
  follow         (default) as above
  never          logs the address and does nothing else: the person never
                 comes back from the browser
  favicon-first  asks the loopback address for /favicon.ico first, as
                 browsers do
  @PATH          the mode written in the file PATH when the browser starts
                 (a journey switches modes while the program runs)

  install(folder, environment) writes the .desktop file and mimeapps.list
  that make it the handler of http and https under a private
  XDG_DATA_HOME and XDG_CONFIG_HOME, and sets BROWSER and DEFAULT_BROWSER.
"""
import html
import http.client
import json
import os
import pathlib
import re
import ssl
import sys
import urllib.parse

HERE = pathlib.Path(__file__).resolve()


def log(step, url, status=None, text=None):
    path = os.environ.get("PIMO_TEST_BROWSER_LOG")
    if not path:
        return
    entry = {"step": step, "url": url, "status": status, "text": text}
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def page_text(body):
    text = re.sub(r"<[^>]*>", " ", body.decode("utf-8", errors="replace"))
    return " ".join(html.unescape(text).split())


def fetch(url):
    """(status, headers, body) of one GET, without following redirects."""
    parts = urllib.parse.urlsplit(url)
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    if parts.scheme == "https":
        context = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
        connection = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=context, timeout=15)
    else:
        connection = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=15)
    try:
        connection.request("GET", target, headers={"User-Agent": "PimoScriptedBrowser/1"})
        reply = connection.getresponse()
        return reply.status, dict(reply.getheaders()), reply.read()
    finally:
        connection.close()


def browse(url):
    mode = os.environ.get("PIMO_TEST_BROWSER_MODE", "follow")
    if mode.startswith("@"):
        try:
            mode = pathlib.Path(mode[1:]).read_text().strip() or "follow"
        except OSError:
            mode = "follow"
    log("open", url)
    if mode == "never":
        return 0
    status, headers, body = fetch(url)
    log("consent", url, status, page_text(body))
    location = headers.get("Location") or headers.get("location")
    if status != 302 or not location:
        return 1
    target = urllib.parse.urlsplit(location)
    if target.scheme != "http" or target.hostname != "127.0.0.1":
        log("refused", location)
        return 1
    if mode == "favicon-first":
        icon = urllib.parse.urlunsplit(("http", target.netloc, "/favicon.ico", "", ""))
        status, _, body = fetch(icon)
        log("loopback", icon, status, page_text(body))
    status, _, body = fetch(location)
    log("loopback", location, status, page_text(body))
    return 0 if status == 200 else 1


def install(folder, environment):
    """Makes this script the browser of a private XDG set-up; updates the
    environment dictionary given."""
    folder = pathlib.Path(folder)
    environment.setdefault("XDG_DATA_HOME", str(folder / "data"))
    environment.setdefault("XDG_CONFIG_HOME", str(folder / "config"))
    data = pathlib.Path(environment["XDG_DATA_HOME"]) / "applications"
    config = pathlib.Path(environment["XDG_CONFIG_HOME"])
    data.mkdir(parents=True, exist_ok=True)
    config.mkdir(parents=True, exist_ok=True)
    command = str(HERE)
    (data / "pimo-scripted-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Scripted Browser\n"
        f"Exec={command} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        "NoDisplay=true\n")
    (config / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=pimo-scripted-browser.desktop\n"
        "x-scheme-handler/https=pimo-scripted-browser.desktop\n")
    environment["BROWSER"] = command
    environment["DEFAULT_BROWSER"] = command


if __name__ == "__main__":
    try:
        sys.exit(browse(sys.argv[1]))
    except Exception as error:  # noqa: BLE001 - the log says what went wrong
        log("failed", sys.argv[1] if len(sys.argv) > 1 else "", None, repr(error))
        sys.exit(1)
