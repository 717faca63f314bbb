#!/usr/bin/env python3
"""pimo-inspect's intelligence-pane mode, offscreen: the page's shown texts
after its first refresh for the build's own configuration (no release) and
for a signed release on the loopback HTTPS release server, and the refusal
of a wrong command line.

  intelligence_pane_inspect_check.py PIMO_INSPECT SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_delivery_inspect_check import Release  # noqa: E402

CARDS = ["Available on This Computer", "Before You Download", "On-device model", "Try Local Intelligence",
         "Private by Design"]


def main(argv):
    tool, source = argv[1], argv[2]
    faults = []

    def expect(name, got, wanted):
        if got != wanted:
            faults.append(f"{name}:\n  got    {json.dumps(got)[:1500]}\n  wanted {json.dumps(wanted)[:800]}")

    with tempfile.TemporaryDirectory() as work:
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "config"),
                           XDG_DATA_HOME=os.path.join(work, "data"))
        environment.pop("PIMO_TEST_MODEL_RELEASE", None)

        def texts(*options):
            done = subprocess.run([tool, "intelligence-pane", "--models-root", os.path.join(work, "models"), *options],
                                  capture_output=True, text=True, timeout=120, env=environment)
            if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
                raise SystemExit(f"{options}: status {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-3000:]}")
            lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
            return lines[-1]["texts"]

        def contains(name, shown, wanted):
            expect(name, [text for text in wanted if text not in shown], [])

        shown = texts()
        # Without a release there is nothing to download: no "Before You
        # Download" card, and one statement of it, with no retry.
        expect("the cards in order", [text for text in shown if text in CARDS],
               [card for card in CARDS if card != "Before You Download"])
        contains("no release", shown, ["Automatic provider selection",
                                       "Local model downloads are unavailable in this version of Pimo.",
                                       "Not available in this version of Pimo",
                                       "Mail content stays on this computer"])
        expect("no release offers nothing to retry or set up",
               [text for text in shown if text in ("Model status", "Model download required", "Setup needed",
                                                   "Local model downloads are unavailable. Try again later.")], [])

        release_folder = os.path.join(work, "release")
        os.makedirs(release_folder)
        server = subprocess.Popen([sys.executable, os.path.join(source, "tests/peers/model_release_server.py"),
                                   os.path.join(work, "certs"), release_folder, os.path.join(work, "counts.json")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        if server.stdout.readline().strip() != "ready":
            raise SystemExit("the release server did not start")
        release = Release(release_folder, work)
        release.publish("r1", "1.0", 1 << 20)
        shown = texts("--release-url", f"https://127.0.0.1:{port}/release/r1/pimo-model-signature.json",
                      "--key", "check-release=" + release.public, "--ca", os.path.join(work, "certs", "ca.pem"),
                      "--test-hardware")
        expect("the cards in order with a release", [text for text in shown if text in CARDS], CARDS)
        contains("a release", shown, ["Qwen3 4B Instruct", "127.0.0.1", "Test Processor",
                                      "This computer can run the local model",
                                      "Install a verified local model to enable private summaries and writing assistance."])
        expect("a release offers no unavailable notice", "Automatic provider selection" in shown, False)
        server.stdin.close()
        server.wait(10)

        wrong = subprocess.run([tool, "intelligence-pane", "--nonsense"], capture_output=True, text=True, env=environment)
        expect("a wrong option", wrong.returncode, 64)

    if faults:
        print("\n".join(faults))
        return 1
    print("intelligence-pane: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
