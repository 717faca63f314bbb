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

LIST is a comma-separated subset of: imap, smtp, keyring, google, dns, issuer
(default: all but dns, the MX server of account setup's tests, and issuer,
the fake invoice-issuing platforms).
"""

import argparse
import base64
import imaplib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import peer_common
from certificates import Certificates
from dovecot import Dovecot, imap_append
from google_fake import GoogleFake, HttpsServer, google_error_body
from peer_common import (ALL_PEERS, DEFAULT_USERS, MAIL_DOMAIN, START_TIMEOUT, STOP_TIMEOUT, PeerError,
                         Users, _die_with_parent, log, wait_until)
from dns_peer import DnsPeer
from issuer_platform_fake import IssuerServer
from secret_service import Keyring
from smtp_peer import SmtpPeer
import smtp_switches

import gmail_fake  # the Gmail mailbox of the Google fake
gmail_fake.install(GoogleFake, google_error_body)
import gmail_drafts_fake  # the Gmail drafts and resumable uploads of the Google fake
gmail_drafts_fake.install(GoogleFake)


# ---------------------------------------------------------------------------
# The peer set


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
        self.dns = None
        self.issuer = None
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
        if "dns" in self.kinds:
            self.dns = DnsPeer(os.path.join(self.folder, "dns"))
            timed("dns", self.dns.start)
        if "issuer" in self.kinds:
            def start_issuer():
                self.issuer = IssuerServer(self.certs, os.path.join(self.folder, "issuer"))
                self.issuer.start()
            timed("issuer", start_issuer)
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
                 ("untrusted", self.untrusted_server and self.untrusted_server.stop),
                 ("dns", self.dns and self.dns.stop),
                 ("issuer", self.issuer and self.issuer.stop))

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
        if self.dns:
            d["dns"] = {"port": self.dns.port, "server": f"127.0.0.1:{self.dns.port}",
                        "silent_port": self.dns.silent_port, "log": self.dns.log_path}
        if self.issuer:
            d["issuer"] = self.issuer.description()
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
        if "dns" in d:
            env["PIMO_PEERS_DNS_SERVER"] = d["dns"]["server"]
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

    def login_capabilities(self):
        """The post-login capabilities a new connection sees now."""
        dv = self.need(self.dovecot)
        name, password = sorted(self.users.snapshot().items())[0]
        conn = imaplib.IMAP4_SSL("127.0.0.1", dv.tls_port, ssl_context=self.certs.client_context(), timeout=10)
        try:
            conn.login(name, password)
            typ, data = conn.capability()
            if typ != "OK":
                raise PeerError("CAPABILITY failed")
            return data[0].decode().split()
        finally:
            conn.logout()

    def wait_capabilities(self, good):
        def ready():
            try:
                return good(self.login_capabilities())
            except (OSError, PeerError, imaplib.IMAP4.error):
                return False
        wait_until("dovecot capabilities", ready)

    def default_capabilities(self):
        """Dovecot's own post-login capabilities (read once, with the default
        settings)."""
        if self.default_caps is None:
            dv = self.need(self.dovecot)
            if dv.settings_changed():
                dv.configure({})
            self.default_caps = self.login_capabilities()
        return self.default_caps

    def need(self, peer):
        if peer is None:
            raise PeerError("that peer is not running in this set")
        return peer

    def command(self, req):
        cmd = req.get("cmd")
        if (switched := smtp_switches.command(req)) is not None:
            return switched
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
            # The new greeting comes from a login process, the capabilities
            # from the mail process behind it: answered once a new session no
            # longer lists the removed ones (or lists the defaults again).
            if removed:
                self.wait_capabilities(lambda caps: not removed & {c.upper() for c in caps})
            elif self.default_caps is not None and "imap_capability" not in settings:
                self.wait_capabilities(lambda caps: set(self.default_caps) <= set(caps))
            return {}
        if cmd == "imap_refuse_append":
            self.need(self.dovecot).refuse_append(req.get("mailbox"))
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
            # "since": the entries from that index on; "total": all of them.
            recorded = self.need(self.google).recorded()
            return {"requests": recorded[int(req.get("since", 0)):], "total": len(recorded)}
        if cmd == "google_expire_tokens":
            self.need(self.google).expire_tokens()
            return {}
        if cmd == "google_revoke":
            self.need(self.google).revoke_grants()
            return {}
        if gmail_drafts_fake.handles(cmd):
            return gmail_drafts_fake.command(self.need(self.google), cmd, req)
        if cmd.startswith("gmail_"):
            return gmail_fake.command(self.need(self.google), cmd, req)
        if cmd == "google_issue_token":
            return {"access_token": self.need(self.google).issue_access_token()}
        if cmd == "issuer_requests":
            return {"requests": self.need(self.issuer).fake.recorded()}
        if cmd == "issuer_reset":
            self.need(self.issuer).fake.reset()
            return {}
        if cmd == "dns_queries":
            return {"queries": self.need(self.dns).queries(req.get("domain"))}
        if cmd == "reset":
            if self.smtp:
                self.smtp.reset()
            if self.google:
                self.google.reset()
            if self.issuer:
                self.issuer.fake.reset()
            if self.dovecot and self.dovecot.settings_changed():
                self.dovecot.reset_settings()
            return {}
        if cmd.startswith("imap_sync_"):
            return __import__("imap_sync_peers").command(self, req)
        raise PeerError(f"unknown command {cmd!r}")


def shell_quote(value):
    return "'" + value.replace("'", "'\\''") + "'"


# ---------------------------------------------------------------------------
# Entry points


def parse_kinds(text):
    known = ALL_PEERS + ("dns", "issuer")
    kinds = [k.strip() for k in (text or ",".join(ALL_PEERS)).split(",") if k.strip()]
    for k in kinds:
        if k not in known:
            raise SystemExit(f"unknown peer {k!r}; known: {', '.join(known)}")
    return set(kinds)


def serve(folder, kinds, control):
    os.makedirs(folder, exist_ok=True)
    # Dovecot's unprivileged processes must traverse the folder; nothing
    # can list it.
    os.chmod(folder, 0o711)
    _log_file = open(os.path.join(folder, "peers.log"), "a")
    peer_common.set_log_file(_log_file)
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


__import__("pimo_enterprise_fake").install(sys.modules[__name__])  # enterprise administration fake

if __name__ == "__main__":
    sys.exit(main() or 0)
