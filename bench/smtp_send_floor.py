"""The floor of the SMTP send benchmark: one smtplib client doing exactly
the dialogue of one send (connect, EHLO, STARTTLS, EHLO, the extra EHLO for
SIZE, AUTH PLAIN, MAIL, RCPT, DATA, QUIT) plus the durable writes a send
needs (the message file written and fsynced, and three commits on a WAL
database with its default synchronous setting: admission, submission start,
outcome). Prints one JSON object: the milliseconds of each send.

usage: smtp_send_floor.py HOST PORT LOGIN PASSWORD CA_FILE DIR SIZE COUNT"""

import json
import os
import smtplib
import sqlite3
import ssl
import sys
import time


def main():
    host, port, login, password, ca_file, folder = sys.argv[1:7]
    size, count = int(sys.argv[7]), int(sys.argv[8])
    port = int(port)
    context = ssl.create_default_context(cafile=ca_file)
    db = sqlite3.connect(os.path.join(folder, "floor.db"), isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("CREATE TABLE IF NOT EXISTS q (id TEXT PRIMARY KEY, status TEXT, payload TEXT)")
    body = ("x" * 76 + "\r\n") * (size // 78 + 1)
    times = []
    for i in range(count):
        start = time.perf_counter()
        qid = f"floor-{size}-{i}-{time.time_ns()}"
        db.execute("BEGIN IMMEDIATE")
        db.execute("INSERT INTO q VALUES (?, 'queued', ?)", (qid, '{"to":["bob@pimo.test"]}'))
        db.execute("COMMIT")
        message = (f"From: {login}\r\nTo: bob@pimo.test\r\nSubject: floor {i}\r\n"
                   f"Message-ID: <{qid}@pimo.test>\r\n\r\n" + body)[:size].encode()
        path = os.path.join(folder, qid + ".eml")
        with open(path, "wb") as f:
            f.write(message)
            f.flush()
            os.fsync(f.fileno())
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE q SET status = 'sending' WHERE id = ?", (qid,))
        db.execute("COMMIT")
        client = smtplib.SMTP(host, port, timeout=20)
        client.ehlo()
        client.starttls(context=context)
        client.ehlo()
        client.ehlo()  # the SIZE probe
        client.login(login, password)
        client.sendmail(login, ["bob@pimo.test"], message, mail_options=[f"SIZE={len(message)}"])
        client.quit()
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE q SET status = 'sent', payload = NULL WHERE id = ?", (qid,))
        db.execute("COMMIT")
        os.unlink(path)
        times.append((time.perf_counter() - start) * 1000.0)
    print(json.dumps({"ms": times}))


if __name__ == "__main__":
    main()
