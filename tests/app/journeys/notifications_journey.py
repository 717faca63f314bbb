#!/usr/bin/python3
"""The new-mail notification journey: `pimo` runs on a virtual display with a
Dovecot account, and new mail reaches its inbox.

Starts the test peers (Dovecot, SMTP, the keyring on a private session bus),
adds a custom account with pimo-core-cli, joins the stand-in notification
server (tests/peers/fake_notification_server.py) to the same session bus,
then the real program:
- the first sync posts nothing new after it settles; a message appended to
  INBOX then gives exactly one Notify: "New Mail", "New mail arrived in
  <label>.", with the desktop entry and category hints;
- "mail.notifications.lastHandledSyncByAccount" then holds the account;
- ActionInvoked "default" for that id stores "mail.pendingNotificationTarget.v1",
  which the running workspace takes at once (its log says so, one arrival)
  and removes;
- a restart on the same folders posts no second notification.

  notifications_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, ending, read_line, run_journey, start_display, wait_for  # noqa: E402

PEERS = pathlib.Path(__file__).resolve().parents[2] / "peers"
QUIET_SECONDS = 8.0
CONTROL = "io.tesmor.pimo.test.FakeNotifications"


def check(condition, message):
    if not condition:
        raise SystemExit("journey: " + message)


def cli_reply(output):
    """The reply of a `pimo-core-cli ROOT invoke`: the last line of its
    standard output that is a JSON object. The core's operational log shares
    that output, and a worker's line can follow the reply."""
    for line in reversed(output.decode(errors="replace").splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise SystemExit(f"journey: pimo-core-cli printed no reply: {output.decode(errors='replace')[-2000:]}")


def last_synced(root, account_id):
    """When the account's last sync completed (0: none yet), as the core on
    the storage root stored it."""
    done = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", str(root / "mail_cache.db"),
                           "SELECT COALESCE(MAX(last_sync_completed_ms), 0) FROM account_state "
                           f"WHERE account_id = '{account_id}'"], capture_output=True, timeout=LIMIT_SECONDS)
    return int(done.stdout.decode().strip() or 0) if done.returncode == 0 else 0


class Peers:
    """The test peers (Dovecot, SMTP, the keyring on a private session bus)
    in home/peers, and their command line."""

    def __init__(self, processes, home, kinds="imap,smtp,keyring"):
        self.dir = home / "peers"
        self.child = processes.start(["/usr/bin/python3", str(PEERS / "pimo_peers.py"), "serve", "--dir",
                                      str(self.dir), "--peers", kinds],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        check(read_line(self.child.stdout, "the peers").startswith("READY"), "the peers did not come up")
        self.description = json.loads((self.dir / "peers.json").read_text())

    def command(self, request):
        self.child.stdin.write((json.dumps(request) + "\n").encode())
        self.child.stdin.flush()
        reply = json.loads(read_line(self.child.stdout, "a peer reply"))
        check(reply.get("ok"), f"peer command {request['cmd']} failed: {reply}")
        return reply

    def environment(self):
        """This process's environment with the peers' (the CA bundle, the
        keyring's session bus), for the display the caller chooses."""
        environment = dict(os.environ)
        environment.pop("QT_QPA_PLATFORM", None)
        for line in (self.dir / "peers.env").read_text().splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                environment[key.replace("export ", "").strip()] = value.strip().strip("'\"")
        return environment

    def add_account(self, cli, root, environment, name="ann"):
        """A Dovecot user and its custom account, added with pimo-core-cli:
        (account id, label, user)."""
        user = self.command({"cmd": "add_user", "name": name})
        account = {"provider": "custom", "identity": user["email"], "password": user["password"],
                   "imapHost": self.description["host"], "imapPort": self.description["imap"]["tls_port"],
                   "imapSecurity": "SSL", "smtpHost": self.description["host"],
                   "smtpPort": self.description["smtp"]["tls_port"], "smtpSecurity": "ssl"}
        added = subprocess.run([cli, str(root), "invoke", "account.add", json.dumps(account)], env=environment,
                               capture_output=True, timeout=LIMIT_SECONDS)
        reply = cli_reply(added.stdout)
        check(reply.get("ok"), f"account.add failed: {reply.get('error')}")
        return reply["data"]["accountId"], reply["data"].get("displayName") or user["email"], user


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)

    def journey(home, processes):
        home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
        peers = Peers(processes, home)
        peer = peers.command
        environment = peers.environment()
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700)
        environment.update({
            "DISPLAY": start_display(processes),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "PIMO_KEYCHAIN_NAMESPACE": f"test.pimo.notifications.{os.getpid()}",
            "QT_QPA_PLATFORM": "xcb",
        })
        bus = environment["DBUS_SESSION_BUS_ADDRESS"]
        fake = processes.start(["/usr/bin/python3", str(PEERS / "fake_notification_server.py"), str(home / "fake"),
                                "--bus", bus], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
        read_line(fake.stdout, "the notification server")
        check(read_line(fake.stdout, "the notification server") == "ready", "the notification server did not come up")

        def control(method, *arguments):
            done = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply=literal", f"--dest={CONTROL}",
                                   "/io/tesmor/pimo/test", f"{CONTROL}.{method}", *arguments],
                                  capture_output=True, timeout=LIMIT_SECONDS)
            check(done.returncode == 0, f"{method} failed: {done.stderr.decode(errors='replace')}")
            return done.stdout.decode().strip()

        def requests():
            return json.loads(control("Requests") or "[]")

        root = home / "data" / "io.tesmor.pimo"
        account_id, label, user = peers.add_account(cli, root, environment)
        defaults = home / "config" / "io.tesmor.pimo.conf"

        def run_pimo(tag):
            log = open(out / f"notifications_pimo_{tag}.log", "w")
            return processes.start([pimo], env=environment, stdout=log, stderr=subprocess.STDOUT)

        def synced():
            return last_synced(root, account_id)

        def synced_after(before, what):
            def later():
                check(program.poll() is None, f"pimo ended with {ending(program.returncode)}")
                return synced() > before
            wait_for(what, later)

        added = synced()
        program = run_pimo("first")
        # The first sync of an empty inbox: nothing to tell. A notification it
        # wrongly posted would come before the new message's, and be counted
        # with it below once the quiet time after that one passed.
        synced_after(added, "the first sync")
        before = len(requests())
        check(before == 0, f"the first sync posted {before} notifications")

        message = (f"From: Bob <bob@pimo.test>\r\nTo: {user['email']}\r\nSubject: Hello\r\n"
                   "Message-ID: <hello@pimo.test>\r\nDate: Sun, 27 Dec 2026 12:00:00 +0000\r\n\r\nHi Ann\r\n")
        peer({"cmd": "imap_append", "user": "ann", "message": message})
        wait_for("the new-mail notification", lambda: len(requests()) > before)
        time.sleep(QUIET_SECONDS)
        posted = requests()
        check(len(posted) == 1, f"the new message gave {len(posted)} notifications, not 1")
        notify = posted[0]
        check(notify["summary"] == "New Mail", f"summary {notify['summary']!r}")
        check(notify["body"] == f"New mail arrived in {label}.", f"body {notify['body']!r}")
        check(notify["hints"]["desktop-entry"][1] == "io.tesmor.pimo", "no desktop-entry hint")
        check(notify["hints"]["category"][1] == "email.arrived", "no category hint")
        print("journey: one notification for the new message")

        wait_for("the handled sync", lambda: defaults.exists() and account_id in re.sub(
            r"\\", "", next((line for line in defaults.read_text().splitlines()
                             if line.startswith("mail.notifications.lastHandledSyncByAccount=")), "")))
        control("Invoke", f"uint32:{notify['id']}", "string:default")
        # The click stores the target; the running workspace takes it at once.
        log_path = out / "notifications_pimo_first.log"
        wait_for("the workspace to take the clicked target", lambda: "notification target taken from=click arrivals=1"
                 in log_path.read_text())
        check(not any(line.startswith("mail.pendingNotificationTarget.v1=") for line in defaults.read_text().splitlines()),
              "the taken target is still stored")
        print("journey: the click's target reached the workspace")

        program.terminate()
        program.wait(timeout=LIMIT_SECONDS)
        last = synced()
        program = run_pimo("second")
        # The restart's first sync, then the time a notification of it would
        # take to come.
        synced_after(last, "the restart's first sync")
        time.sleep(QUIET_SECONDS)
        check(program.poll() is None, f"pimo ended with {ending(program.returncode)} after the restart")
        check(len(requests()) == 1, f"the restart posted {len(requests()) - 1} more notifications")
        print("journey: the restart posted nothing again")
        program.terminate()
        program.wait(timeout=LIMIT_SECONDS)
        print("notifications journey: 1 passed, 0 failed")
        return 0
    return run_journey("pimo-nj-", journey)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
