# Reads every message of tests/reader/shapes/ (the folder is the second
# argument, after the input file RunPython passes) with Python's email
# package and with GMime 3, and prints one
# JSON object: for each file, both readings of the fields the reader's
# tests compare (subject, addresses, text parts, attachments).
import base64
import json
import os
import sys
from email import policy, message_from_bytes

import gi
gi.require_version("GMime", "3.0")
from gi.repository import GMime

GMime.init()


def python_addresses(header):
    if header is None:
        return []
    return [{"name": a.display_name, "address": a.addr_spec} for a in header.addresses]


def python_reading(data):
    msg = message_from_bytes(data, policy=policy.default)
    result = {"subject": str(msg["subject"] or ""), "texts": [], "attachments": []}
    for field in ("from", "to", "cc"):
        try:
            result[field] = python_addresses(msg[field])
        except Exception:  # a header its parser gives up on
            result[field] = None
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_maintype() == "text" and not part.is_attachment():
            result["texts"].append(part.get_content().replace("\r\n", "\n"))
        else:
            result["attachments"].append({
                "name": part.get_filename() or "",
                "bytes": base64.b64encode(part.get_payload(decode=True) or b"").decode()})
    return result


def gmime_addresses(addresses):
    result = []
    if addresses is None:
        return result
    for i in range(addresses.length()):
        address = addresses.get_address(i)
        if isinstance(address, GMime.InternetAddressGroup):
            result += gmime_addresses(address.get_members())
        else:
            result.append({"name": address.get_name() or "", "address": address.get_addr()})
    return result


def gmime_reading(data):
    stream = GMime.StreamMem.new_with_buffer(data)
    msg = GMime.Parser.new_with_stream(stream).construct_message(None)
    result = {"subject": msg.get_subject() or "", "texts": [], "attachments": [],
              "from": gmime_addresses(msg.get_from()), "to": gmime_addresses(msg.get_to()),
              "cc": gmime_addresses(msg.get_cc())}
    parts = GMime.PartIter.new(msg)
    while True:
        part = parts.get_current()
        if part is None:
            break
        if isinstance(part, GMime.Part):
            if isinstance(part, GMime.TextPart) and not part.is_attachment():
                result["texts"].append((part.get_text() or "").replace("\r\n", "\n"))
            else:
                content = GMime.StreamMem.new()
                if part.get_content():
                    part.get_content().write_to_stream(content)
                result["attachments"].append({
                    "name": part.get_filename() or "",
                    "bytes": base64.b64encode(bytes(content.get_byte_array())).decode()})
        if not parts.next():
            break
    return result


folder = sys.argv[2]
readings = {}
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    readings[name] = {"python": python_reading(data), "gmime": gmime_reading(data)}
json.dump(readings, sys.stdout, ensure_ascii=True)
