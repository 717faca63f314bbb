"""The Gmail mailbox of the Google fake: an in-memory mailbox seeded through
supervisor commands, the Gmail REST routes over it (profile and Inbox counts
from the mailbox, message listings, single messages, history pages and the
batch endpoint), messages that arrive once a number of listings were served,
scripted faults of single batch parts and whole batch
answers (layout, size, framing), and request times for pacing and retry checks.

pimo_peers.py installs it on its GoogleFake class (install) and hands the
"gmail_*" supervisor commands to command()."""

import base64
import json
import re
import threading
import time
import urllib.parse

import google_fake

_local = threading.local()
DAY_MS = 86_400_000
HIDDEN = ("SPAM", "TRASH")


def now_ms():
    return int(time.monotonic() * 1000)


class TimedList(list):
    """The fake's request log: every entry gets "t_ms" when recorded and
    "end_ms" when its answer is ready (monotonic milliseconds)."""

    def append(self, entry):
        entry["t_ms"] = now_ms()
        _local.entry = entry
        super().append(entry)


class Mailbox:
    def __init__(self, history_id):
        self.messages = {}
        self.history_id = history_id
        self.history = []          # {"id", kind: [...]} in order
        self.floor = 0
        self.queries = {}          # q text -> ids
        self.part_rules = []
        self.variants = []
        self.empty_final_token = False
        self.history_page_size = None  # records per history page below the asked maximum

        self.totals = None         # (history id, profile totals, INBOX label counts) last counted
        self.ranked = {}           # listing matches newest first, as (date, message), of history id ranked_at
        self.ranked_at = None

        self.list_count = 0
        self.after_list = []       # {"after": n, "messages": [...]}: added once n listings were served

    def bump(self, kind, entries):
        self.history_id += 1
        self.history.append({"id": str(self.history_id), kind: entries})
        return self.history_id

    def add(self, m):
        ms = int(time.time() * 1000)
        msg = {"id": m["id"], "threadId": m.get("threadId") or m["id"],
               "labelIds": list(m.get("labelIds") or ["INBOX"]),
               "internalDate": str(m.get("internalDate", ms)),
               "snippet": m.get("snippet", ""), "headers": dict(m.get("headers") or {}),
               "body": m.get("body", "")}
        self.messages[msg["id"]] = msg
        msg["historyId"] = str(self.bump("messagesAdded", [{"message": self.ref(msg)}]))

    def ref(self, msg):
        return {"id": msg["id"], "threadId": msg["threadId"], "labelIds": list(msg["labelIds"])}

    def delete(self, ids):
        for mid in ids:
            msg = self.messages.pop(mid, None)
            if msg is not None:
                self.bump("messagesDeleted", [{"message": self.ref(msg)}])

    def modify(self, mid, add, remove):
        msg = self.messages[mid]
        added = [x for x in add if x not in msg["labelIds"]]
        removed = [x for x in remove if x in msg["labelIds"]]
        msg["labelIds"] = [x for x in msg["labelIds"] if x not in removed] + added
        if added:
            msg["historyId"] = str(self.bump("labelsAdded", [{"message": self.ref(msg), "labelIds": added}]))
        if removed:
            msg["historyId"] = str(self.bump("labelsRemoved", [{"message": self.ref(msg), "labelIds": removed}]))

    # -- listing --------------------------------------------------------------

    @staticmethod
    def parse_query(q):
        """The terms of q as (negated, key, value), read once per listing."""
        terms = []
        for term in q.split():
            neg = term.startswith("-")
            body = term[1:] if neg else term
            key, _, value = body.partition(":")
            terms.append((neg, key.lower(), value))
        return terms

    @staticmethod
    def clock_term(term):
        neg, key, value = term
        return key == "newer_than" and value[:-1].isdigit() and value[-1:] == "d"

    def matches(self, msg, labels, terms, include_spam_trash):
        """Whether msg matches labels and the terms that do not depend on
        the clock."""
        if any(lab not in msg["labelIds"] for lab in labels):
            return False
        named = set(labels)
        date = int(msg["internalDate"])
        for neg, key, value in terms:
            if key in ("after", "before") and value.isdigit():
                ok = date // 1000 > int(value) if key == "after" else date // 1000 < int(value)
            elif key == "rfc822msgid":
                wanted = value.strip().strip("<>").strip().lower()
                found = [v for k, v in msg["headers"].items() if k.lower() == "message-id"]
                ok = bool(found) and found[0].strip().strip("<>").strip().lower() == wanted
            elif key in ("label", "in"):
                label = value.upper()
                ok = label in msg["labelIds"]
                if key == "in" and not neg:
                    named.add(label)
            else:
                ok = True
            if ok == neg:
                return False
        if not include_spam_trash:
            for hidden in HIDDEN:
                if hidden in msg["labelIds"] and hidden not in named:
                    return False
        return True

    def listing(self, params):
        labels = params.get("labelIds", [])
        q = (params.get("q") or [""])[0]
        include = (params.get("includeSpamTrash") or ["false"])[0] == "true"
        max_results = min(int((params.get("maxResults") or ["100"])[0]), 500)
        if q in self.queries:
            found = [self.messages[i] for i in self.queries[q] if i in self.messages]
            found.sort(key=lambda m: (int(m["internalDate"]), m["id"]), reverse=True)
        else:
            found = self.matching(labels, q, include)
        offset = decode_token((params.get("pageToken") or [""])[0])
        page = found[offset:offset + max_results]
        out = {"resultSizeEstimate": len(found)}
        if page:
            out["messages"] = [{"id": m["id"], "threadId": m["threadId"]} for m in page]
        if offset + max_results < len(found):
            out["nextPageToken"] = encode_token(offset + max_results)
        elif self.empty_final_token:
            out["nextPageToken"] = ""
        return out

    def matching(self, labels, q, include):
        """The messages a listing names, newest first. Every change of the
        mailbox moves its history id, so the sorted matches of the terms
        that do not depend on the clock are kept until then; the newer_than
        terms cut them at each listing."""
        terms = self.parse_query(q)
        clock = [t for t in terms if self.clock_term(t)]
        rest = [t for t in terms if not self.clock_term(t)]
        if self.ranked_at != self.history_id:
            self.ranked, self.ranked_at = {}, self.history_id
        key = (tuple(labels), tuple(rest), include)
        ranked = self.ranked.get(key)
        if ranked is None:
            ranked = [(int(m["internalDate"]), m) for m in self.messages.values()
                      if self.matches(m, labels, rest, include)]
            ranked.sort(key=lambda e: (e[0], e[1]["id"]), reverse=True)
            self.ranked[key] = ranked
        now_wall_ms = int(time.time() * 1000)
        for neg, _, value in clock:
            cutoff = now_wall_ms - int(value[:-1]) * DAY_MS
            ranked = [e for e in ranked if (e[0] >= cutoff) != neg]
        return [m for _, m in ranked]

    def resource(self, mid, params):
        msg = self.messages.get(mid)
        if msg is None:
            return None
        fmt = (params.get("format") or ["full"])[0]
        out = {"id": msg["id"], "threadId": msg["threadId"], "labelIds": list(msg["labelIds"]),
               "snippet": msg["snippet"], "historyId": msg["historyId"],
               "internalDate": msg["internalDate"], "sizeEstimate": 100 + len(msg["body"])}
        if fmt == "raw":
            out["raw"] = base64.urlsafe_b64encode(raw_message(msg)).decode()
            return out
        if fmt == "metadata":
            wanted = [h.lower() for h in params.get("metadataHeaders", [])]
            headers = [{"name": k, "value": v} for k, v in msg["headers"].items() if k.lower() in wanted]
            out["payload"] = {"partId": "", "mimeType": "text/plain", "filename": "", "headers": headers}
            return out
        headers = [{"name": k, "value": v} for k, v in msg["headers"].items()]
        data = base64.urlsafe_b64encode(msg["body"].encode()).decode()
        out["payload"] = {"partId": "", "mimeType": "text/plain", "filename": "", "headers": headers,
                          "body": {"size": len(msg["body"]), "data": data}}
        return out

    def history_page(self, params):
        start = int((params.get("startHistoryId") or ["0"])[0])
        if start < self.floor:
            return None
        max_results = min(int((params.get("maxResults") or ["100"])[0]), 500)
        if self.history_page_size:
            max_results = min(max_results, self.history_page_size)
        records = [r for r in self.history if int(r["id"]) > start]
        offset = decode_token((params.get("pageToken") or [""])[0])
        page = records[offset:offset + max_results]
        out = {"historyId": str(self.history_id)}
        if page:
            out["history"] = page
        if offset + max_results < len(records):
            out["nextPageToken"] = encode_token(offset + max_results)
        return out


def encode_token(offset):
    # Opaque tokens that need percent-encoding in a query.
    return "pg/" + str(offset) + "+x=="


def decode_token(token):
    m = re.fullmatch(r"pg/(\d+)\+x==", token or "")
    return int(m.group(1)) if m else 0


def raw_message(msg):
    lines = [f"{k}: {v}" for k, v in msg["headers"].items()]
    return ("\r\n".join(lines) + "\r\n\r\n" + msg["body"]).encode()


# ---------------------------------------------------------------------------
# Serving


_google_error_body = None


def install(fake_class, google_error_body):
    global _google_error_body
    _google_error_body = google_error_body
    orig_reset = fake_class.reset
    orig_add_rule = fake_class.add_rule
    orig_handle = fake_class.handle

    def reset(self):
        orig_reset(self)
        with self.lock:
            self.requests = TimedList()
            self.gmail = Mailbox(int(self.state["profile"]["historyId"]))

    def add_rule(self, rule):
        orig_add_rule(self, rule)
        if "query" in rule:
            with self.lock:
                self.rules[-1]["query"] = str(rule["query"])

    def match_rule(self, method, path):
        query = getattr(_local, "query", "")
        for rule in self.rules:
            if rule["times"] == 0 or rule["method"] not in ("*", method):
                continue
            if "query" in rule and rule["query"] not in query:
                continue
            pattern = rule["path"]
            if pattern == "*" or pattern == path or (pattern.endswith("*") and path.startswith(pattern[:-1])):
                if rule["times"] > 0:
                    rule["times"] -= 1
                return rule
        return None

    def handle(self, method, target, headers, body):
        parsed = urllib.parse.urlsplit(target)
        _local.query = parsed.query
        _local.entry = None
        try:
            with self.lock:
                self._sync_mailbox_state()
            served = None
            if is_mailbox_route(method, parsed.path):
                served = serve(self, method, parsed, headers, body)
            if served is None:
                served = orig_handle(self, method, target, headers, body)
            return served
        finally:
            if _local.entry is not None:
                _local.entry["end_ms"] = now_ms()

    def sync_mailbox_state(self):
        box = self.gmail
        if not box.messages and box.history_id == int(self.state["profile"]["historyId"]):
            return  # an untouched mailbox keeps the canned profile
        # Every change of the mailbox moves its history id, so the totals
        # are counted again only after one.
        if box.totals is None or box.totals[0] != box.history_id:
            inbox = [m for m in box.messages.values() if "INBOX" in m["labelIds"]]
            box.totals = (box.history_id, {
                "messagesTotal": len(box.messages),
                "threadsTotal": len({m["threadId"] for m in box.messages.values()}),
            }, {
                "messagesTotal": len(inbox),
                "messagesUnread": sum(1 for m in inbox if "UNREAD" in m["labelIds"]),
                "threadsTotal": len({m["threadId"] for m in inbox}),
                "threadsUnread": len({m["threadId"] for m in inbox if "UNREAD" in m["labelIds"]}),
            })
        _, profile, inbox_counts = box.totals
        self.state["profile"] = dict(self.state["profile"], historyId=str(box.history_id), **profile)
        for label in self.state["labels"]:
            if label["id"] == "INBOX":
                label.update(inbox_counts)

    fake_class.reset = reset
    fake_class.add_rule = add_rule
    fake_class._match_rule = match_rule
    fake_class.handle = handle
    fake_class._sync_mailbox_state = sync_mailbox_state


def is_mailbox_route(method, path):
    return ((method == "GET" and (path == "/gmail/v1/users/me/messages" or path == "/gmail/v1/users/me/history"
                                  or path.startswith("/gmail/v1/users/me/messages/")))
            or (method == "POST" and path == "/batch/gmail/v1"))


def rule_answer(fake, rule, entry):
    if rule["delay_ms"]:
        time.sleep(rule["delay_ms"] / 1000.0)
    data, ctype = google_fake.rule_payload(rule, entry, fake.lock)
    out = {"Content-Type": ctype}
    out.update(rule["headers"])
    return rule["status"], out, data


def serve(fake, method, parsed, headers, body):
    path = parsed.path
    entry = {"method": method, "path": path, "query": parsed.query,
             "headers": {k.lower(): v for k, v in headers.items()},
             "body": body.decode("utf-8", errors="replace"), "body_length": len(body)}
    with fake.lock:
        fake.requests.append(entry)
        rule = fake._match_rule(method, path)
    if rule is not None:
        return rule_answer(fake, rule, entry)
    auth = headers.get("Authorization", "")
    if not fake.token_valid(auth[7:] if auth.startswith("Bearer ") else ""):
        return fake._json(401, error_body(fake, 401, "Request had invalid authentication credentials."),
                          {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"'})
    prefix = "/gmail/v1/users/me/messages/"
    if path.startswith(prefix) and "/attachments/" in path:
        message, _, attachment = path[len(prefix):].partition("/attachments/")
        with fake.lock:
            spec = fake.state["attachments"].get(urllib.parse.unquote(message) + "/" +
                                                 urllib.parse.unquote(attachment))
        if spec is not None:
            return 200, {"Content-Type": "application/json; charset=UTF-8"}, generated_attachment(int(spec["size"]))
    params = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
    with fake.lock:
        box = fake.gmail
        if path == "/batch/gmail/v1":
            return batch(fake, box, headers, body)
        if path == "/gmail/v1/users/me/messages":
            listed = box.listing(params)
            box.list_count += 1
            for hook in [h for h in box.after_list if h["after"] == box.list_count]:
                for m in hook["messages"]:
                    box.add(m)
            return fake._json(200, listed)
        if path == "/gmail/v1/users/me/history":
            page = box.history_page(params)
            if page is None:
                return fake._json(404, error_body(fake, 404, "Requested entity was not found."))
            return fake._json(200, page)
        mid = urllib.parse.unquote(path[len("/gmail/v1/users/me/messages/"):])
        found = box.resource(mid, params)
        if found is None:
            return fake._json(404, error_body(fake, 404, "Requested entity was not found."))
        return fake._json(200, found)


# Three periods of the generated content are 753 bytes, a whole number of
# base64 quanta, so the text of any size is that of one block repeated and
# the text of the remainder: no per-request encoding of the whole content.
_BLOCK = bytes(range(251)) * 3
_BLOCK_TEXT = base64.urlsafe_b64encode(_BLOCK)
# The answers last built, by size (a benchmark fetches one size repeatedly).
_ANSWERS = {}
_ANSWERS_KEPT = 2
_answers_lock = threading.Lock()


def generated_attachment(size):
    """An attachment resource of `size` generated bytes (0..250 repeated, so
    large answers need no upload), as JSON bytes."""
    with _answers_lock:
        answer = _ANSWERS.get(size)
    if answer is not None:
        return answer
    whole, rest = divmod(size, len(_BLOCK))
    answer = b"".join((b'{\n  "size": ', str(size).encode(), b',\n  "data": "', _BLOCK_TEXT * whole,
                       base64.urlsafe_b64encode(_BLOCK[:rest]).rstrip(b"="), b'"\n}\n'))
    with _answers_lock:
        while len(_ANSWERS) >= _ANSWERS_KEPT:
            del _ANSWERS[next(iter(_ANSWERS))]
        _ANSWERS[size] = answer
    return answer


def error_body(fake, status, message):
    return _google_error_body(status, message)


# ---------------------------------------------------------------------------
# The batch endpoint


def batch(fake, box, headers, body):
    ctype = headers.get("Content-Type", "")
    m = re.search(r'boundary="?([^";]+)"?', ctype)
    if not ctype.lower().startswith("multipart/mixed") or m is None:
        return fake._json(400, error_body(fake, 400, "Invalid multipart request"))
    requests = []
    for piece in body.decode("utf-8", errors="replace").split("--" + m.group(1))[1:]:
        if piece.startswith("--"):
            break
        head, _, nested = piece.lstrip("\r\n").partition("\r\n\r\n")
        cid = re.search(r"(?im)^content-id:\s*<([^>]*)>", head)
        line = nested.split("\r\n", 1)[0]
        parts = line.split(" ")
        requests.append((cid.group(1) if cid else "", parts[1] if len(parts) > 1 else ""))
    answers = []
    for cid, target in requests:
        t = urllib.parse.urlsplit(target)
        mid = urllib.parse.unquote(t.path.rsplit("/", 1)[-1])
        status, extra, payload = part_answer(box, mid, urllib.parse.parse_qs(t.query, keep_blank_values=True))
        answers.append({"cid": "response-" + cid, "id": mid, "status": status, "headers": extra,
                        "body": payload})
    return render_batch(box, answers)


def part_answer(box, mid, params):
    for rule in box.part_rules:
        if rule["times"] != 0 and rule["id"] == mid:
            if rule["times"] > 0:
                rule["times"] -= 1
            extra = {"Retry-After": str(rule["retry_after"])} if "retry_after" in rule else {}
            return rule["status"], extra, {"error": {"code": rule["status"], "message": "scripted"}}
    found = box.resource(mid, params)
    if found is None:
        return 404, {}, {"error": {"code": 404, "message": "Requested entity was not found."}}
    return 200, {}, found


REASONS = {200: "OK", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 408: "Request Timeout",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}


def render_batch(box, answers):
    chosen = {}
    for v in box.variants:
        if v["times"] != 0:
            if v["times"] > 0:
                v["times"] -= 1
            chosen = v
            break
    variant = chosen.get("variant")
    boundary = "batch_pimo_fake_0123"
    if variant == "reordered":
        answers = answers[1:] + answers[:1]
    elif variant == "missing" and answers:
        answers = answers[:-1]
    elif variant == "duplicate" and len(answers) > 1:
        answers = [answers[0], dict(answers[1], cid=answers[0]["cid"])] + answers[2:]
    elif variant == "wrong_id" and answers:
        answers = [dict(answers[0], body=dict(answers[0]["body"], id=answers[0]["id"] + "-other"))] + answers[1:]
    out = []
    if variant == "preamble":
        out.append("This is a preamble.\r\n")
    for i, a in enumerate(answers):
        payload = json.dumps(a["body"])
        if variant == "invalid_json" and i == 0:
            payload = payload[:-1]
        extra = "".join(f"{k}: {v}\r\n" for k, v in a["headers"].items())
        out.append(f"--{boundary}\r\nContent-Type: application/http\r\nContent-ID: <{a['cid']}>\r\n\r\n"
                   f"HTTP/1.1 {a['status']} {REASONS.get(a['status'], 'Status')}\r\n"
                   f"Content-Type: application/json; charset=UTF-8\r\n{extra}\r\n{payload}\r\n")
    if variant != "unclosed":
        out.append(f"--{boundary}--\r\n")
    if variant == "preamble":
        out.append("This is an epilogue.\r\n")
    data = "".join(out).encode()
    if "size" in chosen:
        # A preamble of filler makes the answer exactly that long.
        pad = chosen["size"] - len(data)
        if pad < 0:
            raise ValueError(f"a batch answer of {len(data)} bytes cannot be padded to {chosen['size']}")
        data = (b"x" * (pad - 2) + b"\r\n" if pad >= 2 else b" " * pad) + data
    ctype = f"multipart/mixed; boundary={boundary}"
    if variant == "quoted_boundary":
        ctype = f'multipart/mixed; charset=UTF-8; boundary="{boundary}"'
    elif variant == "json":
        ctype = "application/json; charset=UTF-8"
    out_headers = {"Content-Type": ctype}
    if chosen.get("chunked"):
        out_headers["Transfer-Encoding"] = "chunked"  # no length announced
    elif "declared_length" in chosen:
        out_headers["Content-Length"] = str(chosen["declared_length"])
    return 200, out_headers, data


# ---------------------------------------------------------------------------
# Supervisor commands


def command(fake, cmd, req):
    with fake.lock:
        box = fake.gmail
        if cmd == "gmail_add_messages":
            for m in req.get("messages") or []:
                box.add(m)
        elif cmd == "gmail_generate":
            prefix = req.get("prefix", "gen")
            base = int(time.time() * 1000)
            for i in range(int(req["count"])):
                box.add({"id": f"{prefix}{i:06d}", "labelIds": req.get("labelIds") or ["INBOX"],
                         "internalDate": base - i * 1000, "snippet": f"Generated message {i}",
                         "headers": {"From": f"Sender {i} <sender{i}@example.test>",
                                     "To": "alice@gmail.test", "Subject": f"Message {i}",
                                     "Message-ID": f"<{prefix}{i}@example.test>"}})
        elif cmd == "gmail_delete_messages":
            box.delete(req.get("ids") or [])
        elif cmd == "gmail_modify":
            box.modify(req["id"], req.get("add") or [], req.get("remove") or [])
        elif cmd == "gmail_expire_history":
            box.floor = box.history_id
        elif cmd == "gmail_query":
            box.queries[req["q"]] = list(req.get("ids") or [])
        elif cmd == "gmail_part_rule":
            rule = {"id": req["id"], "status": int(req.get("status", 500)), "times": int(req.get("times", 1))}
            if "retry_after" in req:
                rule["retry_after"] = req["retry_after"]
            box.part_rules.append(rule)
        elif cmd == "gmail_batch_variant":
            # "variant" changes the answer's layout; "size" pads it to that
            # many bytes, "chunked" sends it without a length,
            # "declared_length" announces another length than the real one.
            variant = {"variant": req.get("variant"), "times": int(req.get("times", 1))}
            if "size" in req:
                variant["size"] = int(req["size"])
            if req.get("chunked"):
                variant["chunked"] = True
            if "declared_length" in req:
                variant["declared_length"] = int(req["declared_length"])
            box.variants.append(variant)
        elif cmd == "gmail_after_list":
            box.after_list.append({"after": int(req["after"]), "messages": list(req.get("messages") or [])})
        elif cmd == "gmail_settings":
            box.empty_final_token = bool(req.get("empty_final_token", box.empty_final_token))
            if "history_page_size" in req:
                box.history_page_size = int(req["history_page_size"]) or None
        elif cmd != "gmail_state":
            raise KeyError(f"unknown command {cmd!r}")
        return {"historyId": str(box.history_id), "messages": len(box.messages)}
