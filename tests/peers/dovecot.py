"""Dovecot as the IMAP peer: implicit TLS and STARTTLS listeners, one
passwd-file per user, maildir folders with SPECIAL-USE mailboxes."""

import base64
import hashlib
import os
import secrets
import socket
import ssl
import subprocess
import threading

from peer_common import (PeerError, _die_with_parent_in_own_group, check_text, free_port, log,
                         stop_group, wait_until)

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
        self.settings = {}
        self.refused_append = None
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
        self.settings = dict(settings)
        self.custom = bool(settings) or self.refused_append is not None
        lines = ["# Written by the peer harness.\n",
                 f"login_greeting = Pimo test IMAP ready {self.generation}\n"]
        for key, value in sorted(settings.items()):
            if not key.replace("_", "").isalnum():
                raise PeerError(f"invalid Dovecot setting name {key!r}")
            lines.append(f"{key} = {check_text(str(value), key)}\n")
        if self.refused_append is not None:
            # Every right on the mailbox but insert ("i") and post ("p"): an
            # APPEND (or COPY) into it answers NO [NOPERM].
            acl = os.path.join(self.folder, "global-acl")
            with open(acl, "w") as f:
                f.write(f'"{self.refused_append}" owner lrwstekxa\n')
            os.chmod(acl, 0o644)
            lines += ["mail_plugins = $mail_plugins acl\n", "plugin {\n", f"  acl = vfile:{acl}\n", "}\n"]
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
            self._reload()

    def refuse_append(self, mailbox):
        """Makes every APPEND (and COPY) into mailbox, of every user, answer
        NO [NOPERM] from new sessions on; None allows them again. The
        per-test settings stay as they are."""
        if mailbox is not None:
            check_text(mailbox, "mailbox")
            if '"' in mailbox or "\\" in mailbox:
                raise PeerError(f"invalid mailbox name {mailbox!r}")
        with self.lock:
            self.refused_append = mailbox
            self._write_local(self.settings)
            self._reload()

    def reset_settings(self):
        """The defaults again: no per-test settings, no refused APPEND."""
        with self.lock:
            self.refused_append = None
            self._write_local({})
            self._reload()

    def _reload(self):
        r = subprocess.run(["doveadm", "-c", self.conf, "reload"], capture_output=True, text=True)
        if r.returncode != 0:
            raise PeerError("doveadm reload: " + r.stderr.strip())
        self._wait_greeting(self.generation)

    def settings_changed(self):
        return self.custom

    def stop(self):
        stop_group(self.proc, "dovecot")
        self.proc = None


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
