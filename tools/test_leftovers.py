#!/usr/bin/python3
"""The processes a test run left behind: every process whose environment
carries the run's mark (PIMO_TEST_RUN_MARK=MARK, which tools/run-tests.sh
sets and every process started under it inherits), other than this one and
the processes it runs under. Each is named with its parent and age, then
ended (SIGTERM, and SIGKILL for what is still there 10 s later).

  test_leftovers.py MARK

Exit status 0 when none was left, 1 when some were.
"""
import os
import signal
import sys
import time


def marked(mark):
    """The pids whose environment holds PIMO_TEST_RUN_MARK=mark."""
    wanted = f"PIMO_TEST_RUN_MARK={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if wanted in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:  # gone, or not ours to read
            continue
    return found


def ancestors():
    """This process and the ones it runs under."""
    out, pid = set(), os.getpid()
    while pid > 1:
        out.add(pid)
        try:
            with open(f"/proc/{pid}/stat") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return out


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            args = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        with open("/proc/stat") as stat:
            booted = next(int(line.split()[1]) for line in stat if line.startswith("btime "))
        age = time.time() - booted - int(fields[19]) / os.sysconf("SC_CLK_TCK")
        return f"pid {pid} (parent {fields[1]}, {age:.0f} s old): {args[:300]}"
    except (OSError, IndexError, ValueError):
        return f"pid {pid} (gone)"


def main(argv):
    if len(argv) != 2 or not argv[1]:
        sys.exit(__doc__)
    mine = ancestors()
    left = [pid for pid in marked(argv[1]) if pid not in mine]
    if not left:
        print("processes left behind: none")
        return 0
    print(f"processes left behind: {len(left)}")
    for pid in left:
        print("  " + describe(pid))
    for number in (signal.SIGTERM, signal.SIGKILL):
        for pid in left:
            try:
                os.kill(pid, number)
            except OSError:
                pass
        deadline = time.monotonic() + 10
        while left and time.monotonic() < deadline:
            time.sleep(0.1)
            still = set(marked(argv[1]))  # a zombie's environment reads empty
            left = [pid for pid in left if pid in still]
        if not left:
            break
    print("(ended)")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
