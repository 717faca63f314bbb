#!/usr/bin/python3
"""Real test peers on loopback for Pimo's tests.

One supervisor process owns a whole peer set inside one private folder:

- a test CA, server certificates signed by it, and a CA bundle (system CAs
  plus the test CA) that tests export as SSL_CERT_FILE;
- Dovecot (imap) with an implicit-TLS and a STARTTLS listener, passwd-file
  users, maildir folders with SPECIAL-USE mailboxes;
- an SMTP server (aiosmtpd) on a STARTTLS and an implicit-TLS port with
  AUTH PLAIN, LOGIN and XOAUTH2, capturing what it receives;
- gnome-keyring-daemon's Secret Service on a private D-Bus session bus,
  unlocked with a test password;
- an HTTPS fake of Google's OAuth token endpoint, userinfo endpoint and the
  Gmail REST interface, scriptable per test;
- an HTTPS listener whose certificate comes from a CA nobody trusts, to prove
  that clients refuse it.

Usage:
  pimo_peers.py serve --dir DIR [--peers LIST]
      Starts the set, writes DIR/peers.env and DIR/peers.json, prints
      "READY DIR/peers.json" on stdout and then answers one JSON command per
      stdin line with one JSON line on stdout. End of stdin, the command
      {"cmd":"stop"}, SIGTERM or SIGINT stop every peer and remove DIR.
  pimo_peers.py start --dir DIR [--peers LIST]
      Runs "serve" in the background (for shells and CI scripts) and returns
      once the set is ready; prints the path of the env file.
  pimo_peers.py stop --dir DIR
      Stops a set started with "start".
  pimo_peers.py check [--peers LIST]
      Starts and stops a set once and prints how long each step took.

LIST is a comma-separated subset of: imap, smtp, keyring, google
(default: all of them).
"""

import argparse
import asyncio
import base64
import ctypes
import hashlib
import http.client
import http.server
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

import gmail_changes_fake

ALL_PEERS = ("imap", "smtp", "keyring", "google")
START_TIMEOUT = 10.0  # seconds for one peer to come up
STOP_TIMEOUT = 5.0
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
DEFAULT_USERS = ("alice", "bob")
MAIL_DOMAIN = "pimo.test"
USER_NAME_CHARS = set("abcdefghijklmnopqrstuvwxyz0123456789._-")

_log_lock = threading.Lock()
_log_file = None


def log(msg):
    line = time.strftime("%H:%M:%S ") + msg + "\n"
    with _log_lock:
        if _log_file:
            _log_file.write(line)
            _log_file.flush()
        else:
            sys.stderr.write(line)


class PeerError(Exception):
    pass


def _die_with_parent():
    """Children get SIGTERM when the supervisor dies, even by SIGKILL."""
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def _die_with_parent_in_own_group():
    os.setpgid(0, 0)
    _die_with_parent()


def stop_group(proc, name):
    """Stops a child that leads its own process group, with the whole group."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        log(f"{name}: did not stop on SIGTERM, killing")
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # stragglers of the group
    except ProcessLookupError:
        pass
    proc.wait()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, predicate, timeout=START_TIMEOUT, proc=None):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if proc is not None and proc.poll() is not None:
            raise PeerError(f"{what}: process exited with {proc.returncode}")
        if time.monotonic() > deadline:
            raise PeerError(f"{what}: not ready within {timeout:.0f} s")
        time.sleep(0.02)


def check_text(value, what):
    """Values that go into config files or protocol lines: one safe line."""
    if not isinstance(value, str) or any(c in value for c in "\r\n\0"):
        raise PeerError(f"{what} must be a single-line string")
    return value


def stop_process(proc, name):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        log(f"{name}: did not stop on SIGTERM, killing")
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------------------
# Certificates


class Certificates:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.ca_key = os.path.join(folder, "ca.key")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server.key")
        self.untrusted_ca_cert = os.path.join(folder, "untrusted-ca.pem")
        self.untrusted_ca_key = os.path.join(folder, "untrusted-ca.key")
        self.untrusted_cert = os.path.join(folder, "untrusted-server.pem")
        self.untrusted_key = os.path.join(folder, "untrusted-server.key")
        self.bundle = os.path.join(folder, "ca-bundle.pem")

    MIN_CONFIG = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\n"
    CURVE = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")

    def _openssl(self, *commands):
        """Runs the openssl commands side by side."""
        procs = [subprocess.Popen(["openssl", *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True) for args in commands]
        for proc, args in zip(procs, commands):
            _, err = proc.communicate()
            if proc.returncode != 0:
                raise PeerError("openssl " + " ".join(args[:2]) + ": " + err.strip())

    def _ca(self, cert, key, name):
        return ("req", "-config", self.config, "-x509", *self.CURVE, "-keyout", key, "-out", cert,
                "-days", "3", "-subj", "/CN=" + name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _server(self, ca_cert, ca_key, cert, key):
        return ("req", "-config", self.config, "-x509", *self.CURVE, "-keyout", key, "-out", cert,
                "-days", "2", "-subj", "/CN=localhost", "-CA", ca_cert, "-CAkey", ca_key,
                "-addext", "basicConstraints=critical,CA:FALSE",
                "-addext", "keyUsage=critical,digitalSignature",
                "-addext", "extendedKeyUsage=serverAuth",
                "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1")

    def create(self):
        os.chmod(self.folder, 0o700)
        self.config = os.path.join(self.folder, "openssl.cnf")
        with open(self.config, "w") as f:
            f.write(self.MIN_CONFIG)
        self._openssl(self._ca(self.ca_cert, self.ca_key, "Pimo Test CA"),
                      self._ca(self.untrusted_ca_cert, self.untrusted_ca_key, "Untrusted Test CA"))
        self._openssl(self._server(self.ca_cert, self.ca_key, self.server_cert, self.server_key),
                      self._server(self.untrusted_ca_cert, self.untrusted_ca_key,
                                   self.untrusted_cert, self.untrusted_key))
        with open(self.bundle, "w") as out:
            if os.path.exists(SYSTEM_CA_FILE):
                with open(SYSTEM_CA_FILE) as system:
                    out.write(system.read())
                out.write("\n")
            with open(self.ca_cert) as ca:
                out.write(ca.read())
        # The bundle and the CA certificate are public; keys stay private.
        os.chmod(self.folder, 0o711)
        for path in (self.bundle, self.ca_cert, self.untrusted_ca_cert):
            os.chmod(path, 0o644)

    def server_context(self, untrusted=False):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        if untrusted:
            ctx.load_cert_chain(self.untrusted_cert, self.untrusted_key)
        else:
            ctx.load_cert_chain(self.server_cert, self.server_key)
        return ctx

    def client_context(self):
        ctx = ssl.create_default_context(cafile=self.ca_cert)
        return ctx


# ---------------------------------------------------------------------------
# Users shared by IMAP and SMTP


class Users:
    def __init__(self):
        self.lock = threading.Lock()
        self.passwords = {}

    def add(self, name, password=None):
        check_text(name, "user name")
        if not name or name.startswith(".") or any(c not in USER_NAME_CHARS for c in name):
            raise PeerError(f"invalid user name {name!r} (lower-case letters, digits, '.', '_', '-')")
        password = check_text(password or secrets.token_urlsafe(12), "password")
        with self.lock:
            if name in self.passwords:
                raise PeerError(f"user {name!r} exists")
            self.passwords[name] = password
        return password

    def check(self, login, password):
        name = login.split("@", 1)[0] if login.endswith("@" + MAIL_DOMAIN) else login
        with self.lock:
            stored = self.passwords.get(name)
        return stored is not None and secrets.compare_digest(stored, password)

    def snapshot(self):
        with self.lock:
            return dict(self.passwords)


# ---------------------------------------------------------------------------
# Dovecot

DOVECOT_CONF = """\
# Private Dovecot for one test peer set.
protocols = imap
listen = 127.0.0.1
base_dir = {base}/run
state_dir = {base}/state
log_path = {base}/dovecot.log
instance_name = pimo-test-{tag}
# No name lookups: a sandbox without DNS would stall the first login.
hostname = localhost
default_internal_user = {internal_user}
default_internal_group = {internal_group}
default_login_user = {login_user}
first_valid_uid = 1
first_valid_gid = 1
mail_uid = {mail_uid}
mail_gid = {mail_gid}
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain login
# Refused logins answer at once: tests must not wait seconds.
auth_failure_delay = 0
auth_username_format = %Ln
login_greeting = Pimo test IMAP ready
mail_location = maildir:~/Maildir
mail_max_userip_connections = 50
passdb {{
  driver = passwd-file
  args = {base}/users.d/%Ln
}}
userdb {{
  driver = static
  args = uid={mail_uid} gid={mail_gid} home={base}/mail/%Ln
}}
namespace inbox {{
  inbox = yes
  separator = /
  prefix =
  mailbox Drafts {{
    special_use = \\Drafts
    auto = subscribe
  }}
  mailbox Sent {{
    special_use = \\Sent
    auto = subscribe
  }}
  mailbox Trash {{
    special_use = \\Trash
    auto = subscribe
  }}
  mailbox Junk {{
    special_use = \\Junk
    auto = subscribe
  }}
  mailbox Archive {{
    special_use = \\Archive
    auto = subscribe
  }}
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {starttls_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
  # No growing delays for an address after failed logins: tests refuse
  # logins on purpose.
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
# Per-test settings, rewritten by "imap_configure".
!include_try {base}/local.conf
"""


def ssha256(password):
    salt = secrets.token_bytes(8)
    digest = hashlib.sha256(password.encode() + salt).digest()
    return "{SSHA256}" + base64.b64encode(digest + salt).decode()


class Dovecot:
    def __init__(self, folder, certs, users):
        self.folder = folder
        self.certs = certs
        self.users = users
        self.proc = None
        self.tls_port = 0
        self.starttls_port = 0
        self.generation = 0
        self.conf = os.path.join(folder, "dovecot.conf")
        self.lock = threading.Lock()
        if os.geteuid() == 0:
            import pwd
            internal = pwd.getpwnam("dovecot")
            self.internal_user = "dovecot"
            self.internal_group = "dovecot"
            self.login_user = "dovenull"
            self.mail_uid, self.mail_gid = internal.pw_uid, internal.pw_gid
        else:
            import pwd
            import grp
            me = pwd.getpwuid(os.getuid())
            self.internal_user = self.login_user = me.pw_name
            self.internal_group = grp.getgrgid(os.getgid()).gr_name
            self.mail_uid, self.mail_gid = os.getuid(), os.getgid()

    def _write_users(self):
        """One passwd-file per user: Dovecot re-reads a changed passwd-file
        at most once a second, while a new file is read at once."""
        folder = os.path.join(self.folder, "users.d")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chown(folder, self.mail_uid, self.mail_gid)  # read by Dovecot's auth process
        for name, pw in self.users.snapshot().items():
            path = os.path.join(folder, name)
            if os.path.exists(path):
                continue
            tmp = path + ".tmp"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(f"{name}:{ssha256(pw)}::::::\n")
            os.chown(tmp, self.mail_uid, self.mail_gid)
            os.replace(tmp, path)

    def _write_local(self, settings):
        self.generation += 1
        self.custom = bool(settings)
        lines = ["# Written by the peer harness.\n",
                 f"login_greeting = Pimo test IMAP ready {self.generation}\n"]
        for key, value in sorted(settings.items()):
            if not key.replace("_", "").isalnum():
                raise PeerError(f"invalid Dovecot setting name {key!r}")
            lines.append(f"{key} = {check_text(str(value), key)}\n")
        tmp = os.path.join(self.folder, "local.conf.tmp")
        with open(tmp, "w") as f:
            f.writelines(lines)
        os.chmod(tmp, 0o644)
        os.replace(tmp, os.path.join(self.folder, "local.conf"))

    def launch(self):
        """Spawns Dovecot on fresh free ports; wait() checks it came up.
        Call both from the supervisor's main thread: children are tied to
        the thread that spawned them."""
        for sub in ("run", "state", "mail"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        os.chmod(self.folder, 0o755)
        os.chown(os.path.join(self.folder, "mail"), self.mail_uid, self.mail_gid)
        if not os.path.exists(self.conf):
            self._write_users()
            self._write_local({})
        self.tls_port = free_port()
        self.starttls_port = free_port()
        while self.starttls_port == self.tls_port:
            self.starttls_port = free_port()
        with open(self.conf, "w") as f:
            f.write(DOVECOT_CONF.format(
                base=self.folder, tag=secrets.token_hex(4), cert=self.certs.server_cert,
                key=self.certs.server_key, tls_port=self.tls_port,
                starttls_port=self.starttls_port, internal_user=self.internal_user,
                internal_group=self.internal_group,
                login_user=self.login_user, mail_uid=self.mail_uid, mail_gid=self.mail_gid))
        err = open(os.path.join(self.folder, "dovecot.stderr"), "ab")
        # Its own process group: stopping signals every Dovecot process at
        # once, which takes a tenth of the second the master alone needs.
        self.proc = subprocess.Popen(["dovecot", "-F", "-c", self.conf], stdin=subprocess.DEVNULL,
                                     stdout=err, stderr=err, preexec_fn=_die_with_parent_in_own_group,
                                     close_fds=True)
        err.close()

    def wait(self):
        """Waits for the greeting; relaunches on other ports when another
        program took one of ours between choosing and binding."""
        for attempt in range(4):
            try:
                self._wait_greeting(self.generation)
                return
            except PeerError as e:
                stop_group(self.proc, "dovecot")
                self.proc = None
                if "in use" not in self._log_tail() or attempt == 3:
                    raise PeerError(f"dovecot did not start: {e}; log: {self._log_tail()}")
                log(f"dovecot: port taken, retrying ({attempt + 1})")
                self.launch()

    def _log_tail(self):
        text = ""
        for name in ("dovecot.log", "dovecot.stderr"):
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    text += f.read()[-2000:]
            except OSError:
                pass
        return text

    def greeting(self):
        ctx = self.certs.client_context()
        with socket.create_connection(("127.0.0.1", self.tls_port), timeout=2) as raw:
            with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                data = b""
                while b"\r\n" not in data:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                return data.split(b"\r\n", 1)[0].decode(errors="replace")

    def _wait_greeting(self, generation):
        marker = f"Pimo test IMAP ready {generation}"

        def ready():
            try:
                return self.greeting().endswith(marker)
            except (OSError, ssl.SSLError):
                return False
        wait_until("dovecot", ready, proc=self.proc)

    def add_user(self, name, password=None):
        with self.lock:
            password = self.users.add(name, password)
            self._write_users()
        return password

    def configure(self, settings):
        """Rewrites the per-test settings and reloads; waits until new
        connections see them."""
        with self.lock:
            self._write_local(settings)
            r = subprocess.run(["doveadm", "-c", self.conf, "reload"], capture_output=True, text=True)
            if r.returncode != 0:
                raise PeerError("doveadm reload: " + r.stderr.strip())
            self._wait_greeting(self.generation)

    def settings_changed(self):
        return self.custom

    def stop(self):
        stop_group(self.proc, "dovecot")
        self.proc = None


# ---------------------------------------------------------------------------
# Google fake (OAuth token endpoint, userinfo, Gmail REST)

GMAIL_SCOPES = ("https://mail.google.com/ "
                "https://www.googleapis.com/auth/gmail.settings.basic "
                "openid https://www.googleapis.com/auth/userinfo.email "
                "https://www.googleapis.com/auth/userinfo.profile")

STATUS_NAMES = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED",
                404: "NOT_FOUND", 429: "RESOURCE_EXHAUSTED", 500: "INTERNAL",
                502: "UNAVAILABLE", 503: "UNAVAILABLE", 504: "DEADLINE_EXCEEDED"}
DEFAULT_REASONS = {401: "authError", 403: "forbidden", 404: "notFound",
                   429: "rateLimitExceeded", 500: "backendError", 503: "backendError"}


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

    def issue_access_token(self):
        """A token for tests that skip the token exchange."""
        with self.lock:
            token = self._new_token("ya29.test-")
            self.access_tokens[token] = time.monotonic() + self.state["expires_in"]
            return token

    def recorded(self):
        with self.lock:
            return list(self.requests)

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
        with self.lock:
            self.requests.append({
                "method": method, "path": path, "query": parsed.query,
                "headers": {k.lower(): v for k, v in headers.items()},
                "body": body.decode("utf-8", errors="replace")})
            rule = self._match_rule(method, path)
        if rule is not None:
            if rule["delay_ms"]:
                time.sleep(rule["delay_ms"] / 1000.0)
            payload = rule["body"]
            if isinstance(payload, (dict, list)):
                data = json.dumps(payload).encode()
                ctype = "application/json; charset=UTF-8"
            else:
                data = str(payload).encode()
                ctype = "text/plain; charset=UTF-8"
            out = {"Content-Type": ctype}
            out.update(rule["headers"])
            return rule["status"], out, data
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
                if code not in self.state["codes"] or code in self.used_codes:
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
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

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


# ---------------------------------------------------------------------------
# SMTP (aiosmtpd)


class SmtpPeer:
    """Two aiosmtpd listeners on one event loop thread: STARTTLS and
    implicit TLS. AUTH is required before MAIL; PLAIN, LOGIN and XOAUTH2 are
    offered, only over TLS."""

    def __init__(self, folder, certs, users, google):
        self.folder = folder
        self.certs = certs
        self.users = users
        self.google = google
        self.lock = threading.Lock()
        self.messages = []
        self.stored = 0
        self.refusals = []
        self.loop = None
        self.thread = None
        self.servers = []
        self.starttls_port = 0
        self.tls_port = 0
        os.makedirs(folder, exist_ok=True)

    # -- scripting (any thread) --

    def refuse(self, spec):
        step = spec.get("step", "").upper()
        if step not in ("EHLO", "AUTH", "MAIL", "RCPT", "DATA"):
            raise PeerError("step must be one of EHLO, AUTH, MAIL, RCPT, DATA")
        code = int(spec.get("code", 550))
        if not 400 <= code <= 599:
            raise PeerError("refusal code must be 4xx or 5xx")
        text = check_text(spec.get("text", "Refused by test"), "text")
        with self.lock:
            self.refusals.append({"step": step, "code": code, "text": text,
                                  "match": check_text(spec.get("match", ""), "match"),
                                  "times": int(spec.get("times", 1))})

    def reset(self):
        with self.lock:
            self.refusals.clear()
            self.messages.clear()

    def captured(self):
        with self.lock:
            return list(self.messages)

    def take_refusal(self, step, subject=""):
        with self.lock:
            for r in self.refusals:
                if r["step"] == step and r["times"] != 0 and r["match"].lower() in subject.lower():
                    if r["times"] > 0:
                        r["times"] -= 1
                    return f'{r["code"]} {r["text"]}'
        return None

    # -- serving --

    def start(self):
        from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
        peer = self

        class Handler:
            async def handle_EHLO(self, server, session, envelope, hostname, responses):
                refusal = peer.take_refusal("EHLO", hostname)
                if refusal:
                    return [refusal]
                session.host_name = hostname
                return responses

            async def handle_AUTH(self, server, session, envelope, args):
                from aiosmtpd.smtp import MISSING
                refusal = peer.take_refusal("AUTH", args[0] if args else "")
                return refusal if refusal else MISSING

            async def handle_MAIL(self, server, session, envelope, address, options):
                refusal = peer.take_refusal("MAIL", address)
                if refusal:
                    return refusal
                envelope.mail_from = address
                envelope.mail_options.extend(options)
                return "250 OK"

            async def handle_RCPT(self, server, session, envelope, address, options):
                refusal = peer.take_refusal("RCPT", address)
                if refusal:
                    return refusal
                envelope.rcpt_tos.append(address)
                envelope.rcpt_options.extend(options)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                refusal = peer.take_refusal("DATA", envelope.mail_from or "")
                if refusal:
                    return refusal
                peer._store(server, session, envelope)
                return "250 OK: message accepted"

            async def auth_XOAUTH2(self, server, args):
                if len(args) > 1:
                    try:
                        blob = base64.b64decode(args[1], validate=True)
                    except Exception:
                        await server.push("501 5.5.2 Can't decode base64")
                        return AuthResult(success=False, handled=True)
                else:
                    blob = await server.challenge_auth("")
                    if not isinstance(blob, bytes):
                        return AuthResult(success=False, handled=True)
                fields = dict(part.split("=", 1) for part in blob.decode(errors="replace").split("\x01")
                              if "=" in part)
                user = fields.get("user", "")
                auth = fields.get("auth", "")
                token = auth[7:] if auth.startswith("Bearer ") else ""
                if peer.google is not None and user == peer.google.email() and peer.google.token_valid(token):
                    return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
                # Like Gmail: a base64 JSON challenge, then 535 after the
                # client's empty answer.
                error = base64.b64encode(json.dumps({"status": "401", "schemes": "bearer",
                                                     "scope": "https://mail.google.com/"}).encode())
                reply = await server.challenge_auth(error, encode_to_b64=False)
                if isinstance(reply, bytes):  # otherwise aiosmtpd has answered already
                    await server.push("535 5.7.8 Username and Password not accepted")
                return AuthResult(success=False, handled=True)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and peer.users.check(auth_data.login.decode(errors="replace"),
                                       auth_data.password.decode(errors="replace")))
            return AuthResult(success=ok, auth_data=auth_data if ok else None,
                              handled=False)

        class PeerSMTP(SMTP):
            AuthLoginUsernameChallenge = "Username:"
            AuthLoginPasswordChallenge = "Password:"

            def __init__(self, *a, implicit_tls=False, **kw):
                super().__init__(*a, **kw)
                self.implicit_tls = implicit_tls

            def connection_made(self, transport):
                super().connection_made(transport)
                if self.implicit_tls and self._tls_protocol is None:
                    # Implicit TLS counts as TLS for AUTH (aiosmtpd only
                    # tracks STARTTLS by itself).
                    self._tls_protocol = True
                    self.session.ssl = transport.get_extra_info("ssl_object")

        handler = Handler()
        server_ctx = self.certs.server_context()
        ready = threading.Event()
        failure = []

        def run():
            try:
                self.loop = asyncio.new_event_loop()
                asyncio.set_event_loop(self.loop)
                common = dict(hostname="smtp.pimo.test", authenticator=authenticator, auth_required=True,
                              auth_require_tls=True, enable_SMTPUTF8=True, data_size_limit=50 * 1024 * 1024,
                              timeout=60, loop=self.loop)

                def starttls_factory():
                    return PeerSMTP(handler, tls_context=server_ctx, require_starttls=True, **common)

                def tls_factory():
                    return PeerSMTP(handler, implicit_tls=True, **common)
                s1 = self.loop.run_until_complete(
                    self.loop.create_server(starttls_factory, "127.0.0.1", 0))
                s2 = self.loop.run_until_complete(
                    self.loop.create_server(tls_factory, "127.0.0.1", 0, ssl=server_ctx))
                self.servers = [s1, s2]
                self.starttls_port = s1.sockets[0].getsockname()[1]
                self.tls_port = s2.sockets[0].getsockname()[1]
            except Exception as e:
                failure.append(e)
                ready.set()
                return
            ready.set()
            self.loop.run_forever()
            for s in self.servers:
                s.close()
            self.loop.run_until_complete(asyncio.sleep(0))
            self.loop.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(START_TIMEOUT):
            raise PeerError("smtp: not ready")
        if failure:
            raise PeerError(f"smtp: {failure[0]}")

    def _store(self, server, session, envelope):
        with self.lock:
            self.stored += 1
            index = self.stored
            path = os.path.join(self.folder, f"{index:05d}.eml")
            data = envelope.original_content or b""
            with open(path, "wb") as f:
                f.write(data)
            auth = session.auth_data
            self.messages.append({
                "index": index, "path": path, "mail_from": envelope.mail_from,
                "rcpt_tos": list(envelope.rcpt_tos), "mail_options": list(envelope.mail_options),
                "rcpt_options": list(envelope.rcpt_options),
                "login": auth.login.decode(errors="replace") if auth is not None else None,
                "ehlo": session.host_name, "size": len(data),
                "data_b64": base64.b64encode(data).decode()})

    def stop(self):
        if self.loop is not None and self.thread is not None:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(STOP_TIMEOUT)


# ---------------------------------------------------------------------------
# Secret Service: a private D-Bus session bus and gnome-keyring-daemon

BUS_CONF = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={run}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Keyring:
    """launch() spawns, wait() checks the default collection is there."""

    def __init__(self, folder):
        self.folder = folder
        self.bus = None
        self.daemon = None
        self.address = ""
        self.env = None
        self.password = secrets.token_urlsafe(12)

    def launch(self):
        run = os.path.join(self.folder, "run")
        home = os.path.join(self.folder, "home")
        for d in (run, home):
            os.makedirs(d, mode=0o700, exist_ok=True)
        conf = os.path.join(self.folder, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONF.format(run=run))
        log_out = open(os.path.join(self.folder, "keyring.log"), "ab")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile",
                                     "--print-address=1"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=log_out, preexec_fn=_die_with_parent,
                                    close_fds=True)
        line = b""
        deadline = time.monotonic() + START_TIMEOUT
        os.set_blocking(self.bus.stdout.fileno(), False)
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or self.bus.poll() is not None:
                raise PeerError("dbus-daemon did not report its address")
            try:
                chunk = os.read(self.bus.stdout.fileno(), 1024)
                line += chunk
            except BlockingIOError:
                time.sleep(0.01)
        self.address = line.decode().strip()
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home,
                        XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=run)
        self.daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                        "--components=secrets"], stdin=subprocess.PIPE,
                                       stdout=log_out, stderr=log_out, env=self.env,
                                       preexec_fn=_die_with_parent, close_fds=True)
        log_out.close()
        self.daemon.stdin.write(self.password.encode())
        self.daemon.stdin.close()

    def wait(self):
        wait_until("gnome-keyring-daemon", self._default_collection_ready, proc=self.daemon)

    def _dbus_send(self, *args):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", *args], env=self.env,
                           capture_output=True, text=True, timeout=5)
        return r.stdout if r.returncode == 0 else ""

    def _default_collection_ready(self):
        owner = self._dbus_send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets")
        if "true" not in owner:
            return False
        alias = self._dbus_send("--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.freedesktop.Secret.Service.ReadAlias", "string:default")
        return "/org/freedesktop/secrets/collection/" in alias

    def stop(self):
        stop_process(self.daemon, "gnome-keyring-daemon")
        stop_process(self.bus, "dbus-daemon")


# ---------------------------------------------------------------------------
# The peer set


def imap_append(certs, port, user, password, folder, message, flags, internal_date):
    import imaplib
    ctx = certs.client_context()
    conn = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ctx, timeout=10)
    try:
        conn.login(user, password)
        quoted = '"' + folder.replace("\\", "\\\\").replace('"', '\\"') + '"'
        typ, data = conn.append(quoted, "(" + " ".join(flags) + ")" if flags else None,
                                imaplib.Time2Internaldate(internal_date) if internal_date else None,
                                message)
        if typ != "OK":
            raise PeerError(f"APPEND failed: {data}")
        text = b" ".join(d for d in data if isinstance(d, bytes)).decode(errors="replace")
        uid = None
        if "APPENDUID" in text:
            uid = int(text.split("APPENDUID", 1)[1].split("]", 1)[0].split()[1])
        return uid
    finally:
        try:
            conn.logout()
        except Exception:
            pass


class PeerSet:
    def __init__(self, folder, kinds):
        self.folder = folder
        self.kinds = kinds
        self.certs = Certificates(os.path.join(folder, "tls"))
        self.users = Users()
        self.dovecot = None
        self.smtp = None
        self.keyring = None
        self.google = None
        self.google_server = None
        self.untrusted_server = None
        self.timings = {}
        self.default_caps = None

    def start(self):
        t0 = time.monotonic()
        self.certs.create()
        self.timings["certificates"] = round(time.monotonic() - t0, 3)
        for name in DEFAULT_USERS:
            self.users.add(name)
        errors = []

        def timed(name, fn):
            t = time.monotonic()
            try:
                fn()
            except Exception as e:
                errors.append(f"{name}: {e}")
                log(f"{name}: {traceback.format_exc()}")
            self.timings[name] = round(time.monotonic() - t + self.timings.get(name, 0), 3)

        # Every child is spawned from this (the main) thread; the daemons
        # boot while the in-process peers start.
        if "imap" in self.kinds:
            self.dovecot = Dovecot(os.path.join(self.folder, "dovecot"), self.certs, self.users)
            timed("imap", self.dovecot.launch)
        if "keyring" in self.kinds:
            self.keyring = Keyring(os.path.join(self.folder, "keyring"))
            timed("keyring", self.keyring.launch)
        if "google" in self.kinds:
            def start_google():
                self.google = GoogleFake()
                self.google_server = HttpsServer(self.certs.server_context(), self.google)
                self.google_server.start()
                self.untrusted_server = HttpsServer(self.certs.server_context(untrusted=True), None)
                self.untrusted_server.start()
            timed("google", start_google)
        if "smtp" in self.kinds:
            self.smtp = SmtpPeer(os.path.join(self.folder, "smtp"), self.certs, self.users, self.google)
            timed("smtp", self.smtp.start)
        if self.dovecot and not errors:
            timed("imap", self.dovecot.wait)
        if self.keyring and not errors:
            timed("keyring", self.keyring.wait)
        self.timings["total"] = round(time.monotonic() - t0, 3)
        if errors:
            raise PeerError("; ".join(errors))

    def stop(self):
        """Stops every peer at once (Dovecot alone takes about a second)."""
        steps = (("dovecot", self.dovecot and self.dovecot.stop),
                 ("keyring", self.keyring and self.keyring.stop),
                 ("smtp", self.smtp and self.smtp.stop),
                 ("google", self.google_server and self.google_server.stop),
                 ("untrusted", self.untrusted_server and self.untrusted_server.stop))

        def run(name, fn):
            t = time.monotonic()
            try:
                fn()
            except Exception as e:
                log(f"stopping {name}: {e}")
            log(f"stopped {name} in {time.monotonic() - t:.3f} s")
        threads = [threading.Thread(target=run, args=(name, fn)) for name, fn in steps if fn]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def description(self):
        users = self.users.snapshot()
        d = {"dir": self.folder, "ca_file": self.certs.ca_cert, "ca_bundle": self.certs.bundle,
             "untrusted_ca_file": self.certs.untrusted_ca_cert, "host": "127.0.0.1",
             "mail_domain": MAIL_DOMAIN,
             "users": [{"name": n, "password": p, "email": f"{n}@{MAIL_DOMAIN}"}
                       for n, p in sorted(users.items())],
             "timings": self.timings}
        if self.dovecot:
            d["imap"] = {"tls_port": self.dovecot.tls_port, "starttls_port": self.dovecot.starttls_port,
                         "mail_dir": os.path.join(self.dovecot.folder, "mail"),
                         "log": os.path.join(self.dovecot.folder, "dovecot.log")}
        if self.smtp:
            d["smtp"] = {"tls_port": self.smtp.tls_port, "starttls_port": self.smtp.starttls_port,
                         "spool": self.smtp.folder}
        if self.keyring:
            d["keyring"] = {"dbus_address": self.keyring.address, "password": self.keyring.password}
        if self.google:
            d["google"] = {"port": self.google_server.port,
                           "origin": f"https://127.0.0.1:{self.google_server.port}",
                           "client_id": self.google.state["client_id"],
                           "auth_code": self.google.state["codes"][0],
                           "email": self.google.state["email"]}
            d["untrusted"] = {"port": self.untrusted_server.port,
                              "origin": f"https://127.0.0.1:{self.untrusted_server.port}"}
        return d

    def env_lines(self):
        d = self.description()
        env = {"PIMO_PEERS_DIR": d["dir"], "PIMO_PEERS_CA_FILE": d["ca_file"],
               "SSL_CERT_FILE": d["ca_bundle"], "CURL_CA_BUNDLE": d["ca_bundle"],
               "PIMO_PEERS_HOST": d["host"]}
        first = d["users"][0]
        env.update(PIMO_PEERS_USER=first["name"], PIMO_PEERS_PASSWORD=first["password"],
                   PIMO_PEERS_EMAIL=first["email"])
        if "imap" in d:
            env.update(PIMO_PEERS_IMAP_TLS_PORT=d["imap"]["tls_port"],
                       PIMO_PEERS_IMAP_STARTTLS_PORT=d["imap"]["starttls_port"])
        if "smtp" in d:
            env.update(PIMO_PEERS_SMTP_TLS_PORT=d["smtp"]["tls_port"],
                       PIMO_PEERS_SMTP_STARTTLS_PORT=d["smtp"]["starttls_port"])
        if "keyring" in d:
            env["DBUS_SESSION_BUS_ADDRESS"] = d["keyring"]["dbus_address"]
        if "google" in d:
            env.update(PIMO_PEERS_GOOGLE_ORIGIN=d["google"]["origin"],
                       PIMO_PEERS_GOOGLE_CLIENT_ID=d["google"]["client_id"],
                       PIMO_PEERS_UNTRUSTED_ORIGIN=d["untrusted"]["origin"])
        return [f"{k}={shell_quote(str(v))}\n" for k, v in env.items()]

    def write_description(self):
        desc = os.path.join(self.folder, "peers.json")
        env = os.path.join(self.folder, "peers.env")
        for path, text in ((desc, json.dumps(self.description(), indent=2) + "\n"),
                           (env, "".join(self.env_lines()))):
            tmp = path + ".tmp"
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(text)
            os.replace(tmp, path)
        return desc

    # -- commands ---------------------------------------------------------

    def default_capabilities(self):
        """Dovecot's own post-login capabilities (read once, with the default
        settings)."""
        if self.default_caps is None:
            import imaplib
            dv = self.need(self.dovecot)
            if dv.settings_changed():
                dv.configure({})
            name, password = sorted(self.users.snapshot().items())[0]
            conn = imaplib.IMAP4_SSL("127.0.0.1", dv.tls_port, ssl_context=self.certs.client_context(),
                                     timeout=10)
            try:
                conn.login(name, password)
                typ, data = conn.capability()
                if typ != "OK":
                    raise PeerError("CAPABILITY failed")
                self.default_caps = data[0].decode().split()
            finally:
                conn.logout()
        return self.default_caps

    def need(self, peer):
        if peer is None:
            raise PeerError("that peer is not running in this set")
        return peer

    def command(self, req):
        cmd = req.get("cmd")
        if cmd == "ping":
            return {}
        if cmd == "describe":
            return {"description": self.description()}
        if cmd == "add_user":
            name = req["name"]
            if self.dovecot:
                password = self.dovecot.add_user(name, req.get("password"))
            else:
                password = self.users.add(name, req.get("password"))
            self.write_description()
            return {"name": name, "password": password, "email": f"{name}@{MAIL_DOMAIN}"}
        if cmd == "imap_configure":
            dv = self.need(self.dovecot)
            settings = dict(req.get("settings") or {})
            removed = {c.upper() for c in req.get("without") or []}
            if removed:
                caps = [c for c in self.default_capabilities() if c.upper() not in removed]
                settings["imap_capability"] = " ".join(caps)
            dv.configure(settings)
            return {}
        if cmd == "imap_append":
            dv = self.need(self.dovecot)
            user = req["user"]
            password = self.users.snapshot().get(user)
            if password is None:
                raise PeerError(f"unknown user {user!r}")
            message = base64.b64decode(req["message_b64"]) if "message_b64" in req else req["message"].encode()
            uid = imap_append(self.certs, dv.tls_port, user, password, req.get("folder", "INBOX"),
                              message, req.get("flags") or [], req.get("internal_date"))
            return {"uid": uid}
        if cmd == "smtp_refuse":
            self.need(self.smtp).refuse(req)
            return {}
        if cmd == "smtp_messages":
            return {"messages": self.need(self.smtp).captured()}
        if cmd == "smtp_reset":
            self.need(self.smtp).reset()
            return {}
        if cmd == "google_reset":
            self.need(self.google).reset()
            return {}
        if cmd == "google_rule":
            self.need(self.google).add_rule(req)
            return {}
        if cmd == "google_state":
            self.need(self.google).update_state(req.get("changes") or {})
            return {}
        if cmd == "google_requests":
            return {"requests": self.need(self.google).recorded()}
        if cmd == "google_expire_tokens":
            self.need(self.google).expire_tokens()
            return {}
        if cmd == "google_issue_token":
            return {"access_token": self.need(self.google).issue_access_token()}
        if cmd == "reset":
            if self.smtp:
                self.smtp.reset()
            if self.google:
                self.google.reset()
            if self.dovecot and self.dovecot.settings_changed():
                self.dovecot.configure({})
            return {}
        raise PeerError(f"unknown command {cmd!r}")


def shell_quote(value):
    return "'" + value.replace("'", "'\\''") + "'"


# ---------------------------------------------------------------------------
# Entry points


def parse_kinds(text):
    kinds = [k.strip() for k in (text or ",".join(ALL_PEERS)).split(",") if k.strip()]
    for k in kinds:
        if k not in ALL_PEERS:
            raise SystemExit(f"unknown peer {k!r}; known: {', '.join(ALL_PEERS)}")
    return set(kinds)


def serve(folder, kinds, control):
    global _log_file
    os.makedirs(folder, exist_ok=True)
    # Dovecot's unprivileged processes must traverse the folder; nothing
    # can list it.
    os.chmod(folder, 0o711)
    _log_file = open(os.path.join(folder, "peers.log"), "a")
    # The control channel gets its own descriptor; fd 1 goes to the log, so
    # children and stray prints never write into the channel.
    out = os.fdopen(os.dup(1), "w")
    os.set_inheritable(out.fileno(), False)
    os.dup2(_log_file.fileno(), 1)
    os.dup2(_log_file.fileno(), 2)
    sys.stdout = _log_file
    import logging
    logging.basicConfig(stream=_log_file, level=logging.WARNING,
                        format="%(asctime)s %(name)s: %(message)s")
    # aiosmtpd warns about its own deprecated attribute on every AUTH.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    stopping = threading.Event()

    def on_signal(signum, frame):
        stopping.set()
        if control == "stdio":
            # Wakes the blocking stdin read below.
            raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    peers = PeerSet(folder, kinds)
    try:
        try:
            peers.start()
            desc = peers.write_description()
        except Exception as e:
            log("start failed: " + traceback.format_exc())
            out.write("FAILED " + json.dumps(str(e)) + "\n")
            out.flush()
            return 1
        log(f"ready in {peers.timings['total']} s: {json.dumps(peers.timings)}")
        out.write(f"READY {desc}\n")
        out.flush()
        if control == "stdio":
            for line in sys.stdin:
                line = line.strip()
                if not line:
                    continue
                try:
                    req = json.loads(line)
                    log("command: " + str(req.get("cmd") if isinstance(req, dict) else req))
                    if req.get("cmd") == "stop":
                        out.write(json.dumps({"ok": True}) + "\n")
                        out.flush()
                        break
                    reply = {"ok": True}
                    reply.update(peers.command(req))
                except KeyboardInterrupt:
                    raise
                except Exception as e:
                    log("command failed: " + traceback.format_exc())
                    reply = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                out.write(json.dumps(reply) + "\n")
                out.flush()
        else:
            while not stopping.wait(0.5):
                pass
    except KeyboardInterrupt:
        pass
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        t = time.monotonic()
        peers.stop()
        log(f"stopped in {time.monotonic() - t:.3f} s")
        if os.environ.get("PIMO_PEERS_KEEP") != "1":
            shutil.rmtree(folder, ignore_errors=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=("serve", "start", "stop", "check"))
    parser.add_argument("--dir")
    parser.add_argument("--peers")
    parser.add_argument("--control", choices=("stdio", "signal"), default="stdio")
    args = parser.parse_args()
    kinds = parse_kinds(args.peers)
    if args.action == "serve":
        if not args.dir:
            parser.error("--dir is required")
        _die_with_parent_if_requested()
        return serve(os.path.abspath(args.dir), kinds, args.control)
    if args.action == "start":
        if not args.dir:
            parser.error("--dir is required")
        folder = os.path.abspath(args.dir)
        return start_background(folder, kinds)
    if args.action == "stop":
        if not args.dir:
            parser.error("--dir is required")
        return stop_background(os.path.abspath(args.dir))
    if args.action == "check":
        folder = tempfile.mkdtemp(prefix="pimo-peers-")
        t0 = time.monotonic()
        if start_background(folder, kinds, quiet=True) != 0:
            return 1
        started = time.monotonic() - t0
        with open(os.path.join(folder, "peers.json")) as f:
            timings = json.load(f)["timings"]
        t1 = time.monotonic()
        rc = stop_background(folder)
        stopped = time.monotonic() - t1
        print(f"peers: {','.join(sorted(kinds))} started in {started:.2f} s "
              f"(inside: {json.dumps(timings)}), stopped in {stopped:.2f} s")
        return rc


def _die_with_parent_if_requested():
    if os.environ.get("PIMO_PEERS_DIE_WITH_PARENT") == "1":
        _die_with_parent()


def start_background(folder, kinds, quiet=False):
    os.makedirs(folder, exist_ok=True)
    pidfile = os.path.join(folder, "supervisor.pid")
    with open(os.path.join(folder, "supervisor.stderr"), "ab") as err:
        proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--dir", folder,
                                 "--peers", ",".join(sorted(kinds)), "--control", "signal"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                                start_new_session=True, close_fds=True)
    with open(pidfile, "w") as f:
        f.write(f"{proc.pid}\n")
    line = b""
    deadline = time.monotonic() + 4 * START_TIMEOUT
    os.set_blocking(proc.stdout.fileno(), False)
    while not line.endswith(b"\n"):
        if time.monotonic() > deadline:
            proc.terminate()
            print("peers: start timed out", file=sys.stderr)
            return 1
        try:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            line += chunk
        except BlockingIOError:
            time.sleep(0.02)
    text = line.decode(errors="replace").strip()
    if not text.startswith("READY "):
        print(f"peers: start failed: {text or 'no answer'} (see {folder}/peers.log and supervisor.stderr)",
              file=sys.stderr)
        try:
            proc.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
        return 1
    if not quiet:
        print(os.path.join(folder, "peers.env"))
    return 0


def stop_background(folder):
    pidfile = os.path.join(folder, "supervisor.pid")
    try:
        with open(pidfile) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        print(f"peers: no supervisor pid in {folder}", file=sys.stderr)
        return 1
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return 0
    deadline = time.monotonic() + 2 * STOP_TIMEOUT
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        try:
            # Reaps it when we are its parent ("check").
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return 0
        except ChildProcessError:
            pass
        time.sleep(0.02)
    os.killpg(pid, signal.SIGKILL)
    return 1


if __name__ == "__main__":
    sys.exit(main() or 0)
