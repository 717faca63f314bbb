"""Replays the Gmail requests a benchmark run sent to the Google fake, as a
plain client would: Python's http.client over one keep-alive TLS
connection trusting the test CA (SSL_CERT_FILE), the same methods, paths,
queries, bodies and the headers the fake answers by (Authorization,
Content-Type), one request after the other.

    gmail_replay.py [--fresh] [--bodies FILE] ORIGIN LOG_JSON

LOG_JSON holds the fake's recorded requests (a JSON array of objects with
"method", "path", "query", "headers", "body"); requests outside the Gmail
routes (the token endpoint) are left out. Prints one JSON line:
{"requests", "wall_ms", "response_bytes", "reconnects", "statuses"}, the
wall time from the first connect to the last byte read. With --bodies, the
answers are also written to FILE after the timed part, as a JSON array of
{"target", "body"} in request order."""

import http.client
import json
import os
import ssl
import sys
import time
import urllib.parse

FORWARDED = ("authorization", "content-type")


def replayed(entry):
    return entry["path"].startswith("/gmail/") or entry["path"].startswith("/batch/")


def main(origin, log_path, fresh, bodies_path):
    with open(log_path, encoding="utf-8") as f:
        log = [e for e in json.load(f) if replayed(e)]
    url = urllib.parse.urlsplit(origin)
    bundle = os.environ["SSL_CERT_FILE"]
    context = ssl.create_default_context(cafile=bundle)
    prepared = []
    for e in log:
        target = e["path"] + ("?" + e["query"] if e["query"] else "")
        headers = {k: v for k, v in e["headers"].items() if k in FORWARDED}
        body = e["body"].encode("utf-8") if e["body"] else None
        prepared.append((e["method"], target, body, headers))

    statuses = {}
    received = 0
    reconnects = 0
    conn = None
    answers = []
    start = time.perf_counter()
    for method, target, body, headers in prepared:
        if conn is None:
            if fresh:
                context = ssl.create_default_context(cafile=bundle)
            conn = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=60)
        conn.request(method, target, body=body, headers=headers)
        response = conn.getresponse()
        data = response.read()
        if bodies_path:
            answers.append((target, data))
        received += len(data)
        statuses[str(response.status)] = statuses.get(str(response.status), 0) + 1
        if response.will_close or fresh:
            conn.close()
            conn = None
            reconnects += 1
    wall_ms = (time.perf_counter() - start) * 1000.0
    if conn is not None:
        conn.close()
    if bodies_path:
        with open(bodies_path, "w", encoding="utf-8") as f:
            json.dump([{"target": t, "body": d.decode("utf-8")} for t, d in answers], f)
    print(json.dumps({"requests": len(prepared), "wall_ms": wall_ms, "response_bytes": received,
                      "reconnects": reconnects, "statuses": statuses}))


if __name__ == "__main__":
    args = sys.argv[1:]
    fresh = bool(args) and args[0] == "--fresh"
    if fresh:
        args = args[1:]
    bodies = None
    if len(args) >= 2 and args[0] == "--bodies":
        bodies, args = args[1], args[2:]
    if len(args) != 2:
        sys.exit("usage: gmail_replay.py [--fresh] [--bodies FILE] ORIGIN LOG_JSON")
    main(args[0], args[1], fresh, bodies)
