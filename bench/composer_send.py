#!/usr/bin/python3
"""How long a send from the composer takes, from the person's act to the
message stored by the SMTP peer, beside its floor in the same run, on the
test peers (Dovecot, the SMTP peer, the keyring on a private bus) with a
custom account seeded by pimo-core-cli:

(a) the model: a dirty composer's send() (one save, then "send.enqueue")
    through `pimo-inspect composer`, timed from the op to the message at
    the peer. Floor: "drafts.upsert" then "send.enqueue" of the same
    parameter texts (the ones the model sent, traced once; fresh ids and
    subject for each send) through `pimo-core-cli` in one process, timed
    from the first of them to the same capture. Goal: at most 1.3 times
    the floor at p50 and at p95.
(b) the window, when PIMO is given: "Send Immediately" of a composer window
    of the real `pimo` under Xvfb (found and filled through AT-SPI), to the
    capture. The item lives in the "Send Later" menu, whose popup is not in
    the accessible tree: the menu is opened with the mouse and the item
    chosen with Down, then Return, the key the clock starts at. Floor: (a)
    plus one key through the X server that does nothing (Shift in the
    body), the hop the window adds at least. Goal: at most 1.3 times the
    floor.
Peer, printed beside: bench/smtp_send_floor.py, Python's smtplib dialogue
of a message of the same size with the durable writes a send needs.

Every send is one message of about 20 KB to bob@pimo.test; SENDS sends of
each kind (default 20). Each timed send runs in a process of its own on the
same storage root (the core started before the clock starts), and the peer's
capture is emptied before it, so the capture polled holds only that send.

  composer_send.py PIMO_INSPECT PIMO_CORE_CLI [PIMO] [--sends N]

A sanitized build runs with the journeys' settings of its web engine
(QTWEBENGINE_DISABLE_SANDBOX=1, QT_QUICK_BACKEND=software) and without its
leak check at exit (ASAN_OPTIONS=detect_leaks=0).
"""
import base64
import copy
import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time
import uuid

TOP = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(TOP.parent / "tests" / "app" / "journeys"))
from launch_journey import Session, find, run_journey, wait_for  # noqa: E402
from language_journey import english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

TO = "bob@pimo.test"
SIZE = 20 * 1024
BODY = ("x" * 76 + "\n") * (SIZE // 77)
# What a process is given after the timed send: the capture comes well
# before, and the Sent copy is stored in the meantime.
TAIL_MS = 1500
POLL_S = 0.002
LIMIT_S = 60


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(fraction * (len(ordered) - 1)))]


def summary(values):
    return percentile(values, 0.5), percentile(values, 0.95)


class Capture:
    """The SMTP peer's capture, emptied before each timed send."""

    def __init__(self, peers):
        self.peers = peers

    def clear(self):
        self.peers.command({"cmd": "smtp_reset"})

    def arrived(self, subject):
        """The monotonic time the message with this subject was seen at the
        peer (polled), or None after LIMIT_S."""
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline:
            for message in self.peers.command({"cmd": "smtp_messages"})["messages"]:
                if f"\r\nSubject: {subject}\r\n" in base64.b64decode(message["data_b64"]).decode(errors="replace"):
                    return time.monotonic()
            time.sleep(POLL_S)
        return None


def timed_process(args, env, starts, capture, subject, scratch):
    """Runs args; the clock starts when a line of standard output satisfies
    starts and stops when the peer holds subject; the milliseconds. Its
    output is drained all along, so that a full pipe never holds it up."""
    capture.clear()
    errors_path = scratch / "process.stderr"
    begun, lines = threading.Event(), []
    with open(errors_path, "wb") as errors:
        child = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=errors, start_new_session=True)
    stamp = {}

    def drain():
        for raw in child.stdout:
            if not begun.is_set() and starts(raw):
                stamp["at"] = time.monotonic()
                begun.set()
            lines.append(raw)
        begun.set()

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        begun.wait(LIMIT_S)
        if "at" not in stamp:
            raise SystemExit(f"bench: {args[0]} ended before the send: {errors_path.read_text(errors='replace')}")
        done = capture.arrived(subject)
        child.wait(timeout=LIMIT_S)
        reader.join(LIMIT_S)
        if done is None:
            raise SystemExit(f"bench: {subject} never reached the peer: {b''.join(lines)[-2000:]!r}"
                             f"{errors_path.read_text(errors='replace')[-2000:]}")
        if child.returncode != 0:
            raise SystemExit(f"bench: {args[0]} ended with {child.returncode}: "
                             f"{errors_path.read_text(errors='replace')[-2000:]}")
        return (done - stamp["at"]) * 1000
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def composer_ops(account, subject, trace=False):
    ops = ["new", account, "--", "load-identities", "--", "set", "to", TO, "--", "set", "subject", subject, "--",
           "set", "body", BODY, "--", "send", "none", "--", "wait", str(TAIL_MS)]
    return (["--trace"] if trace else []) + ops


def op_line(name):
    def match(line):
        try:
            return json.loads(line).get("op") == name
        except ValueError:
            return False
    return match


def model_send(inspect, env, account, capture, subject, scratch):
    """(a): the op before send is the last "set" (the body): its line marks
    the send's start."""
    state = {"sets": 0}

    def before_send(line):
        if op_line("set")(line):
            state["sets"] += 1
        return state["sets"] == 3

    return timed_process([inspect, "composer", *composer_ops(account, subject)], env, before_send, capture, subject,
                         scratch)


def traced_parameters(inspect, env, account, capture):
    """The "drafts.upsert" and "send.enqueue" parameter texts the model
    sends, from one traced (untimed) send."""
    subject = "composer send trace"
    capture.clear()
    run = subprocess.run([inspect, "composer", *composer_ops(account, subject, trace=True)], env=env,
                         capture_output=True, timeout=LIMIT_S * 2)
    sent = {}
    for line in run.stdout.decode(errors="replace").splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if record.get("sent") in ("drafts.upsert", "send.enqueue"):
            sent[record["sent"]] = record["params"]
    if set(sent) != {"drafts.upsert", "send.enqueue"} or capture.arrived(subject) is None:
        raise SystemExit(f"bench: the traced send did not go out: {run.stdout.decode(errors='replace')[-2000:]}"
                         f"{run.stderr.decode(errors='replace')[-2000:]}")
    return sent["drafts.upsert"], sent["send.enqueue"]


def floor_send(cli, env, root, templates, capture, subject, scratch):
    """(a)'s floor: the two round trips of the same texts in one pimo-core-cli
    process; "account.list" creates the core and reads the accounts first
    (as the model's session has before its send), and its reply starts the
    clock. next-event keeps the process alive after the send."""
    upsert, enqueue = (copy.deepcopy(params) for params in templates)
    key = str(uuid.uuid4())
    upsert.update(draftId=str(uuid.uuid4()), sendIdempotencyKey=key, subject=subject, baseRevision=0)
    enqueue.update(idempotencyKey=key, subject=subject)
    args = [cli, str(root), "invoke", "account.list", "--", "invoke", "drafts.upsert", json.dumps(upsert), "--", "invoke",
            "send.enqueue", json.dumps(enqueue)]
    for _ in range(TAIL_MS // 250):
        args += ["--", "next-event", "250"]
    return timed_process(args, env, lambda line: True, capture, subject, scratch)


def peer_sends(peers, user, scratch, count):
    d = peers.description
    folder = scratch / "smtp-floor"
    folder.mkdir()
    run = subprocess.run([sys.executable, str(TOP / "smtp_send_floor.py"), d["host"], str(d["smtp"]["starttls_port"]),
                          user["email"], user["password"], d["ca_bundle"], str(folder), str(SIZE), str(count)],
                         capture_output=True, timeout=LIMIT_S * count, check=True)
    return json.loads(run.stdout)["ms"]


def keys(window, *names):
    """The keys through the X server, as a person types them; the
    milliseconds until xdotool is done."""
    started = time.monotonic()
    subprocess.run(["xdotool", "key", *names], env=window.display, check=True)
    return (time.monotonic() - started) * 1000


def window_sends(pimo, peers, session, root, scratch, processes, count, capture):
    """(b): count composer windows opened by mailto links, the body set
    through AT-SPI, "Send Immediately" chosen from its menu; and as many
    no-op keys timed alone."""
    from composer_journey import ComposerWindow, LinkPerson
    from composer_send_journey import click_middle
    session.join()
    person = LinkPerson(pimo, processes, session, scratch, "bench_composer_send")
    person.start()
    roles = person.pyatspi
    sends, hops = [], []
    for n in range(count):
        subject = f"composer send window {n}"
        window = ComposerWindow(person, f"mailto:{TO}?subject={subject.replace(' ', '%20')}")
        body = window.field("Message Body")
        body.queryEditableText().setTextContents(BODY)
        wait_for('"Send" enabled', lambda: (lambda b: b is not None and b.getState().contains(roles.STATE_ENABLED))(
            person.showing(window.frame, "Send", "button")), limit=30)
        body.queryComponent().grabFocus()
        time.sleep(0.3)
        hops.append(keys(window, "shift"))  # a key that changes nothing
        click_middle(person, window, wait_for('"Send Later"', lambda: person.showing(window.frame, "Send Later")))
        time.sleep(0.5)  # the menu painted
        keys(window, "Down")  # its first item, "Send Immediately"
        capture.clear()
        started = time.monotonic()
        keys(window, "Return")
        done = capture.arrived(subject)
        if done is None:
            raise SystemExit(f"bench: {subject} never reached the peer")
        sends.append((done - started) * 1000)
        wait_for("the composer window to close", window.gone, limit=30)
    person.stop()
    return sends, hops


def line(name, values, floor=None, floor_name=None):
    p50, p95 = summary(values)
    text = f"  {name}: p50 {p50:.1f} ms, p95 {p95:.1f} ms"
    if floor is not None:
        f50, f95 = floor
        text += f"; {floor_name} p50 {f50:.1f} ms, p95 {f95:.1f} ms; ratio p50 {p50 / f50:.2f}, p95 {p95 / f95:.2f}"
        text += " (goal <= 1.30)"
    return text


def bench(inspect, cli, pimo, sends, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    capture = Capture(peers)
    namespace = f"bench.pimo.composer-send.{os.getpid()}"
    session = Session(processes, home, english_desktop(dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=namespace)))
    root = home / "data" / "io.tesmor.pimo"
    account, _, user = peers.add_account(cli, root, session.environment)
    env = dict(session.environment, QT_QPA_PLATFORM="offscreen")

    templates = traced_parameters(inspect, env, account, capture)
    ours, floor = [], []
    for n in range(sends):  # interleaved, so that the machine's load falls on both alike
        ours.append(model_send(inspect, env, account, capture, f"composer send model {n}", home))
        floor.append(floor_send(cli, env, root, templates, capture, f"composer send floor {n}", home))
    peer = peer_sends(peers, user, home, sends)
    print(f"composer send, {sends} sends of a {SIZE // 1024} KB message each, to the message stored by the SMTP peer:")
    print(line("(a) model send() through pimo-inspect composer", ours, summary(floor),
               "floor drafts.upsert + send.enqueue through pimo-core-cli"))
    print(line("peer smtplib dialogue with the durable writes (bench/smtp_send_floor.py, STARTTLS)", peer))
    if pimo:
        window, hops = window_sends(pimo, peers, session, root, home, processes, sends, capture)
        hop50, hop95 = summary(hops)
        a50, a95 = summary(ours)
        print(line('(b) window "Send Immediately"', window, (a50 + hop50, a95 + hop95),
                   f"floor (a) + one no-op key (p50 {hop50:.1f} ms, p95 {hop95:.1f} ms)"))
    return 0


def main(argv):
    args = list(argv[1:])
    sends = 20
    if "--sends" in args:
        at = args.index("--sends")
        sends = int(args[at + 1])
        del args[at:at + 2]
    inspect, cli = args[0], args[1]
    pimo = args[2] if len(args) > 2 else None
    return run_journey("pimo-composer-send-bench-",
                       lambda home, processes: bench(inspect, cli, pimo, sends, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
