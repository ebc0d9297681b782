#pragma once

// Shared by the fuzz targets: reading the fuzz input as a sequence of
// choices and byte strings, choosing the process code page, and failing
// loudly. A failed check aborts, which libFuzzer reports as a crash (and
// saves the input) and which makes the corpus replay test fail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

// The entry point every target defines; the replay main calls it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The input as something to take choices and strings from, front to back.
// Running out is never an error: choices then read as 0 and strings as
// empty, so every input, however short, is a valid test.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool Empty() const { return rest_.empty(); }
  size_t Remaining() const { return rest_.size(); }

  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // A number from 0 to limit - 1.
  size_t Choice(size_t limit) { return limit == 0 ? 0 : Byte() % limit; }

  // Two bytes, little end first.
  size_t Number16() {
    const size_t low = Byte();
    return low | (size_t{Byte()} << 8);
  }

  // A string of length given by the next byte (at most what is left).
  std::string_view ShortString() { return Take(Byte()); }

  std::string_view Take(size_t count) {
    const std::string_view taken = rest_.substr(0, std::min(count, rest_.size()));
    rest_.remove_prefix(taken.size());
    return taken;
  }

  std::string_view Rest() { return Take(rest_.size()); }

 private:
  std::string_view rest_;
};

// The code pages the library meets in practice: single-byte, UTF-8 (a
// Linux desktop) and Big5 (the window's own), whose second bytes overlap
// ASCII and so test every double-byte-aware scan.
inline TCodePage FuzzCodePage(uint8_t choice) {
  static constexpr TCodePage kCodePages[] = {TCodePage::cpWestern, TCodePage::cpUtf8,
                                             TCodePage::cpBig5};
  return kCodePages[choice % 3];
}

inline void SelectCodePage(TFuzzInput& input) {
  SetProcessCodePage(FuzzCodePage(input.Byte()));
}

// text with every byte outside printable ASCII written as \xHH, for
// failure reports.
inline std::string Escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127 && byte != '\\') {
      escaped += c;
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 15];
    }
  }
  return escaped;
}

[[noreturn]] inline void FuzzFailure(const char* file, int line, const char* condition,
                                     const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

// Checks a property of the unit under test; detail is only built when the
// check fails.
#define FUZZ_CHECK(condition, detail)                                        \
  do {                                                                       \
    if (!(condition)) FuzzFailure(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
