"""A DNS server on loopback for the MX lookups of account setup: dnsmasq
from Debian, answering only the test zone's MX records, logging every
query, plus a UDP socket that reads queries and never answers.

The zone (MX_ZONE) names the cases the tests meet:
- gmail.test: mail hosted by Google (its exchangers are Google's);
- tencent.test: Tencent enterprise mail (its business exchangers);
- both.test: a Google exchanger first and a Tencent one second;
- pimo.test: the Dovecot users' own domain, whose exchanger is nobody's.
Every other name under .test answers that it does not exist; nothing is
forwarded anywhere (--no-resolv).
"""

import os
import socket
import subprocess
import threading

from peer_common import PeerError, _die_with_parent_in_own_group, free_port, log, stop_group, wait_until

# Domain: (exchanger, preference) in the order of the answer.
MX_ZONE = {
    "gmail.test": [("aspmx.l.google.com", 1), ("alt1.aspmx.l.google.com", 5)],
    "tencent.test": [("mxbiz1.qq.com", 5), ("mxbiz2.qq.com", 10)],
    "both.test": [("aspmx.l.google.com", 5), ("mxbiz1.qq.com", 10)],
    "pimo.test": [("mx.pimo.test", 10)],
}


class DnsPeer:
    def __init__(self, folder):
        self.folder = folder
        self.port = None
        self.silent_port = None
        self.log_path = os.path.join(folder, "queries.log")
        self.proc = None
        self.silent = None
        self.silent_thread = None

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        self.port = free_port()
        args = ["/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                "--no-poll", "--bind-interfaces", "--listen-address=127.0.0.1", f"--port={self.port}",
                "--local=/test/", "--log-queries", f"--log-facility={self.log_path}",
                f"--pid-file={os.path.join(self.folder, 'dnsmasq.pid')}", "--user=" + _user()]
        for domain, hosts in MX_ZONE.items():
            # dnsmasq answers a name's records last configured first.
            for host, preference in reversed(hosts):
                args.append(f"--mx-host={domain},{host},{preference}")
        err = open(os.path.join(self.folder, "dnsmasq.err"), "wb")
        self.proc = subprocess.Popen(args, stdout=err, stderr=err, preexec_fn=_die_with_parent_in_own_group)
        err.close()
        wait_until("dnsmasq", self._answers, proc=self.proc)
        # The server that never answers: reads and drops every datagram.
        self.silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.silent.bind(("127.0.0.1", 0))
        self.silent_port = self.silent.getsockname()[1]
        self.silent_thread = threading.Thread(target=self._drop, daemon=True)
        self.silent_thread.start()
        log(f"dns: dnsmasq on {self.port}, silent server on {self.silent_port}")

    def _answers(self):
        query = (b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                 b"\x04pimo\x04test\x00\x00\x0f\x00\x01")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.2)
            try:
                s.sendto(query, ("127.0.0.1", self.port))
                return len(s.recvfrom(512)[0]) > 12
            except OSError:
                return False

    def _drop(self):
        while True:
            try:
                self.silent.recvfrom(4096)
            except OSError:
                return

    def queries(self, domain=None):
        """The MX queries dnsmasq logged (after start), optionally of one domain."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        found = [line.split("query[MX] ", 1)[1].split(" ", 1)[0] for line in lines if "query[MX] " in line]
        # The readiness probe asked for pimo.test once before any test did.
        if found and found[0] == "pimo.test":
            found = found[1:]
        return [name for name in found if domain is None or name == domain]

    def stop(self):
        stop_group(self.proc, "dnsmasq")
        self.proc = None
        if self.silent:
            self.silent.close()
            self.silent = None


def _user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


def check_available():
    if not os.path.exists("/usr/sbin/dnsmasq"):
        raise PeerError("dnsmasq is not installed (Debian package dnsmasq-base)")
