#!/usr/bin/python3
"""The composer journey: mailto links from other programs open a composer
window, whether Pimo was running or is started by the link.

The test peers (Dovecot, SMTP, the keyring on a private session bus), a
custom account added with pimo-core-cli, then the real `pimo` under Xvfb,
read through AT-SPI:
- while Pimo runs, a second start with
  "mailto:ann@pimo.test?subject=From%20a%20link" ends with 0 and a frame
  "New Message" opens, never showing "Message Unavailable";
- after a quit, a first start `pimo "mailto:bob@pimo.test"` opens one too
  once the mailbox is ready.
Screenshots of both composer windows are kept in OUT_DIR.

  composer_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import LIMIT_SECONDS, Session, run_journey, wait_for  # noqa: E402
from language_journey import Person, check, english_desktop  # noqa: E402
from notifications_journey import Peers  # noqa: E402

UNAVAILABLE = "Message Unavailable"


class LinkPerson(Person):
    """A Person whose start may carry the program's arguments."""

    def start(self, args=()):
        self.starts += 1
        self.log = self.out / f"{self.prefix}_pimo_{self.starts}.log"
        with open(self.log, "w") as log:
            self.program = self.processes.start([self.pimo, *args], env=self.environment, stdout=log,
                                                stderr=subprocess.STDOUT)
        self.app = wait_for('an application "pimo"', self.application)
        self.frame = wait_for('a frame "Pimo"', lambda: self.window("Pimo"))
        return self.frame


def composer_window(person, what):
    window = wait_for(f'a frame "New Message" ({what})', lambda: person.window("New Message"), limit=90)
    check(person.showing(window, UNAVAILABLE) is None, f'the composer window of {what} shows "{UNAVAILABLE}"')
    return window


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.composer.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    peers.add_account(cli, root, session.environment)

    person = LinkPerson(pimo, processes, session, out, "composer")
    person.start()
    second = subprocess.run([pimo, "mailto:ann@pimo.test?subject=From%20a%20link"], env=session.app_environment,
                            capture_output=True, timeout=LIMIT_SECONDS)
    check(second.returncode == 0, f"the second pimo ended with {second.returncode}: "
          f"{second.stdout.decode(errors='replace')}{second.stderr.decode(errors='replace')}")
    window = composer_window(person, "a second start")
    person.shot(window, "second_start")
    print("journey: a second start with a mailto link ended with 0 and opened a composer window")
    person.stop()

    person.start(["mailto:bob@pimo.test"])
    window = composer_window(person, "a first start")
    person.shot(window, "first_start")
    print("journey: a first start with a mailto link opened a composer window")
    person.stop()
    print("composer journey: 2 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-composer-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
