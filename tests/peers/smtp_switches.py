"""Switches of the SMTP peer that the built-in refusals cannot express:
leaving STARTTLS out of the EHLO reply, answering NOOP with a scripted
reply, and counting the AUTH commands that reached the server.

smtp_peer.py mixes SwitchedSMTP into its aiosmtpd server class; the
supervisor (pimo_peers.py) hands its commands to command() first, and its
"reset" clears the switches.

Commands:
  {"cmd": "smtp_switches", "no_starttls": true, "noop_reply": "554 5.7.1 no"}
      sets the given switches (omitted ones keep their value) and answers
      the current state with "auth_commands", the AUTH commands seen since
      the last reset.
"""

import threading

_lock = threading.Lock()
_state = {}


def _defaults():
    return {"no_starttls": False, "noop_reply": None, "auth_commands": 0}


_state.update(_defaults())


def _get(key):
    with _lock:
        return _state[key]


class SwitchedSMTP:
    """Mixed in before aiosmtpd's SMTP class."""

    async def smtp_EHLO(self, hostname):
        if not _get("no_starttls"):
            return await super().smtp_EHLO(hostname)
        saved = self.tls_context
        self.tls_context = None  # STARTTLS is advertised only with a context
        try:
            return await super().smtp_EHLO(hostname)
        finally:
            self.tls_context = saved

    async def smtp_NOOP(self, arg):
        reply = _get("noop_reply")
        if reply:
            await self.push(reply)
            return
        return await super().smtp_NOOP(arg)

    async def smtp_AUTH(self, arg):
        with _lock:
            _state["auth_commands"] += 1
        return await super().smtp_AUTH(arg)


def command(req):
    """The answer to a supervisor command of this module, or None."""
    cmd = req.get("cmd")
    if cmd == "reset":
        with _lock:
            _state.update(_defaults())
        return None
    if cmd != "smtp_switches":
        return None
    with _lock:
        if "no_starttls" in req:
            _state["no_starttls"] = bool(req["no_starttls"])
        if "noop_reply" in req:
            reply = req["noop_reply"]
            if reply is not None and (not isinstance(reply, str) or "\r" in reply or "\n" in reply):
                raise ValueError("noop_reply must be one reply line")
            _state["noop_reply"] = reply
        return dict(_state)
