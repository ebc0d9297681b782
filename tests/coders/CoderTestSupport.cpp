/*
 * Lets encoder tests have their output judged by Python. StandardInputs supplies raw data, the
 * test fills in Encoded, and CheckWithPython packs the cases into one byte string for a script
 * made of the test's check and a shared driver.
 */
#include "tests/coders/CoderTestSupport.h"

#include <algorithm>

#include "tests/support/TestSupport.h"

int64_t TOneByteStream::Read(void* buffer, int64_t count) {
  return inner_.Read(buffer, std::min<int64_t>(count, 1));
}

const std::string kBig5Text =
    "\xC2\x45\xB6\xAD\xB6\xC7\xAE\xD1\xA1\x41\xA4\x64\xA8\xBD\xB1\x48\xB1\xA1\xA1\x43\xB3\x6F\xAC"
    "\x4F\xA4\x40\xAB\xCA\xB4\xFA\xB8\xD5\xB6\x6C\xA5\xF3\xA1\x41\xA7\x74\xA6\xB3\xA4\xA4\xA4\xE5"
    "\xA6\x72\xA4\xB8\xBB\x50\xB3\x5C\xA6\x68\xBC\xD0\xC2\x49\xB2\xC5\xB8\xB9\xA1\x47\xA1\x75\xA7"
    "\x41\xA6\x6E\xA1\x76\xA1\x49";

namespace {

// Writes the length as eight bytes, lowest first, then the bytes themselves, so a field may hold
// zeros or line ends. A length of 258 starts 02 01. The driver's field() must read the same
// layout.
void AppendField(std::string& out, const std::string& field) {
  uint64_t size = field.size();
  for (int i = 0; i < 8; ++i, size >>= 8) out += static_cast<char>(size & 0xFF);
  out += field;
}

// An exception in check counts as a complaint, so later cases still run. Labels are read as
// latin-1 because that accepts any byte, Big5 included.
const char* const kDriver = R"(
import sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def field():
    global pos
    n = int.from_bytes(data[pos:pos + 8], 'little')
    pos += 8
    value = data[pos:pos + n]
    pos += n
    return value
count = 0
while pos < len(data):
    label, raw, encoded = field().decode('latin-1'), field(), field()
    try:
        problem = check(raw, encoded)
    except Exception as error:
        problem = 'decoder raised %r' % error
    if problem:
        print('%s: %s' % (label, problem))
    count += 1
print('checked %d' % count)
)";

}  // namespace

::testing::AssertionResult CheckWithPython(const std::string& pythonCheck,
                                           const std::vector<TCoderCase>& cases) {
  std::string input;
  for (const TCoderCase& c : cases) {
    AppendField(input, c.Label);
    AppendField(input, c.Raw);
    AppendField(input, c.Encoded);
  }
  const TPythonResult result = RunPython(pythonCheck + kDriver, input);
  // The output must match exactly: a complaint line, or a count that falls short, fails the check.
  const std::string expected = "checked " + std::to_string(cases.size()) + "\n";
  if (result.ExitCode == 0 && result.Output == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << result.ExitCode << "\n"
                                       << result.Output << result.Errors;
}

// Encoded is left empty for the caller to fill before checking.
std::vector<TCoderCase> StandardInputs() {
  std::vector<TCoderCase> inputs;
  for (size_t size : {0, 1, 2, 3, 45, 46, 56, 57, 58}) {
    inputs.push_back({"size " + std::to_string(size), RandomBytes(size, 100 + size), ""});
  }
  std::string allBytes(256, '\0');
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) allBytes[b] = static_cast<char>(b);
  inputs.push_back({"all byte values", allBytes, ""});
  inputs.push_back({"1 MiB random", RandomBytes(1 << 20, 7), ""});
  inputs.push_back({"Big5 text", kBig5Text, ""});
  return inputs;
}
