#!/usr/bin/env python3
"""pimo-inspect's model-delivery mode against a loopback HTTPS release
(tests/peers/model_release_server.py on the test CA) that this script makes
and signs itself with the openssl command line: install, a reinstall of a
new version, restore, removal, a damaged file, a redirect to plain HTTP, a
cancellation and the downloader alone, each seen in the op's result, its
reports and the folders it leaves.

  model_delivery_inspect_check.py PIMO_INSPECT SOURCE_DIR
"""
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile

MiB = 1 << 20
INTEGRITY = "The Qwen model failed its integrity check for model.gguf."
REDIRECTED = "The model server returned HTTP 302."
TOO_LARGE = "The model server response exceeded its allowed size."


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


class Release:
    """Signed releases under the server's folder, one sub-folder each."""

    def __init__(self, folder, work):
        self.folder = folder
        self.key = os.path.join(work, "release-key.pem")
        openssl("genpkey", "-algorithm", "ed25519", "-out", self.key)
        self.public = base64.b64encode(openssl("pkey", "-in", self.key, "-pubout", "-outform", "DER")[-32:]).decode()
        self.work = work

    def sign(self, payload):
        message = os.path.join(self.work, "payload.bin")
        with open(message, "wb") as out:
            out.write(payload)
        return openssl("pkeyutl", "-sign", "-inkey", self.key, "-rawin", "-in", message)

    def publish(self, name, version, model_bytes, damage=False):
        files = {
            "config.json": b'{"model_type":"qwen3"}',
            "tokenizer.json": b'{"version":"1.0"}',
            "tokenizer_config.json": b"{}",
            "LICENSE.txt": b"Apache License 2.0\n",
            "model.gguf": (version.encode() + bytes(range(251)) * (model_bytes // 251 + 1))[:model_bytes],
        }
        manifest = {
            "schemaVersion": 1, "modelID": "qwen3-4b-instruct", "displayName": "Qwen3 4B Instruct",
            "family": "qwen3", "runtime": "llama.cpp", "version": version,
            "license": {"name": "Apache-2.0", "url": "https://example.invalid/LICENSE"},
            "files": [{"path": path, "sizeBytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                      for path, data in files.items()],
        }
        payload = json.dumps(manifest, separators=(",", ":")).encode()
        envelope = {"schemaVersion": 1, "algorithm": "ed25519", "keyID": "check-release",
                    "payload": base64.b64encode(payload).decode(),
                    "signature": base64.b64encode(self.sign(payload)).decode()}
        folder = os.path.join(self.folder, name)
        os.makedirs(folder)
        if damage:
            model = bytearray(files["model.gguf"])
            model[10] ^= 1
            files["model.gguf"] = bytes(model)
        for path, data in files.items():
            with open(os.path.join(folder, path), "wb") as out:
                out.write(data)
        with open(os.path.join(folder, "pimo-model.json"), "wb") as out:
            out.write(payload)
        with open(os.path.join(folder, "pimo-model-signature.json"), "w") as out:
            json.dump(envelope, out, separators=(",", ":"))
        return folder


def snapshot(folder):
    """Every file under a folder with its bytes; None when there is no folder."""
    if not os.path.isdir(folder):
        return None
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def main(argv):
    tool, source = argv[1], argv[2]
    faults = []

    def expect(name, got, wanted):
        if got != wanted:
            faults.append(f"{name}:\n  got    {json.dumps(got)[:800]}\n  wanted {json.dumps(wanted)[:800]}")

    with tempfile.TemporaryDirectory() as work:
        release_folder = os.path.join(work, "release")
        os.makedirs(release_folder)
        server = subprocess.Popen([sys.executable, os.path.join(source, "tests/peers/model_release_server.py"),
                                   os.path.join(work, "certs"), release_folder, os.path.join(work, "counts.json")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        if server.stdout.readline().strip() != "ready":
            raise SystemExit("the release server did not start")
        ca = os.path.join(work, "certs", "ca.pem")
        release = Release(release_folder, work)
        root = os.path.join(work, "AI", "Models")
        active, previous = os.path.join(root, "active-qwen"), os.path.join(root, "previous-qwen")

        def url(path):
            return f"https://127.0.0.1:{port}{path}"

        def run(release_path, *ops):
            args = [tool, "model-delivery", "--models-root", root, "--release-url", url(release_path),
                    "--key", "check-release=" + release.public, "--ca", ca, "--test-hardware", *ops]
            done = subprocess.run(args, capture_output=True, text=True, timeout=240)
            if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
                raise SystemExit(f"{' '.join(ops)}: status {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-3000:]}")
            return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]

        def results(lines):
            return [line["result"] for line in lines if "op" in line]

        def staging_left():
            return sorted(n for n in os.listdir(root) if n.startswith(".staging-qwen-")) if os.path.isdir(root) else []

        def installed(version, restorable):
            return {"modelID": "qwen3-4b-instruct", "version": version, "canRestorePrevious": restorable}

        # A first install: the n + 2 awaited reports in the manager's order,
        # byte reports only inside the 3 MiB file, then the result.
        r1 = release.publish("r1", "2025.07.1", 3 * MiB + 5)
        manifest1 = "/release/r1/pimo-model-signature.json"
        lines = run(manifest1, "current", "--", "preflight", "--", "install", "--", "current")
        got = results(lines)
        expect("nothing installed", got[0], {"installed": False})
        expect("preflight", {k: got[1].get(k) for k in ("displayName", "version", "sourceHost", "licenseURL")},
               {"displayName": "Qwen3 4B Instruct", "version": "2025.07.1", "sourceHost": "127.0.0.1",
                "licenseURL": "https://example.invalid/LICENSE"})
        expect("preflight blockers", got[1]["hardware"]["blockers"], [])
        expect("first install", got[2], installed("2025.07.1", False))
        expect("current after install", got[3], installed("2025.07.1", False))
        progress = [line["progress"] for line in lines if "progress" in line]
        order = ["LICENSE.txt", "config.json", "model.gguf", "tokenizer.json", "tokenizer_config.json"]
        sizes = {name: os.path.getsize(os.path.join(r1, name)) for name in order}
        total = sum(sizes.values())
        awaited, done = [], 0
        for i, name in enumerate(order + [None]):
            awaited.append({"completedFiles": i, "totalFiles": 5, "currentFile": name, "completedBytes": done,
                            "totalBytes": 0 if i == 0 else total, "isVerifying": False, "awaited": True})
            done += sizes.get(name, 0)
        awaited.append({"completedFiles": 5, "totalFiles": 5, "currentFile": None, "completedBytes": total,
                        "totalBytes": total, "isVerifying": True, "awaited": True})
        expect("awaited reports", [p for p in progress if p["awaited"]], awaited)
        # The downloader's reports: each whole MiB of a file and its last byte
        # (the file's size is its cap), counted from the files before it.
        byte_reports, done = [], 0
        for name in order:
            byte_reports += [(name, done + n) for n in range(MiB, sizes[name], MiB)] + [(name, done + sizes[name])]
            done += sizes[name]
        expect("byte reports", [(p["currentFile"], p["completedBytes"]) for p in progress if not p["awaited"]],
               byte_reports)
        pack1 = snapshot(r1)
        expect("active holds the first release", snapshot(active) == pack1, True)
        expect("no previous after a first install", os.path.exists(previous), False)
        expect("no staging after install", staging_left(), [])
        expect("root mode", oct(os.stat(root).st_mode & 0o777), "0o700")

        # A reinstall of a new version keeps the first as previous-qwen.
        r2 = release.publish("r2", "2025.08.0", 2 * MiB)
        got = results(run("/release/r2/pimo-model-signature.json", "install", "--", "current"))
        expect("second install", got, [installed("2025.08.0", True)] * 2)
        pack2 = snapshot(r2)
        expect("active holds the second", snapshot(active) == pack2, True)
        expect("previous holds the first", snapshot(previous) == pack1, True)

        # Restore, twice: the packs change places each time.
        got = results(run(manifest1, "restore", "--", "current", "--", "restore"))
        expect("restore twice", got,
               [installed("2025.07.1", True), installed("2025.07.1", True), installed("2025.08.0", True)])
        expect("restored back", (snapshot(active) == pack2, snapshot(previous) == pack1), (True, True))

        # Failures leave both packs byte for byte and no staging folder.
        release.publish("r3", "2025.09.0", MiB + 3, damage=True)
        release.publish("r4", "2025.10.0", 24 * MiB)
        failures = [
            ("damaged file", "/release/r3/pimo-model-signature.json", [], INTEGRITY),
            ("302 to http", "/redirect/http/release/r4/pimo-model-signature.json", [], REDIRECTED),
            ("cancelled", "/release/r4/pimo-model-signature.json", ["--cancel-after-bytes", str(MiB)], None),
        ]
        for name, path, options, text in failures:
            lines = run(path, "install", *options, "--", "current")
            got = results(lines)
            error = got[0].get("error", {})
            if text is None:
                expect(name, error.get("case"), "cancelled")
                seen = [p["progress"]["completedBytes"] for p in lines if "progress" in p]
                expect(name + ": reports until the cancel", bool(seen) and max(seen) > MiB and max(seen) < 24 * MiB, True)
            else:
                expect(name, error.get("description"), text)
            expect(name + ": current", got[1], installed("2025.08.0", True))
            expect(name + ": active unchanged", snapshot(active) == pack2, True)
            expect(name + ": previous unchanged", snapshot(previous) == pack1, True)
            expect(name + ": no staging", staging_left(), [])

        # The downloader alone: reports at each whole MiB, a cap, a refusal.
        target = os.path.join(work, "alone.bin")
        lines = run(manifest1, "download", url(f"/exact/{3 * MiB}"), target, str(3 * MiB), "--",
                    "download", url("/exact/11"), os.path.join(work, "big.bin"), "10", "--",
                    "download", f"http://127.0.0.1:{port}/exact/1", os.path.join(work, "plain.bin"), "10", "--",
                    "download", url(f"/exact/{3 * MiB}"), target, str(3 * MiB))
        # The existing destination fails only once the body is in: its reports
        # come too.
        expect("download reports", [line["bytes"] for line in lines if "bytes" in line], [MiB, 2 * MiB, 3 * MiB] * 2)
        got = results(lines)
        expect("download", got[0], None)
        expect("download size", os.path.getsize(target), 3 * MiB)
        expect("download mode", oct(os.stat(target).st_mode & 0o777), "0o600")
        expect("over the cap", got[1]["error"]["description"], TOO_LARGE)
        expect("plain http", got[2]["error"]["case"], "insecureURL")
        expect("existing destination", got[3]["error"]["case"], "fileSystem")
        expect("no temporary file", [n for n in os.listdir(work) if n.startswith(".download-")], [])
        expect("nothing over the cap", os.path.exists(os.path.join(work, "big.bin")), False)

        # Removal, then removal of nothing.
        got = results(run(manifest1, "remove", "--", "current", "--", "remove"))
        expect("remove", got, [None, {"installed": False}, None])
        expect("nothing left", sorted(os.listdir(root)), [])

        # The delivery model over the manager: an install, a failed and a
        # cancelled reinstall over it, a newer release, restore and removal.
        def model_state(result):
            return result["state"]

        got = results(run(manifest1, "model", "refresh", "--", "model", "install"))
        expect("model: nothing before", model_state(got[0]), {"case": "notInstalled"})
        expect("model: installed", model_state(got[1]),
               {"case": "installed", "version": "2025.07.1", "rollbackAvailable": False})
        expect("model: its fields after the install",
               {k: got[1][k] for k in ("wasCancelled", "installError", "installTask", "isConfigured")},
               {"wasCancelled": False, "installError": None, "installTask": False, "isConfigured": True})
        expect("model: the last report", (got[1]["downloadProgress"] or {}).get("isVerifying"), True)
        got = results(run("/release/r3/pimo-model-signature.json", "model", "refresh", "--", "model", "install"))
        expect("model: a failed reinstall", (model_state(got[1]), got[1]["installError"]),
               ({"case": "installed", "version": "2025.07.1", "rollbackAvailable": False}, INTEGRITY))
        got = results(run("/release/r4/pimo-model-signature.json", "model", "refresh", "--",
                          "model", "install", "--cancel-after-bytes", str(MiB)))
        expect("model: a cancelled reinstall",
               (model_state(got[1]), got[1]["wasCancelled"], got[1]["installError"], got[1]["installTask"]),
               ({"case": "installed", "version": "2025.07.1", "rollbackAvailable": False}, True, None, False))
        got = results(run("/release/r2/pimo-model-signature.json", "model", "refresh", "--", "model", "install",
                          "--", "model", "restore", "--", "model", "remove", "--", "model", "dump"))
        expect("model: newer, restored, removed", [model_state(r) for r in got[1:4]],
               [{"case": "installed", "version": "2025.08.0", "rollbackAvailable": True},
                {"case": "installed", "version": "2025.07.1", "rollbackAvailable": True},
                {"case": "notInstalled"}])
        expect("model: removal clears installed", (got[3]["installed"], got[4]["preflight"]["version"]),
               (None, "2025.08.0"))
        expect("model: nothing left", sorted(os.listdir(root)), [])

        server.stdin.close()
        server.wait(10)

    if faults:
        print("\n".join(faults))
        return 1
    print("model-delivery: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
