# Reads messages with GMime 3 (through PyGObject), once loose and once
# strict, and prints what a GMime-based mail program shows: decoded subject
# and organization, address names and addresses, text part contents and
# attachment file names, and the parser's warnings. Input: one message per
# line, in hex. Output: tab-separated records, every value in hex of UTF-8.
import ctypes
import re
import sys

import gi

gi.require_version('GMime', '3.0')
from gi.repository import GMime  # noqa: E402

GMime.init()
LIBRARY = ctypes.CDLL('libgmime-3.0.so.0')
# The warning callback is not reachable through introspection.
WARNING_FUNC = ctypes.CFUNCTYPE(None, ctypes.c_int64, ctypes.c_int, ctypes.c_char_p,
                                ctypes.c_void_p)
LIBRARY.g_mime_parser_options_set_warning_callback.argtypes = [
    ctypes.c_void_p, WARNING_FUNC, ctypes.c_void_p]
ADDRESS_HEADERS = [('From', GMime.AddressType.FROM), ('To', GMime.AddressType.TO),
                   ('Cc', GMime.AddressType.CC), ('Reply-To', GMime.AddressType.REPLY_TO)]


def hexed(text):
    return (text or '').encode('utf-8', 'surrogateescape').hex()


def mailboxes(address_list):
    for i in range(address_list.length() if address_list else 0):
        address = address_list.get_address(i)
        if isinstance(address, GMime.InternetAddressGroup):
            yield from mailboxes(address.get_members())
        else:
            yield address


def read(data, mode):
    out = []
    warnings = []
    options = GMime.ParserOptions.new()
    for setter in (options.set_rfc2047_compliance_mode, options.set_address_compliance_mode,
                   options.set_parameter_compliance_mode):
        setter(mode)
    callback = WARNING_FUNC(lambda offset, code, item, _: warnings.append((code, item or b'')))
    LIBRARY.g_mime_parser_options_set_warning_callback(
        ctypes.c_void_p(hash(options) & (2**64 - 1)), callback, None)
    parser = GMime.Parser.new_with_stream(GMime.StreamMem.new_with_buffer(data))
    message = parser.construct_message(options)
    if message is None:
        return ['error\t' + hexed('no message')]
    out.append('subject\t' + hexed(message.get_subject()))
    organization = message.get_header_list().get_header('Organization')
    if organization is not None:
        out.append('organization\t' + hexed(
            GMime.utils_header_decode_text(options, re.sub(r'\r?\n(?=[ \t])', '', organization.get_raw_value()).strip())))
    for header, kind in ADDRESS_HEADERS:
        for mailbox in mailboxes(message.get_addresses(kind)):
            # GMime leaves the folds of a display name in it; unfolded here.
            name = re.sub(r'\r?\n(?=[ \t])', '', mailbox.get_name() or '')
            out.append('address\t%s\t%s\t%s' % (hexed(header), hexed(name),
                                                hexed(mailbox.get_addr())))
    parts = [message.get_mime_part()]
    iterator = GMime.PartIter.new(message)
    while iterator.is_valid():
        parts.append(iterator.get_current())
        iterator.next()
    seen = set()
    for part in parts:
        if not isinstance(part, GMime.Part) or hash(part) in seen:
            continue
        seen.add(hash(part))
        filename = part.get_filename()
        if filename is not None:
            out.append('filename\t' + hexed(filename))
        elif isinstance(part, GMime.TextPart):
            out.append('text\t' + hexed(part.get_text()))
    for code, item in warnings:
        out.append('warning\t%d\t%s' % (code, item.hex()))
    return out


for line in open(sys.argv[1], 'rb').read().split(b'\n'):
    if not line:
        continue
    data = bytes.fromhex(line.decode('ascii'))
    for name, mode in (('loose', GMime.RfcComplianceMode.LOOSE),
                       ('strict', GMime.RfcComplianceMode.STRICT)):
        print('message\t' + name)
        for record in read(data, mode):
            print(record)
