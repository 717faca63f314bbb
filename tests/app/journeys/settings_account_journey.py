#!/usr/bin/python3
"""The account settings journey: a person with a mail account looks at its
notification settings, changes them, and reads them again in Chinese.

The test peers (Dovecot, SMTP, the keyring on a private session bus, which
the accessibility bus joins), a custom account added with pimo-core-cli, two
VIP senders and two muted conversations stored for it (one without a
subject), then the real `pimo` under Xvfb, read through AT-SPI:
- Ctrl+, opens "Settings"; its "Accounts" tab lists the account, and its
  row opens the account's sheet: "Notify Only for VIP Senders" off, the VIP
  senders in ascending order each with "Remove VIP", the muted
  conversations ("No Subject" for the empty one) each with "Unmute
  Conversation"; the pane shows no "No Mail Accounts";
- turning VIP-only on stores it; "Remove VIP" beside the first sender leaves
  the other (VIP-only kept);
- choosing "简体中文" on the General tab and starting again: the Accounts
  tab ("账户") reads Chinese, with the
  changed settings, and no English text left.
Screenshots of the Settings window, scrolled to its start and its end, are
kept in OUT_DIR.

  settings_account_journey.py PIMO PIMO_CORE_CLI OUT_DIR
"""
import json
import os
import pathlib
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch_journey import Session, run_journey, wait_for  # noqa: E402
from language_journey import LANGUAGES, DEFAULTS_FILE, Person, check, english_desktop, ini_value  # noqa: E402
from notifications_journey import Peers  # noqa: E402
from accounts_settings_journey import open_account  # noqa: E402

ATTENTION_KEY = "mail.attention.accounts.v1"
VIPS = ["zed@pimo.test", "boss@pimo.test"]  # stored out of order
MUTED = {"t-1": "Quarterly numbers", "t-2": ""}
TEXTS = {
    "en": {"vipOnly": "Notify Only for VIP Senders", "remove": "Remove VIP",
           "unmute": "Unmute Conversation", "noSubject": "No Subject", "none": "No Mail Accounts",
           "accounts": "Accounts"},
    "zh_CN": {"vipOnly": "仅通知 VIP 发件人", "remove": "移除 VIP",
              "unmute": "取消静音对话", "noSubject": "无主题", "none": "没有邮件账户",
              "accounts": "账户"},
}


def attention(defaults, account_id):
    """The account's stored attention preferences."""
    value = defaults.get(ATTENTION_KEY, "")
    check(value.startswith("@ByteArray(") and value.endswith(")"), f"{ATTENTION_KEY} is {value!r}")
    return json.loads(value[len("@ByteArray("):-1]).get(account_id, {})


def journey(pimo, cli, out, home, processes):
    home.chmod(0o755)  # Dovecot's own user reads the peers' user files below it
    peers = Peers(processes, home)
    base = dict(peers.environment(), PIMO_KEYCHAIN_NAMESPACE=f"test.pimo.settings.{os.getpid()}")
    session = Session(processes, home, english_desktop(base))
    session.join()
    root = home / "data" / "io.tesmor.pimo"
    account_id, label, _ = peers.add_account(cli, root, session.environment)

    # The account's attention preferences, as an earlier run left them.
    config = home / "config"
    config.mkdir(exist_ok=True)
    stored = {account_id: {"vipSenders": VIPS, "mutedThreads": MUTED, "vipOnly": False}}
    (config / DEFAULTS_FILE).write_text(
        f"[General]\n{ATTENTION_KEY}={ini_value('@ByteArray(' + json.dumps(stored) + ')')}\n")

    person = Person(pimo, processes, session, out, "settings_account")
    person.start()
    settings = person.open_settings("en")
    person.open_pane(settings, "Accounts")
    en = TEXTS["en"]
    sheet = open_account(person, settings, label)
    person.expect(sheet, [("check", en["vipOnly"])], "the account's settings")
    check(person.showing(settings, en["none"]) is None, f'"{en["none"]}" shown beside an account')

    def account_rows():
        """The VIP senders' and muted conversations' labels, in the order shown."""
        labels = person.all(sheet, lambda n: n.getRole() == person.roles["label"]
                            and person.is_showing(n))
        return ([n for n in labels if n.name in VIPS],
                [n for n in labels if n.name in ("Quarterly numbers", en["noSubject"])])

    vips, muted = account_rows()
    check([n.name for n in vips] == ["boss@pimo.test", "zed@pimo.test"],
          f"the VIP rows are {[n.name for n in vips]}")
    check([n.name for n in muted] == ["Quarterly numbers", en["noSubject"]],
          f"the muted rows are {[n.name for n in muted]}")
    for node in vips:
        check(person.showing(node.parent, en["remove"], "button"), f'no "{en["remove"]}" beside {node.name}')
    for node in muted:
        check(person.showing(node.parent, en["unmute"], "button"), f'no "{en["unmute"]}" beside {node.name}')
    check(not person.checked(person.showing(sheet, en["vipOnly"], "check")), f'"{en["vipOnly"]}" is on')
    person.shot(settings, "settings_en")
    person.shot(sheet, "sheet_en")
    print("journey: Settings lists the account, its VIP senders and muted conversations")

    person.toggle(person.showing(sheet, en["vipOnly"], "check"))
    wait_for("VIP only stored", lambda: attention(person.defaults(), account_id).get("vipOnly") is True)
    boss = wait_for("the row of boss@pimo.test", lambda: person.showing(sheet, "boss@pimo.test", "label"))
    person.press(person.showing(boss.parent, en["remove"], "button"))
    wait_for("boss@pimo.test removed", lambda: attention(person.defaults(), account_id).get("vipSenders") ==
             ["zed@pimo.test"])
    check(attention(person.defaults(), account_id)["vipOnly"] is True, "removing a VIP turned VIP only off")
    check(attention(person.defaults(), account_id)["mutedThreads"] == MUTED, "removing a VIP changed the muted")
    wait_for("boss@pimo.test's row gone", lambda: person.showing(sheet, "boss@pimo.test") is None)
    person.shot(sheet, "sheet_changed_en")
    print("journey: VIP only and Remove VIP stored")
    person.press(person.showing(sheet, "Cancel", "button"))
    wait_for("the sheet closed", lambda: person.showing(sheet, "Save", "button") is None, limit=30)

    person.open_pane(settings, "General")
    person.choose(settings, "App Language", "简体中文", LANGUAGES["en"])
    wait_for('"AppleLanguages" = "zh-Hans"', lambda: person.defaults().get("AppleLanguages") == "zh-Hans")
    person.stop()

    # Again, in Chinese.
    person.start()
    settings = person.open_settings("zh_CN")
    person.open_pane(settings, "账户")
    zh = TEXTS["zh_CN"]
    sheet = open_account(person, settings, label, ("取消", "保存"))
    person.expect(sheet, [("check", zh["vipOnly"]), ("button", zh["remove"]), ("button", zh["unmute"]),
                          ("label", zh["noSubject"]), ("label", "zed@pimo.test")], "账户")
    person.expect(settings, [("label", zh["accounts"])], "设置")
    check(person.checked(person.showing(sheet, zh["vipOnly"], "check")), f'"{zh["vipOnly"]}" is off')
    person.absent(settings, list(en.values()), "设置")
    person.absent(sheet, list(en.values()) + ["boss@pimo.test"], "账户")
    check(person.showing(settings, zh["none"]) is None, f'"{zh["none"]}" shown beside an account')
    person.shot(settings, "settings_zh_CN")
    person.shot(sheet, "sheet_zh_CN")
    print("journey: the account's settings read Chinese after the restart")
    person.stop()
    print("settings account journey: 1 passed, 0 failed")
    return 0


def main(argv):
    pimo, cli, out = argv[1], argv[2], pathlib.Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    return run_journey("pimo-settings-journey-", lambda home, processes: journey(pimo, cli, out, home, processes))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
