#!/usr/bin/env python3
"""The local model through pimo-inspect's model-delivery mode, with a pack
that this script makes itself: the tiny synthetic qwen3 model
(tools/tiny_gguf.py), a manifest and an Ed25519 release signature made with
the openssl command line. Determinism, the token limit, the chat template,
cancellation, the sidecar killed while loading and while idle (the
inspector lives on and the next op succeeds with a new process), and no
trace of the prompt in the inspector's stderr.

  local_model_inspect_check.py PIMO_INSPECT SOURCE_DIR
"""
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

PROMPT = "Summarise: the zebracorn budget review moves to Thursday."
SECRET_WORDS = ("zebracorn", "quokkafest")
TEXT = "The quokkafest planning call moves to 3pm. Please confirm."
STOPPED = "The local model runtime stopped unexpectedly."
NOT_LOADED = "The local Qwen model could not be loaded: "


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def make_pack(work, source):
    key = os.path.join(work, "release-key.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", key)
    public = base64.b64encode(openssl("pkey", "-in", key, "-pubout", "-outform", "DER")[-32:]).decode()
    pack = os.path.join(work, "AI", "Models", "active-qwen")
    os.makedirs(pack)
    subprocess.run([sys.executable, os.path.join(source, "tools", "tiny_gguf.py"), os.path.join(pack, "model.gguf")],
                   check=True)
    files = {"config.json": b'{"model_type":"qwen3"}', "tokenizer.json": b'{"version":"1.0"}',
             "tokenizer_config.json": b"{}", "LICENSE.txt": b"Apache License 2.0\n"}
    for path, data in files.items():
        with open(os.path.join(pack, path), "wb") as out:
            out.write(data)
    with open(os.path.join(pack, "model.gguf"), "rb") as f:
        files["model.gguf"] = f.read()
    manifest = {
        "schemaVersion": 1, "modelID": "qwen3-4b-instruct", "displayName": "Qwen3 4B Instruct",
        "family": "qwen3", "runtime": "llama.cpp", "version": "2025.07.1",
        "license": {"name": "Apache-2.0", "url": "https://example.invalid/LICENSE"},
        "files": [{"path": path, "sizeBytes": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                  for path, data in sorted(files.items())],
    }
    payload = json.dumps(manifest, separators=(",", ":")).encode()
    message = os.path.join(work, "payload.bin")
    with open(message, "wb") as out:
        out.write(payload)
    signature = openssl("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message)
    envelope = {"schemaVersion": 1, "algorithm": "ed25519", "keyID": "check-release",
                "payload": base64.b64encode(payload).decode(), "signature": base64.b64encode(signature).decode()}
    with open(os.path.join(pack, "pimo-model.json"), "wb") as out:
        out.write(payload)
    with open(os.path.join(pack, "pimo-model-signature.json"), "w") as out:
        json.dump(envelope, out, separators=(",", ":"))
    return os.path.dirname(pack), public


def children(pid):
    """The process ids whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except OSError:
            continue
    return found


def is_loading(pid):
    """The sidecar has said it is ready and is loading the runtime's library."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return "llama-addon.node" in f.read()
    except OSError:
        return False


def main(argv):
    tool, source = argv[1], argv[2]
    faults = []
    stderr_seen = []

    def expect(name, got, wanted):
        if got != wanted:
            faults.append(f"{name}:\n  got    {json.dumps(got)[:800]}\n  wanted {json.dumps(wanted)[:800]}")

    with tempfile.TemporaryDirectory() as work:
        root, public = make_pack(work, source)
        base = [tool, "model-delivery", "--models-root", root, "--key", "check-release=" + public,
                "--test-hardware", "--threads", "1"]

        def results(stdout):
            return [json.loads(line)["result"] for line in stdout.splitlines() if line.startswith('{"op"')]

        def run(*ops):
            done = subprocess.run([*base, *ops], capture_output=True, text=True, timeout=240)
            stderr_seen.append(done.stderr)
            if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
                raise SystemExit(f"{' '.join(ops)}: status {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-3000:]}")
            return results(done.stdout)

        def run_watched(ops, killer):
            """Runs the inspector while killer(inspector_pid, lines_so_far) may kill its sidecar."""
            process = subprocess.Popen([*base, *ops], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            fd = process.stdout.fileno()
            os.set_blocking(fd, False)
            out = b""
            deadline = time.monotonic() + 240
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    out += os.read(fd, 1 << 16)
                except BlockingIOError:
                    pass
                killer(process.pid, results(out.decode(errors="replace")))
                time.sleep(0.005)
            os.set_blocking(fd, True)
            rest, err = process.communicate(timeout=30)
            out = (out + rest).decode()
            err = err.decode(errors="replace")
            stderr_seen.append(err)
            if process.returncode != 0 or "Sanitizer" in err or "runtime error" in err:
                raise SystemExit(f"{' '.join(ops)}: status {process.returncode}\n{out[-2000:]}\n{err[-3000:]}")
            return results(out)

        # Load, determinism, pieces, the token limit and the template.
        got = run("availability", "--", "load", "--", "stream", PROMPT, "48", "--", "stream", PROMPT, "48",
                  "--", "stream", PROMPT, "8", "--", "render", PROMPT, "--", "load")
        expect("available", got[0], {"availability": "available", "reason": None})
        expect("architecture", got[1].get("architecture"), "qwen3")
        first, second, eight = got[2], got[3], got[4]
        expect("same text twice", first.get("text"), second.get("text"))
        expect("not empty", bool(first.get("text")), True)
        expect("in pieces", first.get("pieces", 0) > 1, True)
        expect("48 tokens", first.get("tokens"), 48)
        expect("at most 8 tokens", 0 < eight.get("tokens", 0) <= 8, True)
        text = got[5].get("text", "")
        expect("system block", "<|im_start|>system\nYou process private email entirely on this device.<|im_end|>" in text,
               True)
        expect("assistant prefix", text.endswith("<|im_start|>assistant\n<think>\n\n</think>\n\n"), True)
        expect("one process for all", got[6].get("pid"), got[1].get("pid"))

        # Through the provider: the same answer twice; a cancellation after
        # the first piece, and the same process answers next.
        got = run("generate", "summarizeThread", TEXT, "--", "generate", "summarizeThread", TEXT, "--", "load",
                  "--", "generate", "summarizeThread", TEXT, "--cancel-after-pieces", "1", "--", "load",
                  "--", "stream", PROMPT, "200", "--cancel-after-pieces", "2", "--", "load",
                  "--", "generate", "summarizeThread", TEXT)
        expect("provider", got[0].get("providerID"), "qwen.local")
        expect("provider deterministic", got[0].get("text"), got[1].get("text"))
        expect("cancelled generate", got[3].get("error", {}).get("case"), "cancelled")
        expect("cancelled stream", got[5].get("error", {}).get("case"), "cancelled")
        expect("same process after cancels", (got[4].get("pid"), got[6].get("pid")), (got[2].get("pid"),) * 2)
        expect("answers after cancels", got[7].get("text"), got[0].get("text"))

        # Killed while loading: the request fails, the next one loads anew.
        killed = []

        def kill_while_loading(inspector, lines):
            if killed or lines:
                return
            for child in children(inspector):
                if is_loading(child):
                    os.kill(child, signal.SIGKILL)
                    killed.append(child)

        got = run_watched(["generate", "summarizeThread", TEXT, "--", "generate", "summarizeThread", TEXT,
                           "--", "load"], kill_while_loading)
        expect("killed during a load", bool(killed), True)
        expect("load failure", got[0], {"error": {"case": "generationFailed", "description": NOT_LOADED + STOPPED}})
        expect("next request after the load was killed", "text" in got[1], True)
        expect("a new process", got[2].get("pid") not in killed, True)

        # Killed while idle: nothing fails, and the next op starts a new one.
        idle = []

        def kill_while_idle(inspector, lines):
            if idle or len(lines) != 1 or "pid" not in lines[0]:
                return
            os.kill(lines[0]["pid"], signal.SIGKILL)
            idle.append(lines[0]["pid"])

        got = run_watched(["load", "--", "wait", "1500", "--", "availability", "--", "generate", "summarizeThread", TEXT,
                           "--", "load"], kill_while_idle)
        expect("killed while idle", bool(idle), True)
        expect("idle: still available", got[2], {"availability": "available", "reason": None})
        expect("idle: the next request succeeds", "text" in got[3], True)
        expect("idle: a new process", got[4].get("pid") not in idle and got[4].get("pid", 0) > 0, True)

    everything = "\n".join(stderr_seen)
    for word in SECRET_WORDS:
        expect(f"no trace of {word} in stderr", word in everything, False)

    if faults:
        print("\n".join(faults))
        return 1
    print("local model inspect check: all rows passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
