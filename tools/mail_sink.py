#!/usr/bin/python3
"""A local SMTP server that keeps every message it receives.

Listens on every local IPv4 address (port 25 unless told otherwise), accepts
any sender and recipient, and saves each message, byte for byte as it came
after the DATA command, as one file in a Maildir. Runs until it is
interrupted or terminated.

Messages of any size are taken: each is written to its file line by line as
it arrives, never held whole in memory.

Usage: mail_sink.py [--port PORT] MAILDIR
"""

import argparse
import asyncio
import itertools
import os
import signal
import socket
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class MaildirSink:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.serial = itertools.count()

    def open(self):
        # Only once the port is ours: a sink that cannot listen leaves no
        # empty Maildir behind.
        for folder in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)

    def new_file(self):
        """A file in tmp/ under a unique Maildir name, opened for writing."""
        name = f"{time.time_ns()}.P{os.getpid()}Q{next(self.serial)}.{socket.gethostname()}"
        path = os.path.join(self.root, "tmp", name)
        return name, open(path, "xb")

    def deliver(self, name, envelope):
        """Moves a complete file from tmp/ into new/ and says so."""
        path = os.path.join(self.root, "new", name)
        os.rename(os.path.join(self.root, "tmp", name), path)
        recipients = ", ".join(envelope.rcpt_tos)
        print(f"Received mail from <{envelope.mail_from}> to {recipients}: {path}", flush=True)

    def discard(self, name):
        try:
            os.unlink(os.path.join(self.root, "tmp", name))
        except FileNotFoundError:
            pass


class StreamingSMTP(SMTP):
    """Writes the message text straight to the Maildir file as it arrives.

    The bytes are kept exactly as the client sent them after the DATA
    command, but for the dot-stuffing undone; the line end before the final
    "." belongs to the message."""

    async def smtp_DATA(self, arg):
        if await self.check_helo_needed() or await self.check_auth_needed("DATA"):
            return
        if not self.envelope.rcpt_tos:
            await self.push("503 Error: need RCPT command")
            return
        if arg:
            await self.push("501 Syntax: DATA")
            return
        sink = self.event_handler
        name, out = sink.new_file()
        delivered = False
        try:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            with out:
                await self._copy_message_text(out)
                out.flush()
                os.fsync(out.fileno())
            sink.deliver(name, self.envelope)
            delivered = True
        finally:
            if not delivered:
                sink.discard(name)
        await self.push("250 OK")
        self._set_post_data_state()

    async def _copy_message_text(self, out):
        at_line_start = True
        while True:
            try:
                piece = await self._reader.readuntil(b"\r\n")
            except asyncio.LimitOverrunError as error:
                # A line longer than the reader's buffer: its first part.
                piece = await self._reader.read(error.consumed)
            except asyncio.IncompleteReadError as error:
                raise ConnectionError("connection closed during DATA") from error
            if at_line_start:
                if piece == b".\r\n":
                    return
                if piece.startswith(b"."):
                    piece = piece[1:]
            out.write(piece)
            at_line_start = piece.endswith(b"\r\n")


class SinkController(Controller):
    def factory(self):
        return StreamingSMTP(self.handler, data_size_limit=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("maildir")
    args = parser.parse_args()

    sink = MaildirSink(args.maildir)
    controller = SinkController(sink, hostname="0.0.0.0", port=args.port)
    try:
        controller.start()
    except OSError as error:
        print(f"Cannot listen on port {args.port}: {error.strerror}", file=sys.stderr, flush=True)
        return 2
    try:
        sink.open()
    except OSError as error:
        controller.stop()
        print(f"Cannot create the Maildir {sink.root}: {error.strerror}", file=sys.stderr,
              flush=True)
        return 2

    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: stop.set())
    print(f"Listening on port {args.port} of every local address; mail goes to {sink.root}",
          flush=True)
    stop.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
