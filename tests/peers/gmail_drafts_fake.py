"""The Gmail drafts of the Google fake: the drafts list, get with
format=raw and delete, and Google's resumable upload for draft create,
draft update and messages/send (initiation, media requests honouring
Content-Range, "bytes */N" status probes), with scripted upload faults. A
completed messages/send answers {"id", "threadId"} and puts the message in
the mailbox labelled SENT at once; the "send_receipt_without_id" fault keeps
the message but leaves "id" out of the answer.

pimo_peers.py installs it on its GoogleFake class (install) and hands the
"gmail_draft*", "gmail_drafts" and "gmail_upload_fault" supervisor
commands to command()."""

import base64
import json
import re
import secrets
import urllib.parse

import gmail_fake
import google_fake

_DRAFTS = "/gmail/v1/users/me/drafts"
_UPLOAD_DRAFTS = "/upload/gmail/v1/users/me/drafts"
_UPLOAD_SEND = "/upload/gmail/v1/users/me/messages/send"
# The close-the-connection answer of a dropped session.
CLOSE = (None, None, None)


class DraftBox:
    def __init__(self):
        self.drafts = {}       # id -> {"id", "messageId", "threadId", "raw" (bytes)}, in insertion order
        self.sent = []         # messages/send: {"id", "threadId", "raw"}
        self.sessions = {}     # upload id -> session
        self.commits = []      # "commit" faults: bytes the next media requests keep
        self.drop_next = False  # the next completed create or update drops its session
        self.receipts_without_id = 0  # completed sends answered without "id"
        self.counter = 0

    def new_id(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter:04d}{secrets.token_hex(3)}"

    def store(self, raw, draft_id=None, thread_id=None):
        draft_id = draft_id or self.new_id("r")
        old = self.drafts.get(draft_id)
        thread_id = thread_id or (old and old["threadId"]) or self.new_id("t")
        draft = {"id": draft_id, "messageId": self.new_id("m"), "threadId": thread_id, "raw": raw}
        self.drafts[draft_id] = draft
        return draft


def message_id_of(raw):
    """The Message-ID header of a source, without brackets, lower-cased."""
    head = raw.split(b"\r\n\r\n", 1)[0].split(b"\n\n", 1)[0].decode("utf-8", errors="replace")
    unfolded = re.sub(r"\r?\n[ \t]+", " ", head)
    for line in unfolded.splitlines():
        name, sep, value = line.partition(":")
        if sep and name.strip().lower() == "message-id":
            return value.strip().strip("<>").strip().lower()
    return None


def head_fields(raw):
    """The header fields of a source as a dict (first occurrence wins)."""
    head = raw.split(b"\r\n\r\n", 1)[0].split(b"\n\n", 1)[0].decode("utf-8", errors="replace")
    unfolded = re.sub(r"\r?\n[ \t]+", " ", head)
    fields = {}
    for line in unfolded.splitlines():
        name, sep, value = line.partition(":")
        if sep and name.strip() and name.strip() not in fields:
            fields[name.strip()] = value.strip()
    return fields


def resource(draft, raw=False):
    message = {"id": draft["messageId"], "threadId": draft["threadId"]}
    if raw:
        message["raw"] = base64.urlsafe_b64encode(draft["raw"]).decode().rstrip("=")
    return {"id": draft["id"], "message": message}


def is_drafts_route(path):
    return path == _DRAFTS or path.startswith(_DRAFTS + "/") or path == _UPLOAD_DRAFTS or \
        path.startswith(_UPLOAD_DRAFTS + "/") or path == _UPLOAD_SEND


def install(fake_class):
    orig_reset = fake_class.reset
    orig_handle = fake_class.handle

    def reset(self):
        orig_reset(self)
        with self.lock:
            self.draft_box = DraftBox()

    def handle(self, method, target, headers, body):
        parsed = urllib.parse.urlsplit(target)
        if not is_drafts_route(parsed.path):
            return orig_handle(self, method, target, headers, body)
        gmail_fake._local.query = parsed.query
        gmail_fake._local.entry = None
        try:
            return serve(self, method, parsed, headers, body)
        finally:
            if gmail_fake._local.entry is not None:
                gmail_fake._local.entry["end_ms"] = gmail_fake.now_ms()

    fake_class.reset = reset
    fake_class.handle = handle


def serve(fake, method, parsed, headers, body):
    path = parsed.path
    params = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
    media = "upload_id" in params
    entry = {"method": method, "path": path, "query": parsed.query,
             "headers": {k.lower(): v for k, v in headers.items()},
             # A media body is the message itself: its length is logged.
             "body": "" if media else body.decode("utf-8", errors="replace"),
             "body_length": len(body),
             "connection": getattr(google_fake._connection, "port", 0)}
    with fake.lock:
        fake.requests.append(entry)
        rule = fake._match_rule(method, path)
    if rule is not None:
        return gmail_fake.rule_answer(fake, rule, entry)
    if media:
        return _media(fake, method, params["upload_id"][0], headers, body)
    auth = headers.get("Authorization", "")
    if not fake.token_valid(auth[7:] if auth.startswith("Bearer ") else ""):
        return fake._json(401, google_fake.google_error_body(
            401, "Request had invalid authentication credentials.", "authError"),
            {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"'})
    if path.startswith("/upload/"):
        return _initiate(fake, method, parsed, params, headers, body)
    rest = path[len(_DRAFTS):]
    with fake.lock:
        box = fake.draft_box
        if method == "GET" and rest == "":
            return _list(fake, box, params)
        draft_id = urllib.parse.unquote(rest[1:]) if rest.startswith("/") and "/" not in rest[1:] else None
        draft = box.drafts.get(draft_id) if draft_id is not None else None
        if draft is None:
            return fake._json(404, google_fake.google_error_body(404, "Requested entity was not found."))
        if method == "GET":
            raw = params.get("format", [""])[0] == "raw"
            return fake._json(200, resource(draft, raw))
        if method == "DELETE":
            del box.drafts[draft_id]
            return 204, {}, b""
    return fake._json(405, google_fake.google_error_body(405, "Method not allowed."))


def _list(fake, box, params):
    try:
        size = int(params.get("maxResults", ["100"])[0])
    except ValueError:
        return fake._json(400, google_fake.google_error_body(400, "Invalid maxResults"))
    start = int(params.get("pageToken", ["0"])[0] or 0)
    drafts = list(box.drafts.values())
    q = params.get("q", [None])[0]
    if q is not None:
        m = re.fullmatch(r"\s*rfc822msgid:(\S+)\s*", q)
        wanted = m.group(1).strip("<>").lower() if m else None
        drafts = [d for d in drafts if wanted is not None and message_id_of(d["raw"]) == wanted]
    page = drafts[start:start + size]
    out = {"resultSizeEstimate": len(drafts)}
    if page:
        out["drafts"] = [resource(d) for d in page]
    if start + size < len(drafts):
        out["nextPageToken"] = str(start + size)
    return fake._json(200, out)


def _initiate(fake, method, parsed, params, headers, body):
    path = parsed.path
    if params.get("uploadType", [""])[0] != "resumable":
        return fake._json(400, google_fake.google_error_body(400, "Only resumable uploads"))
    try:
        total = int(headers.get("X-Upload-Content-Length", ""))
        metadata = json.loads(body.decode("utf-8")) if body else {}
    except ValueError:
        return fake._json(400, google_fake.google_error_body(400, "Bad upload initiation"))
    if method == "POST" and path == _UPLOAD_DRAFTS:
        kind, draft_id = "create", None
        thread_id = (metadata.get("message") or {}).get("threadId")
    elif method == "PUT" and path.startswith(_UPLOAD_DRAFTS + "/"):
        kind, draft_id = "update", urllib.parse.unquote(path[len(_UPLOAD_DRAFTS) + 1:])
        thread_id = (metadata.get("message") or {}).get("threadId")
        with fake.lock:
            if draft_id not in fake.draft_box.drafts:
                return fake._json(404, google_fake.google_error_body(404, "Requested entity was not found."))
    elif method == "POST" and path == _UPLOAD_SEND:
        kind, draft_id, thread_id = "send", None, metadata.get("threadId")
    else:
        return fake._json(405, google_fake.google_error_body(405, "Method not allowed."))
    with fake.lock:
        upload_id = fake.draft_box.new_id("u")
        fake.draft_box.sessions[upload_id] = {"kind": kind, "draft_id": draft_id, "thread_id": thread_id,
                                              "total": total, "received": bytearray(), "result": None,
                                              "dropped": False}
    location = f"https://{headers.get('Host', '127.0.0.1')}{path}?{parsed.query}&upload_id={upload_id}"
    return 200, {"Location": location, "Content-Length": "0"}, b""


def _committed(session):
    n = len(session["received"])
    return {"Range": f"bytes=0-{n - 1}"} if n > 0 else {}


def _media(fake, method, upload_id, headers, body):
    with fake.lock:
        box = fake.draft_box
        session = box.sessions.get(upload_id)
        if session is None or method != "PUT":
            return fake._json(404, google_fake.google_error_body(404, "No such upload session."))
        if session["dropped"]:
            return CLOSE
        total = session["total"]
        content_range = headers.get("Content-Range", "").strip()
        if content_range == f"bytes */{total}":
            if session["result"] is not None:
                return fake._json(200, session["result"])
            return 308, dict(_committed(session), **{"Content-Length": "0"}), b""
        start = 0
        if content_range:
            m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", content_range)
            if not m or int(m.group(3)) != total or int(m.group(2)) - int(m.group(1)) + 1 != len(body):
                return fake._json(400, google_fake.google_error_body(400, "Bad Content-Range"))
            start = int(m.group(1))
        if start != len(session["received"]):
            return fake._json(400, google_fake.google_error_body(400, "Range does not continue the upload"))
        if box.commits:
            kept = (bytes(session["received"]) + body)[:box.commits.pop(0)]
            session["received"] = bytearray(kept)
            return 308, dict(_committed(session), **{"Content-Length": "0"}), b""
        session["received"] += body
        if len(session["received"]) < total:
            return 308, dict(_committed(session), **{"Content-Length": "0"}), b""
        if len(session["received"]) > total:
            return fake._json(400, google_fake.google_error_body(400, "More bytes than announced"))
        raw = bytes(session["received"])
        # The bytes now live in the stored draft or message only.
        session["received"] = bytearray()
        if session["kind"] == "send":
            message = {"id": box.new_id("s"), "threadId": session["thread_id"] or box.new_id("t"),
                       "labelIds": ["SENT"]}
            box.sent.append(dict(message, raw=raw))
            # A sent message is in the mailbox at once, labelled SENT.
            fields = head_fields(raw)
            wanted = ("Message-ID", "From", "To", "Subject", "Date")
            fake.gmail.add(dict(message, headers={k: v for k, v in fields.items() if k in wanted or
                                                  k.lower() in [w.lower() for w in wanted]}))
            session["result"] = message
            if box.receipts_without_id > 0:
                box.receipts_without_id -= 1
                session["result"] = {"threadId": message["threadId"], "labelIds": ["SENT"]}
        else:
            draft = box.store(raw, session["draft_id"], session["thread_id"])
            session["result"] = resource(draft)
        if box.drop_next and session["kind"] != "send":
            box.drop_next = False
            session["dropped"] = True
            return CLOSE
        return fake._json(200, session["result"])


def command(fake, cmd, req):
    with fake.lock:
        box = fake.draft_box
        if cmd == "gmail_draft_add":
            raw = req["raw"].encode("utf-8") if isinstance(req["raw"], str) else bytes(req["raw"])
            draft = box.store(raw, req.get("id"), req.get("threadId"))
            return {"draft": {"id": draft["id"], "messageId": draft["messageId"]}}
        if cmd == "gmail_draft_update":
            if req["id"] not in box.drafts:
                raise KeyError(f"no draft {req['id']!r}")
            draft = box.store(req["raw"].encode("utf-8"), req["id"])
            return {"draft": {"id": draft["id"], "messageId": draft["messageId"]}}
        if cmd == "gmail_draft_remove":
            box.drafts.pop(req["id"], None)
            return {}
        if cmd == "gmail_drafts":
            return {"drafts": [{"id": d["id"], "messageId": d["messageId"], "threadId": d["threadId"],
                                "raw": d["raw"].decode("utf-8", errors="surrogateescape")}
                               for d in box.drafts.values()],
                    "sent": [{"id": m["id"], "threadId": m["threadId"],
                              "raw": m["raw"].decode("utf-8", errors="surrogateescape")} for m in box.sent]}
        if cmd == "gmail_upload_fault":
            kind = req.get("kind")
            if kind == "commit":
                box.commits.append(int(req.get("bytes", 0)))
            elif kind == "drop_after_create":
                box.drop_next = True
            elif kind == "send_receipt_without_id":
                box.receipts_without_id += int(req.get("times", 1))
            else:
                raise KeyError(f"unknown upload fault {kind!r}")
            return {}
    raise KeyError(f"unknown command {cmd!r}")


def handles(cmd):
    return cmd in ("gmail_draft_add", "gmail_draft_update", "gmail_draft_remove", "gmail_drafts",
                   "gmail_upload_fault")
