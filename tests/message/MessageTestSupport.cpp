/*
 * Converts test text between charsets and checks raw mail header blocks by handing them to a
 * Python script. CheckHeaderBlocks writes every case into one JSON document, runs the script once
 * over it, and reads back a JSON list with one text per case in the same order. Block bytes and
 * expected values travel as hex, so data in any charset passes through JSON unchanged. FromUtf8
 * stands apart and gives tests bytes in the charset they need.
 */
#include "tests/message/MessageTestSupport.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

std::string FromUtf8(std::string_view utf8, const char* charset) {
  iconv_t converter = ::iconv_open(charset, "UTF-8");
  // iconv_open signals failure with the value -1 cast to iconv_t, not with null.
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no converter to " << charset;
    return {};
  }
  std::string input(utf8);
  // Four output bytes per input byte plus 16 spare leaves room for growth and for escape
  // sequences. An empty text still gets a 16-byte buffer.
  std::string output(input.size() * 4 + 16, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  const size_t result = ::iconv(converter, &in, &inLeft, &out, &outLeft);
  // The call with null input writes what returns a stateful charset to its initial state.
  // ISO-2022-JP text, for example, would otherwise end without the escape back to ASCII. It is
  // skipped after a failed conversion.
  if (result != static_cast<size_t>(-1)) ::iconv(converter, nullptr, nullptr, &out, &outLeft);
  ::iconv_close(converter);
  if (result == static_cast<size_t>(-1)) ADD_FAILURE() << "cannot convert to " << charset;
  // iconv lowered outLeft by what it wrote, so the difference is the length used. After a failure
  // the part converted so far is returned, with the test already marked as failed.
  output.resize(output.size() - outLeft);
  return output;
}

namespace {

// Reads the cases from the file named by its first argument and prints one joined problem text per
// case. The byte-level checks run on the raw block, apart from the email parser. Continuation
// lines are joined to their field with the leading blank kept, and only then are encoded words
// searched for. Each field expectation arrives as kind, header, index, hex value and codec;
// "absent" and "count" are settled before a missing header counts as a problem. Parser defects are
// reported only when the value itself matched.
const char* const kCheckScript = R"PY(
import base64, binascii, email, email.policy, json, re, sys

ENCODED_WORD = re.compile(rb'=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=')

def block_problems(block):
    problems = []
    if re.search(rb'\r(?!\n)|(?<!\r)\n', block):
        problems.append('bare CR or LF')
    head, sep, rest = block.partition(b'\r\n\r\n')
    if not sep or rest:
        problems.append('header block does not end at its first empty line')
    fields = []
    for line in head.split(b'\r\n'):
        if line[:1] in (b' ', b'\t'):
            if not fields:
                problems.append('continuation line first')
            else:
                fields[-1] += line
        elif re.match(rb'[!-9;-~]+:', line):
            fields.append(line)
        else:
            problems.append('not a header line: %r' % line)
    for field in fields:
        problems += word_problems(field)
    return problems

def word_problems(field):
    problems = []
    for match in ENCODED_WORD.finditer(field):
        word = match.group(0)
        if len(word) > 75:
            problems.append('word of %d characters: %r' % (len(word), word))
        charset = match.group(1).decode('ascii')
        payload = match.group(3)
        try:
            if match.group(2) in b'Bb':
                data = base64.b64decode(payload, validate=True)
            else:
                if not re.fullmatch(rb"(?:[!-<>@-~]|=[0-9A-F]{2})*", payload):
                    raise ValueError('bad Q text')
                data = binascii.a2b_qp(payload, header=True)
            data.decode(charset, 'strict')
            if charset.lower() == 'iso-2022-jp':
                escapes = re.findall(rb'\x1b(?:\$[@B]|\([BJ])', data)
                if escapes and escapes[-1] not in (b'\x1b(B', b'\x1b(J'):
                    raise ValueError('ends outside ASCII')
        except Exception as error:
            problems.append('word %r: %s' % (word, error))
    return problems

def field_problem(msg, kind, header, index, expected):
    if kind == 'absent':
        found = msg.get_all(header)
        return None if not found else '%s present: %r' % (header, found)
    if kind == 'count':
        found = len(msg.get_all(header) or [])
        return None if found == int(expected) else '%d %s headers' % (found, header)
    value = msg[header]
    if value is None:
        return '%s missing' % header
    if kind == 'text':
        # A value whose first line holds only the header name keeps the
        # folding blank in front with this parser; readers drop it, as they
        # drop the blank after the colon.
        actual = str(value).lstrip(' \t')
        expected = expected.lstrip(' \t')
    else:
        addresses = value.addresses
        if index >= len(addresses):
            return '%s has %d addresses' % (header, len(addresses))
        address = addresses[index]
        actual = address.display_name if kind.startswith('name') else address.addr_spec
        if kind == 'name-unspaced':
            actual, expected = ''.join(actual.split()), ''.join(expected.split())
    if actual != expected:
        return '%s %s[%d]: got %r, expected %r' % (header, kind, index, actual, expected)
    if value.defects:
        return '%s defects: %r' % (header, value.defects)
    return None

results = []
for case in json.load(open(sys.argv[1])):
    block = bytes.fromhex(case['block'])
    problems = block_problems(block)
    msg = email.message_from_bytes(block, policy=email.policy.default)
    for kind, header, index, expected, codec in case['fields']:
        problem = field_problem(msg, kind, header, index, bytes.fromhex(expected).decode(codec))
        if problem:
            problems.append(problem)
    results.append('; '.join(problems))
print(json.dumps(results))
)PY";

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative, which would break the shift
  // used as an index. Byte 0xE9 gives "e9".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

// Escapes only quotes and backslashes, so the text must hold no control characters. Kind, header
// and codec names go through here; free text goes through Hex instead.
std::string JsonString(std::string_view ascii) {
  std::string quoted = "\"";
  for (char c : ascii) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The script prints a JSON list of strings; they hold no escapes other than
// \" \\ and \uXXXX, which are kept as written.
std::vector<std::string> ParseStringList(const std::string& json) {
  std::vector<std::string> items;
  size_t i = json.find('[');
  if (i == std::string::npos) return items;
  while (true) {
    // Between items this stops at the next opening quote or at the closing bracket, so "[]" gives
    // an empty list. Brackets inside an item are not seen here, because the inner loop consumes
    // the item up to its closing quote.
    i = json.find_first_of("\"]", i + 1);
    if (i == std::string::npos || json[i] == ']') break;
    std::string item;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
      // Skipping the backslash lets the escaped character be added below without ending the item:
      // \" becomes a plain quote. Other escapes keep their backslash.
      if (json[i] == '\\' && i + 1 < json.size() && (json[i + 1] == '"' || json[i + 1] == '\\')) {
        ++i;
      }
      item += json[i];
    }
    items.push_back(item);
  }
  return items;
}

}  // namespace

std::vector<std::string> CheckHeaderBlocks(const std::vector<THeaderBlockCase>& cases) {
  std::string input = "[";
  for (const THeaderBlockCase& c : cases) {
    // Only the opening bracket is there before the first case, so a length above 1 means a comma
    // is due.
    if (input.size() > 1) input += ",";
    input += "{\"block\":\"" + Hex(c.Block) + "\",\"fields\":[";
    bool first = true;
    for (const TFieldExpectation& field : c.Fields) {
      if (!first) input += ",";
      first = false;
      input += "[" + JsonString(field.Kind) + "," + JsonString(field.Header) + "," +
               std::to_string(field.Index) + ",\"" + Hex(field.Expected) + "\"," +
               JsonString(field.Codec) + "]";
    }
    input += "]}";
  }
  input += "]";
  const TPythonResult result = RunPython(kCheckScript, input);
  std::vector<std::string> problems = ParseStringList(result.Output);
  // The count is compared too, because the loop below indexes problems by case. On failure every
  // case gets a text, so no caller can take an unchecked block for a good one.
  if (result.ExitCode != 0 || problems.size() != cases.size()) {
    ADD_FAILURE() << "parser check failed: " << result.Errors << result.Output;
    problems.assign(cases.size(), "parser check did not run");
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    // Only failures get the case name in front; an empty text must stay empty, as it means that
    // all checks held.
    if (!problems[i].empty()) problems[i] = cases[i].Name + ": " + problems[i];
  }
  return problems;
}
