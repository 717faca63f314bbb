"""An HTTPS fake of Google's OAuth consent page, token endpoint, userinfo
endpoint and the Gmail REST interface, scriptable per test, and the HTTPS
server it runs on.

The consent page (GET /o/oauth2/v2/auth) stands for a person who agrees at
once: it checks the request, issues a code bound to its code challenge and
redirect URI, and answers 302 to the redirect URI with "code" and the
unchanged "state". The state key "consent" makes it answer otherwise:
"deny" (error=access_denied) or "other_state" (a state of its own)."""

import base64
import hashlib

import http.client
import http.server
import json
import secrets
import socket
import sys
import threading
import time
import traceback
import urllib.parse

import gmail_changes_fake

from peer_common import PeerError, check_text, log

GMAIL_SCOPES = ("https://mail.google.com/ "
                "https://www.googleapis.com/auth/gmail.settings.basic "
                "openid https://www.googleapis.com/auth/userinfo.email "
                "https://www.googleapis.com/auth/userinfo.profile")

STATUS_NAMES = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED",
                404: "NOT_FOUND", 429: "RESOURCE_EXHAUSTED", 500: "INTERNAL",
                502: "UNAVAILABLE", 503: "UNAVAILABLE", 504: "DEADLINE_EXCEEDED"}
DEFAULT_REASONS = {401: "authError", 403: "forbidden", 404: "notFound",
                   429: "rateLimitExceeded", 500: "backendError", 503: "backendError"}


# The client port of the connection being served (one thread a connection):
# the request log shows which requests shared a connection.
_connection = threading.local()


class HugeBody:
    """An answer body of `size` bytes, written in pieces and never held whole.
    When the writing ends (the whole body sent, or the client stopped
    reading and the connection broke) the request's log entry gets
    "body_bytes_written": the body bytes the connection took. The socket's
    send buffer is fixed small for it, so the count is what the client's
    side took (its reads and its kernel's receive buffer), not what an
    autotuned send buffer of several MiB could queue."""

    PIECE = b"x" * 65_536
    SEND_BUFFER = 65_536

    def __init__(self, size, entry, lock):
        self.size = size
        self.entry = entry
        self.lock = lock

    def __len__(self):
        return self.size

    def write(self, connection, wfile, chunked):
        written = 0
        try:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.SEND_BUFFER)
            while written < self.size:
                n = min(len(self.PIECE), self.size - written)
                piece = self.PIECE[:n]
                wfile.write(b"%x\r\n" % n + piece + b"\r\n" if chunked else piece)
                written += n
            if chunked:
                wfile.write(b"0\r\n\r\n")
            return True
        except OSError:
            return False
        finally:
            with self.lock:
                self.entry["body_bytes_written"] = written


def rule_payload(rule, entry, lock):
    """The body bytes and content type of a rule's answer."""
    if "huge_body" in rule:
        return HugeBody(rule["huge_body"], entry, lock), "application/json; charset=UTF-8"
    payload = rule["body"]
    if isinstance(payload, (dict, list)):
        return json.dumps(payload).encode(), "application/json; charset=UTF-8"
    return str(payload).encode(), "text/plain; charset=UTF-8"


def google_error_body(status, message=None, reason=None):
    reason = reason or DEFAULT_REASONS.get(status, "backendError")
    message = message or http.client.responses.get(status, "Error")
    return {"error": {"code": status, "message": message,
                      "errors": [{"message": message, "domain": "global", "reason": reason}],
                      "status": STATUS_NAMES.get(status, "UNKNOWN")}}


def default_google_state():
    email = "alice@gmail.test"
    return {
        "email": email,
        "client_id": "pimo-test-client.apps.googleusercontent.test",
        "codes": ["pimo-test-code"],
        # The consent page's answer: "allow", "deny" or "other_state".
        "consent": "allow",
        "scope": GMAIL_SCOPES,
        "expires_in": 3599,
        "userinfo": {"sub": "100000000000000000001", "email": email, "email_verified": True,
                     "name": "Alice Example", "picture": "https://example.invalid/alice.png"},
        "profile": {"emailAddress": email, "messagesTotal": 0, "threadsTotal": 0,
                    "historyId": "1000"},
        "sendAs": [{"sendAsEmail": email, "displayName": "Alice Example", "replyToAddress": "",
                    "signature": "", "isPrimary": True, "isDefault": True,
                    "treatAsAlias": False, "verificationStatus": "accepted"}],
        "labels": [{"id": lid, "name": lid, "type": "system"} for lid in
                   ("INBOX", "SENT", "DRAFT", "TRASH", "SPAM", "STARRED", "IMPORTANT",
                    "UNREAD", "CHAT", "CATEGORY_PERSONAL", "CATEGORY_SOCIAL",
                    "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES", "CATEGORY_FORUMS")],
        # Generated attachment resources of the mailbox (gmail_fake.py), by
        # "<message id>/<attachment id>" (both unquoted): {"size": N}.
        "attachments": {},
    }


class GoogleFake:
    """State shared by the HTTPS handler threads. Every field is guarded by
    self.lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counter = 0
        self.reset()

    def reset(self):
        with self.lock:
            self.state = default_google_state()
            self.rules = []
            self.requests = []
            self.access_tokens = {}   # token -> expiry (monotonic)
            self.refresh_tokens = set()
            self.used_codes = set()
            # Codes of the consent page: code -> (code challenge, redirect URI).
            self.consented = {}

    def _new_token(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}-{secrets.token_urlsafe(16)}"

    def token_valid(self, token):
        with self.lock:
            expiry = self.access_tokens.get(token)
            return expiry is not None and time.monotonic() < expiry

    def email(self):
        with self.lock:
            return self.state["email"]

    # -- scripting --------------------------------------------------------

    def add_rule(self, rule):
        for key in ("method", "path"):
            if key in rule:
                check_text(rule[key], key)
        status = int(rule.get("status", 200))
        if not 100 <= status <= 599:
            raise PeerError("status out of range")
        headers = {check_text(str(k), "header"): check_text(str(v), "header value")
                   for k, v in (rule.get("headers") or {}).items()}
        if "retry_after" in rule:
            headers["Retry-After"] = str(rule["retry_after"])
        entry = {"method": rule.get("method", "*").upper(), "path": rule.get("path", "*"),
                 "status": status, "headers": headers, "times": int(rule.get("times", -1)),
                 "delay_ms": int(rule.get("delay_ms", 0))}
        if "huge_body" in rule:
            # A body of this many bytes (see HugeBody).
            entry["huge_body"] = int(rule["huge_body"])
        if "body" in rule:
            entry["body"] = rule["body"]
        elif status >= 400:
            entry["body"] = google_error_body(status, rule.get("message"), rule.get("reason"))
        else:
            entry["body"] = {}
        with self.lock:
            self.rules.append(entry)

    def update_state(self, changes):
        with self.lock:
            for key, value in changes.items():
                if key not in self.state:
                    raise PeerError(f"unknown Google fake state key {key!r}")
                self.state[key] = value

    def expire_tokens(self):
        with self.lock:
            self.access_tokens.clear()

    def revoke_grants(self):
        """The person takes the app's access away: every access and refresh
        token it was given is refused from now on."""
        with self.lock:
            self.access_tokens.clear()
            self.refresh_tokens.clear()

    def issue_access_token(self):
        """A token for tests that skip the token exchange."""
        with self.lock:
            token = self._new_token("ya29.test-")
            self.access_tokens[token] = time.monotonic() + self.state["expires_in"]
            return token

    def recorded(self):
        # Copies: a huge answer still being written adds to its entry.
        with self.lock:
            return [dict(r) for r in self.requests]

    # -- serving ----------------------------------------------------------

    def _match_rule(self, method, path):
        for rule in self.rules:
            if rule["times"] == 0:
                continue
            if rule["method"] not in ("*", method):
                continue
            pattern = rule["path"]
            if pattern == "*" or pattern == path or (pattern.endswith("*") and path.startswith(pattern[:-1])):
                if rule["times"] > 0:
                    rule["times"] -= 1
                return rule
        return None

    def handle(self, method, target, headers, body):
        """Gives (status, headers, body bytes)."""
        parsed = urllib.parse.urlsplit(target)
        path = parsed.path
        entry = {"method": method, "path": path, "query": parsed.query,
                 "headers": {k.lower(): v for k, v in headers.items()},
                 "body": body.decode("utf-8", errors="replace"), "body_length": len(body),
                 "connection": getattr(_connection, "port", 0)}
        with self.lock:
            self.requests.append(entry)
            rule = self._match_rule(method, path)
        if rule is not None:
            if rule["delay_ms"]:
                time.sleep(rule["delay_ms"] / 1000.0)
            data, ctype = rule_payload(rule, entry, self.lock)
            out = {"Content-Type": ctype}
            out.update(rule["headers"])
            return rule["status"], out, data
        if method == "GET" and path == "/o/oauth2/v2/auth":
            return self._consent(parsed.query)
        if method == "POST" and path == "/token":
            return self._token(headers, body)
        if method == "GET" and path in ("/v1/userinfo", "/oauth2/v3/userinfo"):
            return self._authorised(headers, lambda s: s["userinfo"])
        if method == "GET" and path == "/gmail/v1/users/me/profile":
            return self._authorised(headers, lambda s: s["profile"])
        if method == "GET" and path == "/gmail/v1/users/me/labels":
            return self._authorised(headers, lambda s: {"labels": s["labels"]})
        if method == "GET" and path.startswith("/gmail/v1/users/me/labels/"):
            label_id = urllib.parse.unquote(path.rsplit("/", 1)[1])

            def one(s):
                for label in s["labels"]:
                    if label["id"] == label_id:
                        return label
                return None
            return self._authorised(headers, one)
        if method == "GET" and path == "/gmail/v1/users/me/settings/sendAs":
            return self._authorised(headers, lambda s: {"sendAs": s["sendAs"]})
        routed = gmail_changes_fake.handle(self, method, path, headers, body)  # modify and label changes
        if routed is not None:
            return routed
        return self._json(404, google_error_body(404, "Requested entity was not found."))

    @staticmethod
    def _json(status, payload, extra=None):
        out = {"Content-Type": "application/json; charset=UTF-8"}
        out.update(extra or {})
        return status, out, json.dumps(payload).encode()

    def _authorised(self, headers, produce):
        auth = headers.get("Authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else ""
        if not self.token_valid(token):
            return self._json(401, google_error_body(
                401, "Request had invalid authentication credentials.", "authError"),
                {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"'})
        with self.lock:
            payload = produce(self.state)
        if payload is None:
            return self._json(404, google_error_body(404, "Requested entity was not found."))
        return self._json(200, payload)

    def _consent(self, query):
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        redirect = params.get("redirect_uri", "")
        target = urllib.parse.urlsplit(redirect)
        problems = []
        with self.lock:
            if params.get("client_id") != self.state["client_id"]:
                problems.append("client_id")
            consent = self.state["consent"]
        if params.get("response_type") != "code":
            problems.append("response_type")
        if params.get("code_challenge_method") != "S256" or not params.get("code_challenge"):
            problems.append("code_challenge")
        try:
            port = target.port
        except ValueError:
            port = None
        if target.scheme != "http" or target.hostname != "127.0.0.1" or not port:
            problems.append("redirect_uri")
        if problems:
            page = ("Invalid consent request: " + ", ".join(problems) + "\n").encode()
            return 400, {"Content-Type": "text/plain; charset=utf-8"}, page
        state = params.get("state", "")
        if consent == "deny":
            answer = {"error": "access_denied", "state": state}
        else:
            with self.lock:
                code = self._new_token("4/consent-")
                self.consented[code] = (params["code_challenge"], redirect)
            answer = {"code": code, "state": "forged-state" if consent == "other_state" else state}
        location = redirect + ("&" if target.query else "?") + urllib.parse.urlencode(answer)
        return 302, {"Location": location, "Content-Type": "text/plain; charset=utf-8"}, b"Redirecting\n"

    def _token(self, headers, body):
        if not headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
            return self._json(400, {"error": "invalid_request",
                                    "error_description": "Expected a form-encoded body"})
        form = dict(urllib.parse.parse_qsl(body.decode("utf-8", errors="replace"),
                                           keep_blank_values=True))
        grant = form.get("grant_type")
        with self.lock:
            if form.get("client_id") != self.state["client_id"]:
                return self._json(401, {"error": "invalid_client",
                                        "error_description": "The OAuth client was not found."})
            if grant == "authorization_code":
                code = form.get("code", "")
                bound = self.consented.get(code)
                if bound is not None:
                    challenge, redirect = bound
                    verifier = form.get("code_verifier", "")
                    digest = hashlib.sha256(verifier.encode()).digest()
                    computed = base64.urlsafe_b64encode(digest).rstrip(b"=").decode()
                    if form.get("redirect_uri") != redirect or computed != challenge:
                        return self._json(400, {"error": "invalid_grant", "error_description": "Bad Request"})
                elif code not in self.state["codes"]:
                    return self._json(400, {"error": "invalid_grant", "error_description": "Bad Request"})
                if code in self.used_codes:
                    return self._json(400, {"error": "invalid_grant", "error_description": "Bad Request"})
                if not form.get("redirect_uri") or not form.get("code_verifier"):
                    return self._json(400, {"error": "invalid_request",
                                            "error_description": "Missing redirect_uri or code_verifier"})
                self.used_codes.add(code)
                access = self._new_token("ya29.test-")
                refresh = self._new_token("1//test-refresh-")
                self.access_tokens[access] = time.monotonic() + self.state["expires_in"]
                self.refresh_tokens.add(refresh)
                return self._json(200, {"access_token": access, "expires_in": self.state["expires_in"],
                                        "refresh_token": refresh, "scope": self.state["scope"],
                                        "token_type": "Bearer"})
            if grant == "refresh_token":
                if form.get("refresh_token") not in self.refresh_tokens:
                    return self._json(400, {"error": "invalid_grant",
                                            "error_description": "Token has been expired or revoked."})
                access = self._new_token("ya29.test-")
                self.access_tokens[access] = time.monotonic() + self.state["expires_in"]
                return self._json(200, {"access_token": access, "expires_in": self.state["expires_in"],
                                        "scope": self.state["scope"], "token_type": "Bearer"})
        return self._json(400, {"error": "unsupported_grant_type",
                                "error_description": f"Invalid grant_type: {grant}"})


class _HttpsHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PimoTestGoogle/1"

    def log_message(self, fmt, *args):
        log("https: " + (fmt % args))

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def _serve(self):
        _connection.port = self.client_address[1]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        fake = self.server.fake
        if fake is None:
            status, headers, data = 200, {"Content-Type": "text/plain"}, b"untrusted\n"
        else:
            try:
                status, headers, data = fake.handle(self.command, self.path, self.headers, body)
            except Exception:
                log("google fake: " + traceback.format_exc())
                status, headers, data = GoogleFake._json(500, google_error_body(500))
        if status is None:
            # A connection cut off without an answer.
            self.close_connection = True
            return
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        # An answer sent in chunks announces no length.
        chunked = any(k.lower() == "transfer-encoding" and v.lower() == "chunked" for k, v in headers.items())
        # A rule may declare a length of its own (the body sent stays its
        # real one): a client has to judge the declaration alone.
        if not chunked and not any(k.lower() == "content-length" for k in headers):
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if isinstance(data, HugeBody):
            if not data.write(self.connection, self.wfile, chunked):
                self.close_connection = True
            return
        if not chunked:
            self.wfile.write(data)
            return
        for at in range(0, len(data), 65_536):
            chunk = data[at:at + 65_536]
            self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _serve


class HttpsServer:
    def __init__(self, context, fake):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _HttpsHandler,
                                                      bind_and_activate=True)
        self.server.daemon_threads = True
        self.server.fake = fake
        self.context = context
        orig_get = self.server.get_request

        def get_request():
            sock, addr = orig_get()
            # Headers and body go out in separate writes; without this,
            # Nagle and delayed ACKs add 40 ms to every answer.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(30)
            # The handshake runs in the handler thread (setup), so a client
            # that never speaks cannot block the accept loop.
            return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr
        self.server.get_request = get_request
        self.server.handle_error = lambda request, addr: log(
            "https: connection from %s: %s" % (addr, sys.exc_info()[1]))
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                       daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
