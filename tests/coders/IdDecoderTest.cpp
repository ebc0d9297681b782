// What every decoder owes its callers: the bytes the encoders (ours and
// Python's) wrote come back unchanged, and how the input is cut into blocks
// changes neither the bytes nor the defects.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "coders/IdDecoderMIME.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "coders/IdDecoderUUE.h"
#include "coders/IdDecoderXXE.h"
#include "tests/coders/CoderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// One row of the table that the tests below loop over. Name is also the key for SchemeNamed and
// the label the Python script writes before each encoding, so both places have to spell it alike.
struct TScheme {
  std::string Name;
  std::function<std::unique_ptr<TIdDecoder>()> MakeDecoder;
  // Our encoder's text for raw, in lines ending in lineEnd.
  std::function<std::string(const std::string& raw, const std::string& lineEnd)> Encode;
};

// Cuts the text into pieces of width characters, each closed by lineEnd. The last piece may be
// shorter, as substr stops at the end; empty text gives no line at all.
std::string InLines(const std::string& encoded, size_t width, const std::string& lineEnd) {
  std::string lines;
  for (size_t start = 0; start < encoded.size(); start += width)
    lines += encoded.substr(start, width) + lineEnd;
  return lines;
}

// Each call goes on where the last one left the source, so 100 bytes give lines of 45, 45 and 10.
// At the end of the source the same call yields the length character for 0 alone, which closes the
// text.
template <class TEncoder>
std::string EncodeUUELines(const std::string& raw, const std::string& lineEnd) {
  TEncoder encoder;
  TMemoryStream source(raw);
  std::string lines;
  while (source.Position() < source.Size()) lines += encoder.EncodeStream(source, 45) + lineEnd;
  return lines + encoder.EncodeStream(source, 45) + lineEnd;  // the zero-length line
}

std::string EncodeQuotedPrintable(const std::string& raw, const std::string& lineEnd) {
  std::string encoded = TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(raw);
  if (lineEnd == "\r\n") return encoded;
  // The encoder's soft breaks are "=" CR LF (a "=" of the data is always
  // escaped); the data's own CR and LF stay as they are.
  std::string lfOnly;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Drops only the CR of a soft break: "ab=" CR LF "cd" loses it, a CR LF of the data does not.
    // Looking at i + 1 is valid even for the last character, since a std::string gives a zero
    // character at its size.
    if (!(encoded[i] == '\r' && i > 0 && encoded[i - 1] == '=' && encoded[i + 1] == '\n'))
      lfOnly += encoded[i];
  }
  return lfOnly;
}

// Built on the first call and kept until the program ends, so the references handed out here and
// by SchemeNamed stay valid.
const std::vector<TScheme>& Schemes() {
  static const std::vector<TScheme> schemes = {
      {"Base64", [] { return std::make_unique<TIdDecoderMIME>(); },
       [](const std::string& raw, const std::string& lineEnd) {
         // 76 is a multiple of four, so no group of characters is split between lines.
         return InLines(TIdEncoder::EncodeText<TIdEncoderMIME>(raw), 76, lineEnd);
       }},
      {"quoted-printable", [] { return std::make_unique<TIdDecoderQuotedPrintable>(); },
       EncodeQuotedPrintable},
      {"UUE", [] { return std::make_unique<TIdDecoderUUE>(); }, EncodeUUELines<TIdEncoderUUE>},
      {"XXE", [] { return std::make_unique<TIdDecoderXXE>(); }, EncodeUUELines<TIdEncoderXXE>},
  };
  return schemes;
}

const TScheme& SchemeNamed(const std::string& name) {
  for (const TScheme& scheme : Schemes())
    if (scheme.Name == name) return scheme;
  throw std::invalid_argument(name);
}

// The decoding of in fed as the given blocks, and the defects met.
std::pair<std::string, std::vector<std::string>> DecodeInBlocks(
    TIdDecoder& decoder, const std::vector<std::string_view>& blocks) {
  // Callers pass the same decoder again and again, so each run must begin without leftovers of the
  // one before. Finish is needed below for input that stops inside a group, an escape or a line.
  decoder.Reset();
  std::string out;
  for (std::string_view block : blocks) decoder.Decode(block, out);
  decoder.Finish(out);
  return {out, decoder.Defects()};
}

// The views point into in, whose characters have to outlive the returned list.
std::vector<std::string_view> OneByteBlocks(std::string_view in) {
  std::vector<std::string_view> blocks;
  for (size_t i = 0; i < in.size(); ++i) blocks.push_back(in.substr(i, 1));
  return blocks;
}

}  // namespace

TEST(IdDecoder, ReadsBackWhatOurEncodersWrite) {
  const std::vector<TCoderCase> inputs = StandardInputs();
  for (const TScheme& scheme : Schemes()) {
    const auto decoder = scheme.MakeDecoder();
    for (const std::string lineEnd : {"\r\n", "\n"}) {
      for (const TCoderCase& input : inputs) {
        SCOPED_TRACE(scheme.Name + ", " + input.Label + (lineEnd == "\n" ? ", LF" : ", CR LF"));
        EXPECT_EQ(decoder->DecodeText(scheme.Encode(input.Raw, lineEnd)), input.Raw);
        // The empty defect list matters as much as the bytes: the decoder could repair a faulty
        // encoding and still return the right text.
        EXPECT_EQ(decoder->Defects(), std::vector<std::string>{});
      }
    }
  }
}

// Python encodes, so a fault mirrored in our encoder and decoder shows.
// XXE, which Python lacks, is its uuencoding with the alphabet exchanged.
// Each encoding comes back as "<scheme> <size> <bytes>", the inputs go in
// one after the other as "<size> <bytes>".
TEST(IdDecoder, ReadsWhatPythonWrites) {
  std::vector<TCoderCase> inputs = StandardInputs();
  inputs.push_back({"text lines", "Hello =\tworld  \nline\tend\t\n" + kBig5Text + "\n", ""});
  std::string request;
  for (const TCoderCase& input : inputs)
    request += std::to_string(input.Raw.size()) + " " + input.Raw;
  // The sizes let raw bytes, blanks included, travel in one stream. In xx each uuencode character
  // less 32 is the index of the XXE one: 'M' is 77 - 32 = 45, which is 'h'. The mask would turn a
  // backtick, 96 - 32 = 64, into 0 like the blank. Newlines pass unchanged.
  const TPythonResult python = RunPython(R"(
import base64, binascii, quopri, sys
data = open(sys.argv[1], 'rb').read()
XXE = b'+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
def uu(raw, backtick):
    return b''.join(binascii.b2a_uu(raw[i:i + 45], backtick=backtick)
                    for i in range(0, len(raw), 45)) + binascii.b2a_uu(b'', backtick=backtick)
def xx(raw):
    return bytes(c if c == 10 else XXE[(c - 32) & 63] for c in uu(raw, False))
out, pos = sys.stdout.buffer, 0
while pos < len(data):
    space = data.index(b' ', pos)
    size = int(data[pos:space])
    raw = data[space + 1:space + 1 + size]
    pos = space + 1 + size
    encodings = [(b'Base64', base64.encodebytes(raw)),
                 (b'quoted-printable', binascii.b2a_qp(raw, istext=False)),
                 (b'UUE', uu(raw, False)), (b'UUE', uu(raw, True)), (b'XXE', xx(raw))]
    if b'\r' not in raw:  # text mode would turn a lone CR or a CR LF into a line end of its own
        encodings.append((b'quoted-printable', quopri.encodestring(raw)))
    for scheme, encoded in encodings:
        out.write(b'%s %d ' % (scheme, len(encoded)) + encoded)
)",
                                         request);
  ASSERT_EQ(python.ExitCode, 0) << python.Errors;
  std::string_view answer = python.Output;
  // Takes the text up to the next blank and moves answer past that blank. Names and sizes contain
  // no blank, so after two calls answer stands at the first encoded byte.
  const auto takeWord = [&answer] {
    const size_t space = answer.find(' ');
    const std::string word(answer.substr(0, space));
    answer.remove_prefix(space + 1);
    return word;
  };
  for (const TCoderCase& input : inputs) {
    // Six encodings per input, or five when it holds a CR: the same condition as in the script.
    // Should the two drift apart, later answers would be compared with the wrong input.
    for (int encoding = 0; encoding < (input.Raw.find('\r') == std::string::npos ? 6 : 5);
         ++encoding) {
      ASSERT_FALSE(answer.empty());
      const std::string name = takeWord();
      const size_t size = std::stoul(takeWord());
      const std::string_view encoded = answer.substr(0, size);
      answer.remove_prefix(size);
      SCOPED_TRACE(name + ", " + input.Label);
      const auto decoder = SchemeNamed(name).MakeDecoder();
      EXPECT_EQ(decoder->DecodeText(encoded), input.Raw);
      EXPECT_EQ(decoder->Defects(), std::vector<std::string>{});
    }
  }
  EXPECT_TRUE(answer.empty());
}

TEST(IdDecoder, AnyBlockSplitGivesTheSameBytesAndDefects) {
  // Small inputs with damage, escapes and line ends at every kind of place,
  // and a large one that crosses the fast path's groups.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Base64", "QUJD\r\nRE!VGR0\nhp=Q==\n Q=Q\tQQ=QQ"},
      {"Base64", SchemeNamed("Base64").Encode(RandomBytes(3000, 3), "\r\n")},
      {"quoted-printable", "a=3D=\r\nb=4\n=G= \t\r\nc=\rd==41 =\n_=e9=4"},
      {"quoted-printable", SchemeNamed("quoted-printable").Encode(RandomBytes(3000, 4), "\n")},
      {"UUE", "#0V%T\r\n%````\n\n a\nM" + std::string(100, '!') + "\n#0v%T\n!0"},
      {"XXE", "11Eq3o\r\n5++++\n\n a\nh" + std::string(100, '-') + "\n1E~3o\n-E"},
  };
  for (const auto& [name, in] : cases) {
    SCOPED_TRACE(name + ": " + in.substr(0, 60));
    const auto decoder = SchemeNamed(name).MakeDecoder();
    const auto whole = DecodeInBlocks(*decoder, {in});
    EXPECT_EQ(DecodeInBlocks(*decoder, OneByteBlocks(in)), whole);
    // Trying each split decodes the whole input once per position, so that is left to the short
    // inputs.
    if (in.size() > 200) continue;
    // The range includes 0 and in.size(), so an empty first and an empty last block are tried too.
    for (size_t split = 0; split <= in.size(); ++split) {
      const std::string_view all(in);
      ASSERT_EQ(DecodeInBlocks(*decoder, {all.substr(0, split), all.substr(split)}), whole)
          << "split at " << split;
    }
  }
}

TEST(IdDecoder, ResetForgetsPendingInputAndDefects) {
  for (const auto& [name, damagedStart, clean, decoded] :
       {std::tuple{"Base64", "Q!U", "QUJD", "ABC"},
        std::tuple{"quoted-printable", "=G=4", "A=42", "AB"},
        std::tuple{"UUE", "#0V~", "#0V%T\n", "Cat"}, std::tuple{"XXE", "1E~q", "1Eq3o\n", "Cat"}}) {
    SCOPED_TRACE(name);
    const auto decoder = SchemeNamed(name).MakeDecoder();
    std::string out;
    // These starts stop in the middle of a group, an escape or a line. Left in place, the "QU" of
    // the Base64 case would join the next QUJD and shift its groups.
    decoder->Decode(damagedStart, out);
    decoder->Reset();
    EXPECT_TRUE(decoder->Defects().empty());
    // Decode appends, and part of the damaged input may already have been written.
    out.clear();
    decoder->Decode(clean, out);
    decoder->Finish(out);
    EXPECT_EQ(out, decoded);
    EXPECT_TRUE(decoder->Defects().empty());
  }
}
