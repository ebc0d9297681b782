#!/usr/bin/python3
"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1.

Usage: smtp_server.py OUT_DIR [--host ADDRESS] [--port N] [--auth USER:PASSWORD]
                      [--mechanisms LIST] [--tls starttls|implicit --cert FILE --key FILE]
                      [--auth-require-tls]

Binds a free port of ADDRESS (default 127.0.0.1) unless --port is given,
prints "PORT <n>" on standard output once it accepts connections, and runs
until standard input closes. Every received message is saved as
OUT_DIR/<n>.eml (the bytes after dot-unstuffing) with OUT_DIR/<n>.json
holding the envelope; every command line the server receives is appended
to OUT_DIR/commands.log (after STARTTLS, the decrypted lines), and every
login to OUT_DIR/logins.log as "MECHANISM user ok|refused". A recipient
refused@ANY is refused with 550.

--auth offers the mechanisms of --mechanisms (default LOGIN,PLAIN; also
CRAM-MD5 and XOAUTH2, whose token is the password). --tls starttls offers
STARTTLS and refuses mail before it; --tls implicit speaks TLS from the
first byte. --auth-require-tls offers AUTH only over TLS.
"""
import argparse
import base64
import hmac
import json
import logging
import os
import socket
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword, auth_mechanism

ALL_MECHANISMS = ("LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2")


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0
        self.lock = threading.Lock()

    def log_command(self, line):
        with self.lock, open(os.path.join(self.out_dir, "commands.log"), "ab") as log:
            log.write(line + b"\n")

    def log_login(self, mechanism, login, ok):
        with self.lock, open(os.path.join(self.out_dir, "logins.log"), "a") as log:
            log.write(f"{mechanism} {login} {'ok' if ok else 'refused'}\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A recipient whose local part is "refused" is refused for good,
        # as a server refuses an unknown mailbox.
        if address.lower().startswith("refused@"):
            return "550 5.1.1 <" + address + ">: Recipient address rejected"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            name = os.path.join(self.out_dir, str(self.count))
            self.count += 1
        with open(name + ".eml.tmp", "wb") as out:
            out.write(envelope.original_content or envelope.content)
        with open(name + ".json", "w") as out:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, out)
        os.rename(name + ".eml.tmp", name + ".eml")
        return "250 OK"

    def check_login(self, mechanism, login, password_matches):
        """password_matches(password) tells whether the client proved it."""
        ok = self.credentials is not None and login == self.credentials[0] and \
            password_matches(self.credentials[1])
        self.log_login(mechanism, login.decode(errors="replace"), ok)
        # handled=False: the server itself answers a failure with 535.
        return AuthResult(success=ok, handled=False)


class RecordingSMTP(SMTP):
    """Logs each command line before the server handles it."""

    async def _handle_client(self):
        original = self._reader.readuntil
        recorder = self.event_handler

        async def readuntil(separator=b"\n"):
            line = await original(separator)
            if self._recording_commands:
                recorder.log_command(line.rstrip(b"\r\n"))
            return line

        self._reader.readuntil = readuntil
        await super()._handle_client()

    @property
    def _recording_commands(self):
        # Message text is read by the DATA handler through the same reader;
        # only lines outside DATA are commands.
        return not getattr(self, "_in_data", False)

    async def smtp_DATA(self, arg):
        self._in_data = True
        try:
            return await super().smtp_DATA(arg)
        finally:
            self._in_data = False

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, _, args):
        challenge = f"<{os.getpid()}.{time.time_ns()}@localhost>".encode()
        answer = await self.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.partition(b" ")
        return self.event_handler.check_login(
            "CRAM-MD5", login, lambda password: hmac.compare_digest(
                digest, hmac.new(password, challenge, "md5").hexdigest().encode()))

    @auth_mechanism("XOAUTH2")
    async def auth_XOAUTH2(self, _, args):
        if len(args) > 1:
            try:
                answer = base64.b64decode(args[1], validate=True)
            except ValueError:
                await self.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            answer = await self.challenge_auth("")
            if answer is MISSING:
                return AuthResult(success=False, handled=True)
        fields = dict(f.split(b"=", 1) for f in answer.split(b"\x01") if b"=" in f)
        login = fields.get(b"user", b"")
        token = fields.get(b"auth", b"").removeprefix(b"Bearer ")
        result = self.event_handler.check_login(
            "XOAUTH2", login, lambda password: hmac.compare_digest(token, password))
        if not result.success:
            # The error goes as a challenge; the client's empty answer
            # gets the refusal.
            await self.challenge_auth(b'{"status":"401"}')
        return result


class TestController(Controller):
    def __init__(self, handler, args, tls_context):
        self.args = args
        self.tls_context = tls_context
        implicit = tls_context if args.tls == "implicit" else None
        super().__init__(handler, hostname=args.host, port=args.port or free_port(args.host),
                         ssl_context=implicit)

    def factory(self):
        kwargs = {"data_size_limit": 2**31}
        if self.args.tls == "starttls":
            kwargs["tls_context"] = self.tls_context
            kwargs["require_starttls"] = True
        if self.args.auth:
            # Login over the plain connection, as a local server may allow,
            # unless the case asks for TLS first. (The server does not count
            # implicit TLS as TLS, so there it needs no asking.)
            kwargs["auth_require_tls"] = self.args.auth_require_tls and self.args.tls != "implicit"
            kwargs["authenticator"] = self.authenticate
            offered = self.args.mechanisms.split(",")
            kwargs["auth_exclude_mechanism"] = [m for m in ALL_MECHANISMS if m not in offered]
        return RecordingSMTP(self.handler, **kwargs)

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        return self.handler.check_login(
            mechanism, auth_data.login,
            lambda password: hmac.compare_digest(auth_data.password, password))


def free_port(host):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth")
    parser.add_argument("--mechanisms", default="LOGIN,PLAIN")
    parser.add_argument("--tls", choices=("starttls", "implicit"))
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth-require-tls", action="store_true")
    args = parser.parse_args()
    # A client that rejects the certificate is a case under test, not news.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    tls_context = None
    if args.tls:
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)
    recorder = Recorder(args.out_dir)
    recorder.credentials = tuple(args.auth.encode().split(b":", 1)) if args.auth else None
    controller = TestController(recorder, args, tls_context)
    controller.start()
    print("PORT", controller.port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
