"""Switches of the SMTP peer that the built-in refusals cannot express:
leaving STARTTLS or 8BITMIME out of the EHLO reply, rewriting its SIZE
line, answering NOOP with a scripted reply, breaking off or holding the
reply after the message data, and counting the AUTH and MAIL commands that
reached the server.

smtp_peer.py mixes SwitchedSMTP into its aiosmtpd server class; the
supervisor (pimo_peers.py) hands its commands to command() first, and its
"reset" clears the switches.

Commands:
  {"cmd": "smtp_switches", "no_starttls": true, "noop_reply": "554 5.7.1 no"}
      sets the given switches (omitted ones keep their value) and answers
      the current state with "auth_commands" and "mail_commands", the AUTH
      and MAIL commands seen since the last reset. Further switches:
        "no_8bitmime": true          EHLO offers no 8BITMIME
        "size_limit": 1000 | 0 | "bare" | "two" | "1000KB" | null
                                     the EHLO SIZE line: "SIZE 1000",
                                     "SIZE 0", "SIZE", two SIZE lines,
                                     "SIZE 1000KB"; null keeps the server's
        "close_after_data": true     store the message, then close the
                                     connection without a reply
        "hold_after_data_ms": 15000  store the message, then wait that long
                                     before the 250 reply
        "early_reply_after": 65536   a hostile server: "250" once that many
                                     bytes of the data have arrived, before
                                     its end; after the end the message is
                                     refused ("554", nothing stored), or
        "early_then": "close"        the connection is closed instead
                                     ("554" is the default)
      "early_replies" in the state counts the early replies sent.
"""

import asyncio

import threading

_lock = threading.Lock()
_state = {}


def _defaults():
    return {"no_starttls": False, "noop_reply": None, "auth_commands": 0, "mail_commands": 0,
            "no_8bitmime": False, "size_limit": None, "close_after_data": False, "hold_after_data_ms": 0,
            "early_reply_after": None, "early_then": "554", "early_replies": 0}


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

    async def smtp_DATA(self, arg):
        after = _get("early_reply_after")
        if after is None:
            return await super().smtp_DATA(arg)
        saved = self._reader
        self._reader = _EarlyReader(saved, after, self.push)
        try:
            return await super().smtp_DATA(arg)
        finally:
            self._reader = saved

    async def smtp_MAIL(self, arg):
        with _lock:
            _state["mail_commands"] += 1
        return await super().smtp_MAIL(arg)

    async def smtp_AUTH(self, arg):
        with _lock:
            _state["auth_commands"] += 1
        return await super().smtp_AUTH(arg)


class _EarlyReader:
    """The data reader of a hostile server: answers "250" in the middle of
    the data, once `after` bytes of it have been read."""

    def __init__(self, reader, after, push):
        self._reader = reader
        self._after = after
        self._push = push
        self._seen = 0
        self._answered = False

    async def readuntil(self, separator):
        line = await self._reader.readuntil(separator)
        self._seen += len(line)
        if not self._answered and self._seen >= self._after and line != b".\r\n":
            self._answered = True
            with _lock:
                _state["early_replies"] += 1
            await self._push("250 2.0.0 Ok: queued")
        return line

    def __getattr__(self, name):
        return getattr(self._reader, name)


def rewrite_ehlo(responses):
    """The EHLO reply lines with the SIZE and 8BITMIME switches applied."""
    size = _get("size_limit")
    no_8bitmime = _get("no_8bitmime")
    out = []
    for line in responses:
        keyword = line[4:].split(" ")[0].upper()
        if keyword == "8BITMIME" and no_8bitmime:
            continue
        if keyword == "SIZE" and size is not None:
            if size == "bare":
                out.append("250-SIZE")
            elif size == "two":
                out.extend(["250-SIZE 1000", "250-SIZE 2000"])
            else:
                out.append(f"250-SIZE {size}")
            continue
        out.append(line)
    return out


async def after_data(store, server):
    """Stores the message, then applies the switches of the data reply: the
    reply to send, or None when the connection was closed instead."""
    if _get("early_reply_after") is not None:
        if _get("early_then") == "close":
            server.transport.abort()
            return None
        return "554 5.6.0 Message refused after its data"
    store()
    if _get("close_after_data"):
        server.transport.abort()
        return None
    hold = _get("hold_after_data_ms")
    if hold:
        await asyncio.sleep(hold / 1000)
    return "250 OK: message accepted"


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
        if "no_8bitmime" in req:
            _state["no_8bitmime"] = bool(req["no_8bitmime"])
        if "close_after_data" in req:
            _state["close_after_data"] = bool(req["close_after_data"])
        if "hold_after_data_ms" in req:
            hold = req["hold_after_data_ms"]
            if not isinstance(hold, int) or isinstance(hold, bool) or not 0 <= hold <= 600_000:
                raise ValueError("hold_after_data_ms must be 0 to 600000")
            _state["hold_after_data_ms"] = hold
        if "early_reply_after" in req:
            after = req["early_reply_after"]
            if not (after is None or (isinstance(after, int) and not isinstance(after, bool) and after >= 0)):
                raise ValueError("early_reply_after must be a byte count or null")
            _state["early_reply_after"] = after
        if "early_then" in req:
            if req["early_then"] not in ("554", "close"):
                raise ValueError('early_then must be "554" or "close"')
            _state["early_then"] = req["early_then"]
        if "size_limit" in req:
            size = req["size_limit"]
            if not (size is None or size in ("bare", "two", "1000KB")
                    or (isinstance(size, int) and not isinstance(size, bool) and size >= 0)):
                raise ValueError('size_limit must be a number, "bare", "two", "1000KB" or null')
            _state["size_limit"] = size
        return dict(_state)
