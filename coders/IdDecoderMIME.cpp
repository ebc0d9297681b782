#include "coders/IdDecoderMIME.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// The class of every byte besides the 64 values of the alphabet.
constexpr unsigned char kSkip = 64;     // line ends and blanks
constexpr unsigned char kPad = 65;      // "="
constexpr unsigned char kInvalid = 66;  // anything else

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> MakeValues() {
  std::array<unsigned char, 256> values{};
  values.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = i;
  for (const unsigned char c : {'\r', '\n', ' ', '\t'}) values[c] = kSkip;
  values['='] = kPad;
  return values;
}

constexpr std::array<unsigned char, 256> kValues = MakeValues();

// The value of a character at a place of a group, already shifted there, so
// a group of four takes four table reads and three ORs. A character outside
// the alphabet sets bit 24, which no valid group reaches.
constexpr uint32_t kNotInGroup = 1u << 24;

constexpr std::array<uint32_t, 256> MakeShifted(int shift) {
  std::array<uint32_t, 256> shifted{};
  for (int c = 0; c < 256; ++c)
    shifted[c] = kValues[c] < 64 ? uint32_t{kValues[c]} << shift : kNotInGroup;
  return shifted;
}

constexpr std::array<uint32_t, 256> kPlace0 = MakeShifted(18);
constexpr std::array<uint32_t, 256> kPlace1 = MakeShifted(12);
constexpr std::array<uint32_t, 256> kPlace2 = MakeShifted(6);
constexpr std::array<uint32_t, 256> kPlace3 = MakeShifted(0);

uint32_t GroupOf(const unsigned char* in) {
  return kPlace0[in[0]] | kPlace1[in[1]] | kPlace2[in[2]] | kPlace3[in[3]];
}

// Writes the three bytes of a group as one 4-byte store; the fourth byte is
// overwritten by the next group or cut off at the end.
void StoreGroup(uint32_t group, char* out) {
  uint32_t bytes = group << 8;
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
  std::memcpy(out, &bytes, 4);
}

}  // namespace

void TIdDecoderMIME::Decode(std::string_view in, std::string& out) {
  const size_t start = out.size();
  // Every 4 characters give at most 3 bytes; 4 more for the pending group
  // and the last 4-byte store.
  out.resize(start + (in.size() + 3) / 4 * 3 + 4);
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const unsigned char* const end = p + in.size();

  while (p < end) {
    if (count_ == 0 && !padded_) {
      // Whole groups of four alphabet characters, the bulk of any body.
      while (end - p >= 8) {
        const uint32_t first = GroupOf(p);
        const uint32_t second = GroupOf(p + 4);
        if ((first | second) & kNotInGroup) break;
        StoreGroup(first, o);
        StoreGroup(second, o + 3);
        o += 6;
        p += 8;
      }
      if (end - p >= 4) {
        const uint32_t group = GroupOf(p);
        if (!(group & kNotInGroup)) {
          StoreGroup(group, o);
          o += 3;
          p += 4;
          continue;
        }
      }
      if (p == end) break;
    }
    // One character at a time: line ends, damage, padding, groups cut by
    // the end of a block.
    const unsigned char value = kValues[*p++];
    if (value < 64) {
      if (padded_) {
        if (owesPadding_) AddDefect(kDefectMissingPadding);
        AddDefect(kDefectDataAfterPadding);
        padded_ = owesPadding_ = false;
      }
      bits_ = bits_ << 6 | value;
      if (++count_ == 4) {
        StoreGroup(bits_, o);
        o += 3;
        bits_ = 0;
        count_ = 0;
      }
    } else if (value == kPad) {
      if (count_ >= 2) {
        // "xx==" gives one byte, "xxx=" two.
        StoreGroup(bits_ << 6 * (4 - count_), o);
        o += count_ - 1;
        owesPadding_ = count_ == 2;
        padded_ = true;
        bits_ = 0;
        count_ = 0;
      } else if (owesPadding_) {
        owesPadding_ = false;
      } else {
        AddDefect(kDefectMisplacedPadding);
      }
    } else if (value == kInvalid) {
      AddDefect(kDefectOutsideAlphabet);
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
}

void TIdDecoderMIME::Finish(std::string& out) {
  if (count_ == 1) {
    AddDefect(kDefectLoneCharacter);  // 6 bits make no byte
  } else if (count_ >= 2) {
    const size_t start = out.size();
    out.resize(start + 4);
    StoreGroup(bits_ << 6 * (4 - count_), out.data() + start);
    out.resize(start + static_cast<size_t>(count_ - 1));
    AddDefect(kDefectMissingPadding);
  } else if (owesPadding_) {
    AddDefect(kDefectMissingPadding);
  }
  bits_ = 0;
  count_ = 0;
  owesPadding_ = padded_ = false;
}

void TIdDecoderMIME::Reset() {
  ClearDefects();
  bits_ = 0;
  count_ = 0;
  owesPadding_ = padded_ = false;
}

std::string DecodeBase64(std::string_view text) {
  TIdDecoderMIME decoder;
  return decoder.DecodeText(text);
}
