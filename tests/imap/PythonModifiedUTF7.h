#pragma once

// Python functions that encode (enc) and decode (dec) modified UTF-7
// folder names with Python's own Base64 and UTF-16 codecs: a coder this
// project did not write, for the tests to check its own against. The text
// goes in front of a test's Python code.
inline constexpr const char* kPythonModifiedUTF7 =
    "import base64, re\n"
    "def dec(s):\n"
    "    return re.sub(r'&([^-]*)-', lambda m: '&' if not m.group(1) else "
    "base64.b64decode(m.group(1).replace(',', '/') + '=' * (-len(m.group(1)) % 4))"
    ".decode('utf-16-be'), s)\n"
    "def enc(s):\n"
    "    out = ''\n"
    "    for part in re.split(r'([\\x20-\\x7e]+)', s):\n"
    "        if not part: continue\n"
    "        if all(0x20 <= ord(c) <= 0x7e for c in part): out += part.replace('&', '&-')\n"
    "        else: out += '&' + base64.b64encode(part.encode('utf-16-be')).decode()"
    ".rstrip('=').replace('/', ',') + '-'\n"
    "    return out\n";
