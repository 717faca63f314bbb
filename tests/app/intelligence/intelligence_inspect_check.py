#!/usr/bin/env python3
"""pimo-inspect's intelligence mode: the thread text and its fingerprint,
summaries stored under their keys, staleness after a new message, the
store's bound, the missing local model, the self-test and the program's own
stack on an empty data folder without a release, as the tool prints them.

  intelligence_inspect_check.py PIMO_INSPECT
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

INSTALL = "The local Qwen model must be installed before using this feature."


def message(ts, body):
    return {"messageId": f"m{ts}", "sender": "Ada", "senderEmail": "ada@pimo.test", "recipientsTo": "ann@pimo.test",
            "recipientsCc": "", "subject": "S", "bodyText": body, "bodyHtml": "", "snippet": "", "gmailMessageId": "",
            "rfcMessageId": "", "inReplyTo": "", "referenceIds": "", "labelIds": "INBOX", "unread": False,
            "starred": False, "hasAttachment": False, "internalTs": ts, "listUnsubscribe": "", "listId": "",
            "isNewsletter": False}


def thread(thread_id, *messages):
    return {"threadId": thread_id, "subject": "Budget", "sender": "Ada", "senderEmail": "ada@pimo.test",
            "participantLabel": "Ada, Ann", "timeLabel": "9:00", "body": "", "attachments": [],
            "messages": list(messages)}


def run(tool, requests, data):
    text = "\n".join(json.dumps(r) for r in requests) + "\n"
    env = dict(os.environ, XDG_DATA_HOME=data)
    env.pop("PIMO_TEST_MODEL_RELEASE", None)
    done = subprocess.run([tool, "intelligence"], input=text.encode(), capture_output=True, timeout=120, env=env)
    errors = done.stderr.decode()
    if "Sanitizer" in errors or "runtime error" in errors:
        raise SystemExit(f"pimo-inspect intelligence: a sanitizer's report:\n{errors[-2000:]}")
    assert done.returncode == 0, (done.returncode, errors)
    lines = [json.loads(line) for line in done.stdout.decode().splitlines() if line.strip()]
    assert len(lines) == len(requests), lines
    return lines


def main(argv):
    tool = argv[1]
    first = thread("t1", message(1, "USD 1200 on Friday."))
    grown = thread("t1", message(1, "USD 1200 on Friday."), message(2, "Agreed."))
    with tempfile.TemporaryDirectory() as data:
        out = run(tool, [
            {"op": "threadText", "thread": first},
            {"op": "next", "answer": "Ada: USD 1200 on Friday."},
            {"op": "summarize", "thread": first, "account": "A", "force": False},
            {"op": "summarize", "thread": first, "account": None, "force": False},
            {"op": "query", "thread": grown, "account": "A"},
            {"op": "next", "error": {"case": "modelNotInstalled"}},
            {"op": "summarize", "thread": grown, "account": "A", "force": False},
            {"op": "next", "answer": "x" * 524289},
            {"op": "summarize", "thread": thread("big"), "account": "A", "force": False},
            {"op": "next", "answer": "Friday, USD 1,200."},
            {"op": "selfTest"},
            {"op": "next", "answer": "Action required: pay."},
            {"op": "selfTest"},
            {"op": "stack"},
        ], data)
        text = ("Subject: Budget\n\nParticipants: Ada, Ann\n\nMessage 1\nFrom: Ada <ada@pimo.test>\n"
                "To: ann@pimo.test\nDate: 1\nUSD 1200 on Friday.")
        assert out[0] == {"text": text, "fingerprint": hashlib.sha256(text.encode()).hexdigest()}, out[0]
        ready = out[2]
        assert ready["state"] == {"case": "ready", "threadID": "t1", "message": "", "needsSetup": False}, ready
        assert ready["current"] == ready["displayed"] == "Ada: USD 1200 on Friday." and not ready["stale"], ready
        assert ready["keys"] == ["A\u001ft1"], ready
        # No account: its own key, starting with U+001F; nothing was queued for it.
        assert out[3]["state"]["case"] == "failed" and out[3]["state"]["message"] == "No answer is queued.", out[3]
        assert out[3]["keys"] == ["A\u001ft1"], out[3]
        # A new message: stale, the old text displayed, none current.
        assert out[4]["stale"] and out[4]["current"] is None and out[4]["displayed"] == "Ada: USD 1200 on Friday.", out[4]
        assert out[6]["state"] == {"case": "failed", "threadID": "t1", "message": INSTALL, "needsSetup": True}, out[6]
        # Past the bound: shown, not stored.
        assert out[8]["state"]["case"] == "ready" and len(out[8]["current"]) == 524289, out[8]["state"]
        assert out[8]["keys"] == ["A\u001ft1"], out[8]["keys"]
        assert out[10] == {"selfTest": {"case": "passed", "message": ""}}, out[10]
        assert out[12] == {"selfTest": {"case": "failed", "message": "The model answered, but the sample lost key "
                                        "facts. Try again before relying on summaries."}}, out[12]
        stack = out[13]
        assert [s["providerID"] for s in stack["statuses"]] == ["qwen.local", "apple.system-model"], stack
        assert stack["statuses"][0]["availability"] == "notInstalled", stack
        assert stack["label"] == "Setup needed" and stack["deliveryConfigured"] is False, stack
        # Building and asking the stack made nothing in the data folder.
        assert os.listdir(data) == [], os.listdir(data)
    print("pimo-inspect intelligence: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
