"""notmuch's side of the search lines of bench/mail_search_bench.cpp: the
notmuch library (Debian's python3-notmuch2) in one process, so that each
figure is searching and not starting a process.

    notmuch_search_peer.py DATABASE_PATH

Prints "READY", then answers one request a line on standard input with one
line on standard output:

    QUERY  ->  MILLISECONDS THREADS ROWS

the query's thread count (what `notmuch count --output=threads QUERY`
prints) and its first 50 threads newest first with the fields of their
summary lines (what `notmuch search --limit=50 QUERY` prints: thread id,
dates, matched and total messages, authors, subject, tags), timed together.
"""

import sys
import time

import notmuch2

PAGE = 50


def answer(db, query):
    start = time.perf_counter()
    total = db.count_threads(query)
    rows = 0
    for thread in db.threads(query, sort=notmuch2.Database.SORT.NEWEST_FIRST):
        summary = (thread.threadid, thread.first, thread.last, thread.matched, len(thread), thread.authors,
                   thread.subject, sorted(thread.tags))
        rows += 1 if summary else 0
        if rows == PAGE:
            break
    return (time.perf_counter() - start) * 1000, total, rows


def main():
    db = notmuch2.Database(sys.argv[1], config=notmuch2.Database.CONFIG.EMPTY)
    print("READY", flush=True)
    for line in sys.stdin:
        ms, total, rows = answer(db, line.rstrip("\n"))
        print(f"{ms:.3f} {total} {rows}", flush=True)


if __name__ == "__main__":
    main()
