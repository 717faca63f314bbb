"""What every peer of the test set shares: logging, errors, child process
handling, ports, and the users that IMAP and SMTP both accept."""

import ctypes
import os
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

ALL_PEERS = ("imap", "smtp", "keyring", "google")
START_TIMEOUT = 10.0  # seconds for one peer to come up
STOP_TIMEOUT = 5.0
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
DEFAULT_USERS = ("alice", "bob")
MAIL_DOMAIN = "pimo.test"
USER_NAME_CHARS = set("abcdefghijklmnopqrstuvwxyz0123456789._-")

_log_lock = threading.Lock()
_log_file = None


def set_log_file(f):
    """Sends log lines to f instead of stderr."""
    global _log_file
    _log_file = f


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


def die_with_parent():
    """Children get SIGTERM when the supervisor dies, even by SIGKILL."""
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


_die_with_parent = die_with_parent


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
