#!/usr/bin/python3
"""A real SMTP server for the tests: aiosmtpd on 127.0.0.1.

Usage: smtp_server.py OUT_DIR [--port N] [--auth USER:PASSWORD]

Binds a free port unless --port is given, prints "PORT <n>" on standard
output once it accepts connections, and runs until standard input closes.
Every received message is saved as OUT_DIR/<n>.eml (the bytes after
dot-unstuffing) with OUT_DIR/<n>.json holding the envelope; every command
line the server receives is appended to OUT_DIR/commands.log.
"""
import argparse
import json
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0
        self.lock = threading.Lock()

    def log_command(self, line):
        with self.lock, open(os.path.join(self.out_dir, "commands.log"), "ab") as log:
            log.write(line + b"\n")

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


class TestController(Controller):
    def __init__(self, handler, port, credentials):
        self.credentials = credentials
        super().__init__(handler, hostname="127.0.0.1", port=port)

    def factory(self):
        kwargs = {"data_size_limit": 2**31}
        if self.credentials:
            # Login over the plain connection, as a local server may allow.
            kwargs["auth_require_tls"] = False
            kwargs["authenticator"] = self.authenticate
        return RecordingSMTP(self.handler, **kwargs)

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and (
            auth_data.login.decode(),
            auth_data.password.decode(),
        ) == self.credentials
        # handled=False: the server itself answers a failure with 535.
        return AuthResult(success=ok, handled=False)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--auth")
    args = parser.parse_args()
    credentials = tuple(args.auth.split(":", 1)) if args.auth else None
    controller = TestController(Recorder(args.out_dir), args.port or free_port(), credentials)
    controller.start()
    print("PORT", controller.port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
