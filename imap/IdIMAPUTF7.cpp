/*
 * Converts folder names between UTF-8 and the modified UTF-7 of IMAP. Encoding reads one code
 * point at a time, copies printable ASCII straight out and gathers the rest as UTF-16 units, which
 * EncodeRun writes once a printable character or the end of the text closes the run. Decoding
 * copies printable bytes and hands what lies between '&' and '-' to DecodeRun. Both directions are
 * strict: malformed input raises EIdIMAPUTF7Error and no partial name is returned.
 */
#include "imap/IdIMAPUTF7.h"

#include <cstdint>
#include <vector>

namespace {

// Ends in ',' where ordinary Base64 has '/', a common folder separator. The order must agree with
// AlphabetIndex.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// '&' counts as direct too, so the encoder and the decoder each handle it separately.
bool IsDirect(uint32_t c) {
  return c >= 0x20 && c <= 0x7e;
}

int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// The next code point of UTF-8 text; raises for a malformed sequence.
uint32_t NextCodePoint(std::string_view text, size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  int length = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    value = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    value = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    value = lead & 0x07;
  } else {
    throw EIdIMAPUTF7Error("The folder name is not UTF-8.");
  }
  if (position + length > text.size()) throw EIdIMAPUTF7Error("The folder name is not UTF-8.");
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[position + i]);
    if ((next & 0xc0) != 0x80) throw EIdIMAPUTF7Error("The folder name is not UTF-8.");
    value = (value << 6) | (next & 0x3f);
  }
  // Indexed by sequence length. A smaller value is an overlong form: C0 AF gives 0x2f, but two
  // bytes must hold at least 0x80.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    throw EIdIMAPUTF7Error("The folder name is not UTF-8.");
  }
  position += length;
  return value;
}

void AppendUTF8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Turns 16-bit units into 6-bit characters, high bits first. 53F0 5317 gives "U,BTFw": five
// characters use 30 of the 32 bits, and the last two are padded.
void EncodeRun(const std::vector<uint16_t>& units, std::string& out) {
  out += '&';
  uint32_t bits = 0;
  int count = 0;
  for (const uint16_t unit : units) {
    bits = (bits << 16) | unit;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3f];
    }
  }
  // Zero bits fill the last character on the right; no '=' is written.
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3f];
  out += '-';
}

// The UTF-8 of one "&...-" run's Base64 (without '&' and '-').
void DecodeRun(std::string_view run, std::string& out) {
  uint32_t bits = 0;
  int count = 0;
  std::vector<uint16_t> units;
  for (const char c : run) {
    const int index = AlphabetIndex(c);
    if (index < 0) throw EIdIMAPUTF7Error("The folder name's encoded part is not Base64.");
    bits = (bits << 6) | static_cast<uint32_t>(index);
    count += 6;
    if (count >= 16) {
      count -= 16;
      units.push_back(static_cast<uint16_t>(bits >> count));
      // Drops the bits already stored, so that at the end only the padding is left to test.
      bits &= (1u << count) - 1;
    }
  }
  // One unit leaves 2 spare bits, two leave 4 and three leave none. Six or more mean a surplus
  // character, and padding must be zero.
  if (count >= 6 || bits != 0 || units.empty()) {
    throw EIdIMAPUTF7Error("The folder name's encoded part does not end on a character.");
  }
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 == units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff) {
        throw EIdIMAPUTF7Error("The folder name holds an unpaired surrogate.");
      }
      // Joins the pair and steps over its low half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      throw EIdIMAPUTF7Error("The folder name holds an unpaired surrogate.");
    } else if (IsDirect(c)) {
      throw EIdIMAPUTF7Error("The folder name encodes a printable ASCII character.");
    }
    AppendUTF8(out, c);
  }
}

}  // namespace

std::string IMAPUTF7Encode(std::string_view utf8) {
  std::string out;
  std::vector<uint16_t> run;
  size_t position = 0;
  while (position < utf8.size()) {
    const uint32_t c = NextCodePoint(utf8, position);
    if (IsDirect(c)) {
      // The pending run has to go out before this character, or the name's order would change.
      if (!run.empty()) {
        EncodeRun(run, out);
        run.clear();
      }
      out += static_cast<char>(c);
      if (c == '&') out += '-';
    } else if (c >= 0x10000) {
      // Beyond 16 bits a code point takes two units, high surrogate first, as DecodeRun expects.
      run.push_back(static_cast<uint16_t>(0xd800 + ((c - 0x10000) >> 10)));
      run.push_back(static_cast<uint16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
    } else {
      run.push_back(static_cast<uint16_t>(c));
    }
  }
  if (!run.empty()) EncodeRun(run, out);
  return out;
}

std::string IMAPUTF7Decode(std::string_view imap) {
  std::string out;
  size_t position = 0;
  while (position < imap.size()) {
    const auto c = static_cast<unsigned char>(imap[position]);
    if (!IsDirect(c)) throw EIdIMAPUTF7Error("The folder name holds a byte outside ASCII.");
    if (c != '&') {
      out += static_cast<char>(c);
      ++position;
      continue;
    }
    // '-' is not in the alphabet, so the first one found closes the run.
    const size_t end = imap.find('-', position + 1);
    if (end == std::string_view::npos) {
      throw EIdIMAPUTF7Error("The folder name's encoded part is not closed by '-'.");
    }
    // Nothing between the marks stands for '&' itself: "A&-B" becomes "A&B".
    if (end == position + 1) {
      out += '&';
    } else {
      DecodeRun(imap.substr(position + 1, end - position - 1), out);
    }
    position = end + 1;
  }
  return out;
}
