"""Peer commands for the IMAP sync tests: Dovecot raw logs of the client
sessions and a few doveadm mailbox changes (flags, expunge, mailboxes).

pimo_peers.py hands every command whose name starts with "imap_sync_" to
command() below."""

import os
import shutil
import subprocess

# doveadm subcommands a test may run.
ALLOWED = {("flags", "add"), ("flags", "remove"), ("flags", "replace"), ("expunge",),
           ("mailbox", "create"), ("mailbox", "delete")}
# Moving messages between mailboxes, as another client would.
ALLOWED |= {("move",)}
# Reading a mailbox's messages (flags and text) as they are stored.
ALLOWED |= {("fetch",)}
# Storing a message straight into a mailbox, as a client elsewhere would
# (the message is the request's "input").
ALLOWED |= {("save",)}
# Ending a user's sessions from the server's side, as a restart or an
# administrator would.
ALLOWED |= {("kick",)}


class SyncPeerError(Exception):
    pass


def _dovecot(peers):
    if peers.dovecot is None:
        raise SyncPeerError("that peer is not running in this set")
    return peers.dovecot


def _rawlog(peers, req):
    """Raw logs go to rawlog/<user>/ once Dovecot runs with
    rawlog_dir = <dir>/%u (the "dir" answered by "start")."""
    dv = _dovecot(peers)
    base = os.path.join(dv.folder, "rawlog")
    user = req["user"]
    if not user.isalnum():
        raise SyncPeerError("rawlog user must be alphanumeric")
    folder = os.path.join(base, user)
    action = req.get("action", "start")
    if action == "start":
        os.makedirs(base, mode=0o755, exist_ok=True)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder, mode=0o755)
        os.chown(folder, dv.mail_uid, dv.mail_gid)
        return {"dir": base}
    if action == "read":
        sessions = []
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                if name.endswith(".in"):
                    with open(os.path.join(folder, name), "rb") as f:
                        sessions.append(f.read().decode("utf-8", "replace"))
        return {"sessions": sessions}
    raise SyncPeerError(f"unknown rawlog action {action!r}")


def _doveadm(peers, req):
    dv = _dovecot(peers)
    args = [str(a) for a in req.get("args") or []]
    if not args or not (tuple(args[:1]) in ALLOWED or tuple(args[:2]) in ALLOWED):
        raise SyncPeerError(f"doveadm command not allowed: {args[:2]!r}")
    for a in args:
        if "\n" in a or "\0" in a:
            raise SyncPeerError("doveadm argument holds a line break")
    message = req.get("input")
    if message is not None and args[0] != "save":
        raise SyncPeerError("only doveadm save reads an input")
    r = subprocess.run(["doveadm", "-c", dv.conf] + args, input=message, capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise SyncPeerError("doveadm " + " ".join(args[:2]) + ": " + r.stderr.strip())
    return {"output": r.stdout}


def _fill_subject(req):
    subject = str(req.get("subject", "Message"))
    if "\r" in subject or "\n" in subject:
        raise SyncPeerError("fill subject holds a line break")
    return subject


def _fill_message(i, subject):
    return (f"From: Sender {i} <s{i}@example.com>\r\nTo: t@example.com\r\nSubject: {subject} {i}\r\n"
            f"Message-ID: <fill-{i}@example.com>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n"
            f"Body {i}\r\n").encode()


def _deliver(peers, req):
    """Writes `count` small messages (those of _fill) straight into the
    user's INBOX maildir, as a local delivery agent does: a mailbox of ten
    thousand in about a second, where APPENDs take a minute. Dovecot takes
    them in at the next look at the mailbox."""
    dv = _dovecot(peers)
    user = req["user"]
    if not user.isalnum() or peers.users.snapshot().get(user) is None:
        raise SyncPeerError(f"unknown user {user!r}")
    subject = _fill_subject(req)
    maildir = os.path.join(dv.folder, "mail", user, "Maildir")
    for part in ("", "cur", "new", "tmp"):
        folder = os.path.join(maildir, part)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        os.chown(folder, dv.mail_uid, dv.mail_gid)
    os.chown(os.path.join(dv.folder, "mail", user), dv.mail_uid, dv.mail_gid)
    start = int(req.get("first", 1))
    for i in range(start, start + int(req["count"])):
        name = f"{i}.pimo-fill.localhost"
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(_fill_message(i, subject))
        os.chown(tmp, dv.mail_uid, dv.mail_gid)
        os.rename(tmp, os.path.join(maildir, "new", name))
    return {}


def _fill(peers, req):
    """APPENDs `count` small messages to a folder over one connection."""
    import imaplib
    dv = _dovecot(peers)
    user = req["user"]
    password = peers.users.snapshot().get(user)
    if password is None:
        raise SyncPeerError(f"unknown user {user!r}")
    folder = req.get("folder", "INBOX")
    conn = imaplib.IMAP4_SSL("127.0.0.1", dv.tls_port, ssl_context=peers.certs.client_context(), timeout=30)
    try:
        conn.login(user, password)
        start = int(req.get("first", 1))
        subject = _fill_subject(req)
        for i in range(start, start + int(req["count"])):
            typ, data = conn.append(folder, None, None, _fill_message(i, subject))
            if typ != "OK":
                raise SyncPeerError(f"APPEND failed: {data!r}")
    finally:
        conn.logout()
    return {}


def command(peers, req):
    cmd = req.get("cmd")
    if cmd == "imap_sync_rawlog":
        return _rawlog(peers, req)
    if cmd == "imap_sync_fill":
        return _fill(peers, req)
    if cmd == "imap_sync_deliver":
        return _deliver(peers, req)
    if cmd == "imap_sync_doveadm":
        return _doveadm(peers, req)
    raise SyncPeerError(f"unknown command {cmd!r}")
