#!/usr/bin/env python3
"""Checks the build's memory budget.
- The job count tools/build.sh chooses, prints and passes to the build: at
  most one job per 2 GB of available memory and at most the number of cores,
  PIMO_JOBS overriding; and the machine's build slots it hands to
  tools/build-slot.sh (one per 2 GB of the memory beyond 4 GB). cmake and nproc are stand-ins on PATH, the memory a
  file in the format of /proc/meminfo.
- The slots are shared fairly: a step of a build started while another build
  runs one step after another in the only slot gets the slot after at most a
  step or two, not when the other build ends.
  check_build_budget.py TOP"""
import os
import subprocess
import sys
import tempfile
import time

GB = 1024 * 1024  # kB

# (cores, MemTotal GB, MemAvailable GB, PIMO_JOBS, jobs, slots)
CASES = [
    (15, 24, 5, None, 2, 10),    # memory allows fewer jobs than cores
    (15, 24, 23, None, 11, 10),  # 4 GB of the machine's memory stay out of the slots
    (2, 24, 20, None, 2, 2),     # cores allow fewer jobs than memory
    (8, 4, 1, None, 1, 1),       # under 2 GB available: still one job and one slot
    (15, 24, 5, "3", 3, 10),     # the override
]


def main():
    top = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        calls = os.path.join(scratch, "cmake-calls")
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write('#!/bin/sh\necho "$* slots=$PIMO_BUILD_SLOTS" >> "%s"\n' % calls)
        for cores, total, avail, override, jobs, slots in CASES:
            with open(os.path.join(bin_dir, "nproc"), "w") as f:
                f.write("#!/bin/sh\necho %d\n" % cores)
            for name in ("cmake", "nproc"):
                os.chmod(os.path.join(bin_dir, name), 0o755)
            meminfo = os.path.join(scratch, "meminfo")
            with open(meminfo, "w") as f:
                f.write("MemTotal:       %d kB\nMemFree:        1024 kB\nMemAvailable:   %d kB\n"
                        % (total * GB, avail * GB))
            if os.path.exists(calls):
                os.remove(calls)
            env = {k: v for k, v in os.environ.items() if k not in ("PIMO_JOBS", "PIMO_BUILD_SLOTS")}
            env.update(PATH=bin_dir + os.pathsep + env["PATH"], PIMO_MEMINFO=meminfo,
                       PIMO_BUILD_DIR=os.path.join(scratch, "build"))
            if override:
                env["PIMO_JOBS"] = override
            run = subprocess.run(["bash", os.path.join(top, "tools", "build.sh")], env=env,
                                 capture_output=True, text=True)
            case = "%d cores, %d GB of %d GB available, PIMO_JOBS=%s" % (cores, avail, total, override)
            printed = "build: %d jobs (%d cores, %d MB available; %d build slots" % (
                jobs, cores, avail * 1024, slots)
            build_call = ""
            if os.path.exists(calls):
                build_call = [line for line in open(calls) if line.startswith("--build")]
                build_call = build_call[0].strip() if build_call else ""
            wanted_call = "-j %d slots=%d" % (jobs, slots)
            if run.returncode != 0 or printed not in run.stdout or wanted_call not in build_call:
                failures += 1
                print("FAIL %s: printed %r, built with %r (want %r and %r)%s"
                      % (case, run.stdout.strip(), build_call, printed, wanted_call,
                         "\n" + run.stderr if run.returncode else ""))
            else:
                print("ok   %s: %s" % (case, run.stdout.strip()))
        failures += check_fair_slots(top, scratch)
    return 1 if failures else 0


def check_fair_slots(top, scratch):
    slot = os.path.join(top, "tools", "build-slot.sh")
    env = dict(os.environ, PIMO_BUILD_SLOT_DIR=os.path.join(scratch, "slots"), PIMO_BUILD_SLOTS="1")
    steps, step_seconds = 15, 0.2
    # The first build: one step after another, each taking the slot again
    # as soon as the one before let it go.
    first = subprocess.Popen(
        ["bash", "-c", 'for i in $(seq %d); do "$0" sleep %s; done' % (steps, step_seconds), slot], env=env)
    time.sleep(3 * step_seconds)
    start = time.monotonic()
    subprocess.run([slot, "true"], env=env, check=True)
    waited = time.monotonic() - start
    still_running = first.poll() is None
    first.wait()
    if not still_running or waited > 6 * step_seconds:
        print("FAIL a step started beside a running build waited %.1f s for the slot (a step takes %.1f s)%s"
              % (waited, step_seconds, "; it got it only when that build ended" if not still_running else ""))
        return 1
    print("ok   a step started beside a running build waited %.1f s for the slot (a step takes %.1f s)"
          % (waited, step_seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
