"""The SMTP peer (aiosmtpd), capturing what it receives."""

import asyncio
import base64
import json
import os
import threading

from peer_common import START_TIMEOUT, STOP_TIMEOUT, PeerError, check_text
import smtp_switches

class SmtpPeer:
    """Two aiosmtpd listeners on one event loop thread: STARTTLS and
    implicit TLS. AUTH is required before MAIL; PLAIN, LOGIN and XOAUTH2 are
    offered, only over TLS."""

    def __init__(self, folder, certs, users, google):
        self.folder = folder
        self.certs = certs
        self.users = users
        self.google = google
        self.lock = threading.Lock()
        self.messages = []
        self.stored = 0
        self.refusals = []
        self.loop = None
        self.thread = None
        self.servers = []
        self.starttls_port = 0
        self.tls_port = 0
        os.makedirs(folder, exist_ok=True)

    # -- scripting (any thread) --

    def refuse(self, spec):
        step = spec.get("step", "").upper()
        if step not in ("EHLO", "AUTH", "MAIL", "RCPT", "DATA"):
            raise PeerError("step must be one of EHLO, AUTH, MAIL, RCPT, DATA")
        code = int(spec.get("code", 550))
        if not 400 <= code <= 599:
            raise PeerError("refusal code must be 4xx or 5xx")
        text = check_text(spec.get("text", "Refused by test"), "text")
        with self.lock:
            self.refusals.append({"step": step, "code": code, "text": text,
                                  "match": check_text(spec.get("match", ""), "match"),
                                  "times": int(spec.get("times", 1))})

    def reset(self):
        with self.lock:
            self.refusals.clear()
            self.messages.clear()

    def captured(self):
        with self.lock:
            return list(self.messages)

    def take_refusal(self, step, subject=""):
        with self.lock:
            for r in self.refusals:
                if r["step"] == step and r["times"] != 0 and r["match"].lower() in subject.lower():
                    if r["times"] > 0:
                        r["times"] -= 1
                    return f'{r["code"]} {r["text"]}'
        return None

    # -- serving --

    def start(self):
        from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword
        peer = self

        class Handler:
            async def handle_EHLO(self, server, session, envelope, hostname, responses):
                refusal = peer.take_refusal("EHLO", hostname)
                if refusal:
                    return [refusal]
                session.host_name = hostname
                return smtp_switches.rewrite_ehlo(responses)

            async def handle_AUTH(self, server, session, envelope, args):
                from aiosmtpd.smtp import MISSING
                refusal = peer.take_refusal("AUTH", args[0] if args else "")
                return refusal if refusal else MISSING

            async def handle_MAIL(self, server, session, envelope, address, options):
                refusal = peer.take_refusal("MAIL", address)
                if refusal:
                    return refusal
                envelope.mail_from = address
                envelope.mail_options.extend(options)
                return "250 OK"

            async def handle_RCPT(self, server, session, envelope, address, options):
                refusal = peer.take_refusal("RCPT", address)
                if refusal:
                    return refusal
                envelope.rcpt_tos.append(address)
                envelope.rcpt_options.extend(options)
                return "250 OK"

            async def handle_DATA(self, server, session, envelope):
                refusal = peer.take_refusal("DATA", envelope.mail_from or "")
                if refusal:
                    return refusal
                reply = await smtp_switches.after_data(lambda: peer._store(server, session, envelope), server)
                return reply if reply is not None else "250 OK: message accepted"

            async def auth_XOAUTH2(self, server, args):
                if len(args) > 1:
                    try:
                        blob = base64.b64decode(args[1], validate=True)
                    except Exception:
                        await server.push("501 5.5.2 Can't decode base64")
                        return AuthResult(success=False, handled=True)
                else:
                    blob = await server.challenge_auth("")
                    if not isinstance(blob, bytes):
                        return AuthResult(success=False, handled=True)
                fields = dict(part.split("=", 1) for part in blob.decode(errors="replace").split("\x01")
                              if "=" in part)
                user = fields.get("user", "")
                auth = fields.get("auth", "")
                token = auth[7:] if auth.startswith("Bearer ") else ""
                if peer.google is not None and user == peer.google.email() and peer.google.token_valid(token):
                    return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
                # Like Gmail: a base64 JSON challenge, then 535 after the
                # client's empty answer.
                error = base64.b64encode(json.dumps({"status": "401", "schemes": "bearer",
                                                     "scope": "https://mail.google.com/"}).encode())
                reply = await server.challenge_auth(error, encode_to_b64=False)
                if isinstance(reply, bytes):  # otherwise aiosmtpd has answered already
                    await server.push("535 5.7.8 Username and Password not accepted")
                return AuthResult(success=False, handled=True)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and peer.users.check(auth_data.login.decode(errors="replace"),
                                       auth_data.password.decode(errors="replace")))
            return AuthResult(success=ok, auth_data=auth_data if ok else None,
                              handled=False)

        class PeerSMTP(smtp_switches.SwitchedSMTP, SMTP):
            AuthLoginUsernameChallenge = "Username:"
            AuthLoginPasswordChallenge = "Password:"

            def __init__(self, *a, implicit_tls=False, **kw):
                super().__init__(*a, **kw)
                self.implicit_tls = implicit_tls

            def connection_made(self, transport):
                super().connection_made(transport)
                if self.implicit_tls and self._tls_protocol is None:
                    # Implicit TLS counts as TLS for AUTH (aiosmtpd only
                    # tracks STARTTLS by itself).
                    self._tls_protocol = True
                    self.session.ssl = transport.get_extra_info("ssl_object")

        handler = Handler()
        server_ctx = self.certs.server_context()
        ready = threading.Event()
        failure = []

        def run():
            try:
                self.loop = asyncio.new_event_loop()
                asyncio.set_event_loop(self.loop)
                common = dict(hostname="smtp.pimo.test", authenticator=authenticator, auth_required=True,
                              auth_require_tls=True, enable_SMTPUTF8=True, data_size_limit=50 * 1024 * 1024,
                              timeout=60, loop=self.loop)

                def starttls_factory():
                    return PeerSMTP(handler, tls_context=server_ctx, require_starttls=True, **common)

                def tls_factory():
                    return PeerSMTP(handler, implicit_tls=True, **common)
                s1 = self.loop.run_until_complete(
                    self.loop.create_server(starttls_factory, "127.0.0.1", 0))
                s2 = self.loop.run_until_complete(
                    self.loop.create_server(tls_factory, "127.0.0.1", 0, ssl=server_ctx))
                self.servers = [s1, s2]
                self.starttls_port = s1.sockets[0].getsockname()[1]
                self.tls_port = s2.sockets[0].getsockname()[1]
            except Exception as e:
                failure.append(e)
                ready.set()
                return
            ready.set()
            self.loop.run_forever()
            for s in self.servers:
                s.close()
            self.loop.run_until_complete(asyncio.sleep(0))
            self.loop.close()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(START_TIMEOUT):
            raise PeerError("smtp: not ready")
        if failure:
            raise PeerError(f"smtp: {failure[0]}")

    def _store(self, server, session, envelope):
        with self.lock:
            self.stored += 1
            index = self.stored
            path = os.path.join(self.folder, f"{index:05d}.eml")
            data = envelope.original_content or b""
            with open(path, "wb") as f:
                f.write(data)
            auth = session.auth_data
            self.messages.append({
                "index": index, "path": path, "mail_from": envelope.mail_from,
                "rcpt_tos": list(envelope.rcpt_tos), "mail_options": list(envelope.mail_options),
                "rcpt_options": list(envelope.rcpt_options),
                "login": auth.login.decode(errors="replace") if auth is not None else None,
                "ehlo": session.host_name, "size": len(data),
                "data_b64": base64.b64encode(data).decode()})

    def stop(self):
        if self.loop is not None and self.thread is not None:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(STOP_TIMEOUT)
