"""Fake of the enterprise-mail administration interface ("/cgi-bin/gettoken",
"/cgi-bin/user/get"), served on the Google fake's HTTPS origin.

install(peers_module) hooks it into pimo_peers: requests under "/cgi-bin/"
go to the enterprise fake, the supervisor's "reset" resets it too, and three
commands script it:
  {"cmd": "enterprise_state", "changes": {"corp_id", "corp_secret", "members"}}
      members: {"<userid>": ["alias@...", ...]} (userid compared in lower case)
  {"cmd": "enterprise_rule", "path", "status", "errcode", "body", "headers",
   "oversize", "times"}: the first matching rule answers instead (errcode:
      {"errcode": N, "errmsg": ...}; oversize: a JSON body of that many bytes)
  {"cmd": "enterprise_requests"}: every request, like the Google fake's
"""

import json
import secrets
import threading
import urllib.parse


def default_state():
    return {"corp_id": "pimo-corp", "corp_secret": "pimo-corp-secret", "members": {}}


class EnterpriseFake:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with self.lock:
            self.state = default_state()
            self.rules = []
            self.requests = []
            self.tokens = set()

    def update_state(self, changes):
        with self.lock:
            for key, value in changes.items():
                if key not in self.state:
                    raise ValueError(f"unknown enterprise fake state key {key!r}")
                self.state[key] = value

    def add_rule(self, rule):
        entry = {"path": rule.get("path", "*"), "status": int(rule.get("status", 200)),
                 "headers": {str(k): str(v) for k, v in (rule.get("headers") or {}).items()},
                 "times": int(rule.get("times", -1)), "errcode": rule.get("errcode"),
                 "body": rule.get("body"), "oversize": rule.get("oversize")}
        with self.lock:
            self.rules.append(entry)

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def _match(self, path):
        for rule in self.rules:
            if rule["times"] == 0:
                continue
            pattern = rule["path"]
            if pattern == "*" or pattern == path or (pattern.endswith("*") and path.startswith(pattern[:-1])):
                if rule["times"] > 0:
                    rule["times"] -= 1
                return rule
        return None

    @staticmethod
    def _json(status, payload, headers=None):
        out = {"Content-Type": "application/json; charset=UTF-8"}
        out.update(headers or {})
        return status, out, json.dumps(payload).encode()

    def _scripted(self, rule):
        if rule["oversize"]:
            filler = "x" * max(int(rule["oversize"]) - 40, 0)
            return self._json(rule["status"], {"errcode": 0, "padding": filler}, rule["headers"])
        if rule["errcode"] is not None:
            return self._json(rule["status"], {"errcode": int(rule["errcode"]), "errmsg": "scripted"},
                              rule["headers"])
        body = rule["body"]
        if body is None:
            body = {} if rule["status"] < 400 else {"errcode": -1, "errmsg": "scripted failure"}
        if isinstance(body, (dict, list)):
            return self._json(rule["status"], body, rule["headers"])
        out = {"Content-Type": "text/plain; charset=UTF-8"}
        out.update(rule["headers"])
        return rule["status"], out, str(body).encode()

    def handle(self, method, target, headers, body):
        parsed = urllib.parse.urlsplit(target)
        path = parsed.path
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        with self.lock:
            self.requests.append({"method": method, "path": path, "query": parsed.query,
                                  "headers": {k.lower(): v for k, v in headers.items()},
                                  "body": body.decode("utf-8", errors="replace")})
            rule = self._match(path)
            if rule is not None:
                return self._scripted(rule)
            if method == "GET" and path == "/cgi-bin/gettoken":
                if (query.get("corpid") != self.state["corp_id"]
                        or query.get("corpsecret") != self.state["corp_secret"]):
                    return self._json(200, {"errcode": 40001, "errmsg": "invalid credential"})
                token = "ent-" + secrets.token_urlsafe(24)
                self.tokens.add(token)
                return self._json(200, {"errcode": 0, "errmsg": "ok", "access_token": token,
                                        "expires_in": 7200})
            if method == "GET" and path == "/cgi-bin/user/get":
                if query.get("access_token") not in self.tokens:
                    return self._json(200, {"errcode": 40014, "errmsg": "invalid access_token"})
                userid = query.get("userid", "")
                members = {k.lower(): v for k, v in self.state["members"].items()}
                if userid.lower() not in members:
                    return self._json(200, {"errcode": 60111, "errmsg": "userid not found"})
                return self._json(200, {"errcode": 0, "errmsg": "ok", "userid": userid,
                                        "name": "Member", "slaves": members[userid.lower()]})
            return self._json(404, {"errcode": 404, "errmsg": "not found"})


def install(peers):
    """Hooks the fake into the pimo_peers module."""
    google_init = peers.GoogleFake.__init__
    google_reset = peers.GoogleFake.reset
    google_handle = peers.GoogleFake.handle
    peer_command = peers.PeerSet.command

    def init(self):
        self.enterprise = EnterpriseFake()
        google_init(self)

    def reset(self):
        google_reset(self)
        if hasattr(self, "enterprise"):
            self.enterprise.reset()

    def handle(self, method, target, headers, body):
        if urllib.parse.urlsplit(target).path.startswith("/cgi-bin/"):
            return self.enterprise.handle(method, target, headers, body)
        return google_handle(self, method, target, headers, body)

    def command(self, req):
        cmd = req.get("cmd")
        if cmd in ("enterprise_state", "enterprise_rule", "enterprise_requests"):
            fake = self.need(self.google).enterprise
            if cmd == "enterprise_state":
                fake.update_state(req.get("changes") or {})
                return {}
            if cmd == "enterprise_rule":
                fake.add_rule(req)
                return {}
            return {"requests": fake.recorded()}
        return peer_command(self, req)

    peers.GoogleFake.__init__ = init
    peers.GoogleFake.reset = reset
    peers.GoogleFake.handle = handle
    peers.PeerSet.command = command
