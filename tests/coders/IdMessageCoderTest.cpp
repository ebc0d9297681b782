/*
 * Checks the encoders that turn the content of a message part into complete lines, and the list
 * that finds them by name. The list hands out an info object, which creates the encoder; the
 * encoder then reads a whole source stream and writes to a destination. Base64 gives bare lines,
 * while UUE and XXE frame theirs with a begin line, a fill line and an end line. Python scripts
 * decode the larger outputs, and misbehaving streams and files show which errors reach the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "coders/IdMessageCoder.h"
#include "coders/IdMessageCoderMIME.h"
#include "coders/IdMessageCoderUUE.h"
#include "coders/IdMessageCoderXXE.h"
#include "message/IdMessage.h"
#include "platform/IdException.h"
#include "tests/coders/CoderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

std::string EncodeContent(TIdMessageEncoder& encoder, const std::string& bytes) {
  TMemoryStream source(bytes);
  TMemoryStream dest;
  encoder.EncodeContent(source, dest);
  return dest.TakeBytes();
}

// The default name has to match the one in kUULinesCheck, which expects data.bin in the begin
// line.
template <class T>
std::string EncodeContent(const std::string& bytes, const std::string& filename = "data.bin") {
  T encoder;
  encoder.SetFilename(filename);
  return EncodeContent(encoder, bytes);
}

// Inputs that also cross the blocks in which the encoders read and write.
std::vector<TCoderCase> PartInputs(size_t lineBytes) {
  std::vector<TCoderCase> inputs = StandardInputs();
  // With 57 bytes per line a block is 58368 bytes, with 45 it is 46080. The sizes lie one below,
  // on and one above that edge, and at two blocks plus a line, to catch a line lost or split where
  // blocks meet.
  const size_t block = lineBytes * 1024;
  for (size_t size : {block - 1, block, block + 1, 2 * block + lineBytes}) {
    inputs.push_back({"size " + std::to_string(size), RandomBytes(size, 3), ""});
  }
  return inputs;
}

// Decoding the joined text would hide wrong breaks, so each line is decoded by itself under strict
// rules. The last line alone may be short, and an empty source must give no output, not even a
// line end.
const char* const kBase64LinesCheck = R"(
import base64, binascii
def check(raw, encoded):
    if not raw:
        return 'wrote something for an empty source' if encoded else None
    if not encoded.endswith(b'\r\n'):
        return 'does not end with CR LF'
    lines = encoded[:-2].split(b'\r\n')
    if any(len(line) != 76 for line in lines[:-1]) or not 0 < len(lines[-1]) <= 76:
        return 'lines are not 76 characters long'
    if b''.join(binascii.a2b_base64(line, strict_mode=True) for line in lines) != raw:
        return 'decodes to other bytes'
    if encoded != base64.encodebytes(raw).replace(b'\n', b'\r\n'):
        return 'differs from the canonical encoding'
)";

// TO_UU maps the scheme's alphabet onto the uuencode one, so that
// binascii's uudecoder reads the lines.
const char* const kUULinesCheck = R"(
import binascii
def check(raw, encoded):
    lines = encoded.split(b'\r\n')
    if lines[0] != b'begin 660 data.bin':
        return 'begin line %r' % lines[0]
    if lines[-3:] != [FILL, b'end', b'']:
        return 'does not close with the fill line and end'
    body = lines[1:-3]
    for i, line in enumerate(body[:-1]):
        if len(line) != 61:
            return 'line %d has %d characters' % (i, len(line))
    if b''.join(binascii.a2b_uu(line.translate(TO_UU)) for line in body) != raw:
        return 'decodes to other bytes'
)";

// Goes in front of kUULinesCheck, which uses FILL and TO_UU without defining them. The UUE table
// maps each byte to itself.
const char* const kUUScheme = "FILL = b'`'\nTO_UU = bytes(range(256))\n";
// '+' becomes 96, the backtick, and the other 63 characters become 33 to 95 in order. 'E', the
// value 16, turns into 48, which is '0', the uuencode character for 16. The length character is
// translated in the same way.
const char* const kXXScheme =
    "FILL = b'+'\n"
    "TO_UU = bytes.maketrans("
    "b'+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz', "
    "bytes([96]) + bytes(range(33, 96)))\n";

class TTestEncoderInfo : public TIdMessageEncoderInfo {
 public:
  TTestEncoderInfo() : TIdMessageEncoderInfo(MessageEncoderClassOf<TIdMessageEncoderMIME>) {}
};

}  // namespace

TEST(MessageEncoderList, FindsTheStandardEncodersWithoutRegardToCase) {
  RegisterMessageEncoders();
  TIdMessageEncoderInfo& mime = TIdMessageEncoderList::FindMessageEncoder("MIME");
  EXPECT_EQ(&TIdMessageEncoderList::FindMessageEncoder("mime"), &mime);
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoMIME*>(&mime), nullptr);
  EXPECT_NE(
      dynamic_cast<TIdMessageEncoderInfoUUE*>(&TIdMessageEncoderList::FindMessageEncoder("Uue")),
      nullptr);
  EXPECT_NE(
      dynamic_cast<TIdMessageEncoderInfoXXE*>(&TIdMessageEncoderList::FindMessageEncoder("xxe")),
      nullptr);
  // Only the first call registers.
  RegisterMessageEncoders();
  // The same address shows that the second registration neither replaced nor rebuilt the entry.
  EXPECT_EQ(&TIdMessageEncoderList::FindMessageEncoder("MIME"), &mime);

  const std::unique_ptr<TIdMessageEncoder> encoder =
      TIdMessageEncoderList::FindMessageEncoder("XXE").CreatePartEncoder();
  EXPECT_NE(dynamic_cast<TIdMessageEncoderXXE*>(encoder.get()), nullptr);
  // The code is the decimal number 660, whose digits go into the begin line as they are; it is not
  // an octal constant.
  EXPECT_EQ(encoder->PermissionCode(), 660);
  EXPECT_EQ(encoder->Filename(), "");
  // The temporary owner lives until the whole expression ends, so the pointer from get() is valid
  // for the cast.
  EXPECT_NE(dynamic_cast<TIdMessageEncoderUUE*>(
                TIdMessageEncoderList::FindMessageEncoder("UUE").CreatePartEncoder().get()),
            nullptr);
}

TEST(MessageEncoderList, UnknownNamesRaiseAndTheFirstOfTwinsIsFound) {
  for (const char* name : {"BinHex", "", "MIME "}) {
    try {
      TIdMessageEncoderList::FindMessageEncoder(name);
      ADD_FAILURE() << name;
    } catch (const EIdException& error) {
      EXPECT_EQ(error.Message(), std::string("Message encoder not found: ") + name);
    }
  }
  auto first = std::make_unique<TTestEncoderInfo>();
  // Taken before the move, which leaves first empty. The list keeps the object, so its address can
  // still be compared after the second registration.
  const TIdMessageEncoderInfo* firstInfo = first.get();
  TIdMessageEncoderList::RegisterMessageEncoder("Twin", std::move(first));
  TIdMessageEncoderList::RegisterMessageEncoder("TWIN", std::make_unique<TTestEncoderInfo>());
  EXPECT_EQ(&TIdMessageEncoderList::FindMessageEncoder("twin"), firstInfo);
}

TEST(MessageEncoderInfoMIME, ChoosesTheMultipartTypeByThePartCounts) {
  const std::string related =
      "multipart/related; type=\"multipart/alternative\"; "
      "boundary=\"=_NextPart_2relrfksadvnqhgynw3nerasdf\"";
  const std::string mixed = "multipart/mixed; boundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\"";
  const std::string alternative =
      "multipart/alternative; boundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\"";
  const struct {
    int related, attachments, texts;
    std::optional<std::string> expected;
  } cases[] = {
      {1, 1, 2, related},     {2, 0, 0, related},     {0, 1, 2, mixed},        {0, 3, 0, mixed},
      {0, 0, 2, alternative}, {0, 0, 1, alternative}, {0, 0, 0, std::nullopt},
  };
  // Related parts win over attachments, and attachments over texts: 1, 1, 2 gives related although
  // all three are present. A single text is enough for alternative, and three zeros give no type.
  for (const auto& c : cases) {
    EXPECT_EQ(MultipartContentType(c.related, c.attachments, c.texts), c.expected)
        << c.related << " " << c.attachments << " " << c.texts;
  }
  // A message without parts keeps its type; only the MIME entry sets one.
  TIdMessage message;
  message.SetContentType("text/html");
  TIdMessageEncoderList::FindMessageEncoder("MIME").SetMultipartContentType(message);
  EXPECT_EQ(message.ContentType(), "text/html");
}

TEST(MessageEncoderMIME, WritesBase64LinesOf76Characters) {
  const std::string twoLines = EncodeContent<TIdMessageEncoderMIME>(RandomBytes(58));
  // 57 bytes fill the first line of 76 characters; the one left gives 4 characters, two of them
  // fill. Each line has its CR LF, so the total is 84.
  ASSERT_EQ(twoLines.size(), 76u + 2 + 4 + 2);
  EXPECT_EQ(twoLines.substr(76, 2), "\r\n");
  EXPECT_EQ(twoLines.substr(80), "==\r\n");
  const std::string oneLine = EncodeContent<TIdMessageEncoderMIME>(RandomBytes(57));
  EXPECT_EQ(oneLine.size(), 78u);
  // A source that ends exactly on a full line gets no empty line after it.
  EXPECT_EQ(oneLine.find("\r\n"), 76u);
  EXPECT_EQ(EncodeContent<TIdMessageEncoderMIME>(""), "");

  // The whole source is encoded, wherever its position stood.
  TMemoryStream source(RandomBytes(58));
  source.Seek(0, TSeekOrigin::soEnd);
  TMemoryStream dest;
  TIdMessageEncoderMIME().EncodeContent(source, dest);
  EXPECT_EQ(dest.Bytes(), twoLines);
}

TEST(MessageEncoderMIME, DecodesBackWithPythonsBase64) {
  std::vector<TCoderCase> cases = PartInputs(57);
  for (TCoderCase& c : cases) c.Encoded = EncodeContent<TIdMessageEncoderMIME>(c.Raw);
  EXPECT_TRUE(CheckWithPython(kBase64LinesCheck, cases));
}

TEST(MessageEncoderUUE, FramesTheLinesWithBeginFillLineAndEnd) {
  const std::string line = EncodeContent<TIdMessageEncoderUUE>(RandomBytes(45), "a.bin");
  // 17 is the begin line with its CR LF; 63 is the length character, 60 characters and CR LF; 3 is
  // the fill line and 5 the end line. The characters of the data line therefore stop at 17 + 61 =
  // 78.
  ASSERT_EQ(line.size(), 17u + 63 + 3 + 5);
  EXPECT_EQ(line.substr(0, 18), "begin 660 a.bin\r\nM");
  EXPECT_EQ(line.substr(78), "\r\n`\r\nend\r\n");
  EXPECT_EQ(EncodeContent<TIdMessageEncoderUUE>("", "a.bin"), "begin 660 a.bin\r\n`\r\nend\r\n");
  EXPECT_EQ(EncodeContent<TIdMessageEncoderXXE>("", "a.bin"), "begin 660 a.bin\r\n+\r\nend\r\n");
  EXPECT_EQ(EncodeContent<TIdMessageEncoderXXE>("Cat", "a.bin"),
            "begin 660 a.bin\r\n1Eq3o\r\n+\r\nend\r\n");
  TIdMessageEncoderUUE encoder;
  encoder.SetPermissionCode(644);
  encoder.SetFilename("a.txt");
  EXPECT_EQ(EncodeContent(encoder, "Cat"), "begin 644 a.txt\r\n#0V%T\r\n`\r\nend\r\n");
}

// The begin line stays 7-bit and one line whatever the name holds.
TEST(MessageEncoderUUE, TheBeginLineEscapesBytesOutsidePrintableAscii) {
  // A raw CR LF in the name would close the begin line and let "end" appear as a line of its own.
  // The percent sign is escaped as well, as %25, so that an escape can be told from a name that
  // happens to contain one.
  const struct {
    std::string name;
    std::string inLine;
  } cases[] = {
      {"report 1.txt", "report 1.txt"},
      {"\xA5\x5C.txt", "%A5\\.txt"},  // Big5: the trail byte is a backslash
      {"\xE4\xB8\xAD.txt", "%E4%B8%AD.txt"},
      {"100%.txt", "100%25.txt"},
      {"a\r\nend\r\n.txt", "a%0D%0Aend%0D%0A.txt"},
      {std::string("a\0\tb\x7F", 5), "a%00%09b%7F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BeginLineFileName(c.name), c.inLine) << c.name;
    for (const bool xxe : {false, true}) {
      const std::string encoded = xxe ? EncodeContent<TIdMessageEncoderXXE>("Cat", c.name)
                                      : EncodeContent<TIdMessageEncoderUUE>("Cat", c.name);
      EXPECT_EQ(encoded.substr(0, encoded.find("\r\n") + 2), "begin 660 " + c.inLine + "\r\n");
    }
  }
}

TEST(MessageEncoderUUE, DecodesBackWithPythonsUudecoder) {
  std::vector<TCoderCase> uue = PartInputs(45);
  std::vector<TCoderCase> xxe = uue;
  for (TCoderCase& c : uue) c.Encoded = EncodeContent<TIdMessageEncoderUUE>(c.Raw);
  for (TCoderCase& c : xxe) c.Encoded = EncodeContent<TIdMessageEncoderXXE>(c.Raw);
  EXPECT_TRUE(CheckWithPython(kUUScheme + std::string(kUULinesCheck), uue));
  EXPECT_TRUE(CheckWithPython(kXXScheme + std::string(kUULinesCheck), xxe));
}

// Sources that hand out a byte per read give the same lines; one that
// stops short raises the stream's read error; a refusing destination
// raises its write error.
TEST(MessageEncoder, StreamsThatMisbehave) {
  // 58468 bytes are more than one block for each of the three encoders, so the slow source is also
  // read across a block edge.
  const std::string bytes = RandomBytes(57 * 1024 + 100);
  const std::function<std::unique_ptr<TIdMessageEncoder>()> makers[] = {
      [] { return std::make_unique<TIdMessageEncoderMIME>(); },
      [] { return std::make_unique<TIdMessageEncoderUUE>(); },
      [] { return std::make_unique<TIdMessageEncoderXXE>(); },
  };
  for (const auto& make : makers) {
    const std::unique_ptr<TIdMessageEncoder> encoder = make();
    TOneByteStream piecemeal(bytes);
    TMemoryStream dest;
    encoder->EncodeContent(piecemeal, dest);
    EXPECT_EQ(dest.Bytes(), EncodeContent(*encoder, bytes));

    TShortStream shortSource(bytes.substr(0, 1000), 1);
    TMemoryStream ignored;
    EXPECT_THROW(encoder->EncodeContent(shortSource, ignored), EReadError);

    TMemoryStream source(bytes);
    TRefusingStream refusing;
    try {
      // The write error must reach the caller; swallowed, it would pass a truncated part off as
      // complete.
      encoder->EncodeContent(source, refusing);
      ADD_FAILURE() << "no error";
    } catch (const EWriteError& error) {
      EXPECT_STREQ(error.what(), "Stream write error");
    }
  }
}

TEST(MessageEncoder, EncodesFilesAndReportsThoseThatCannotBeOpened) {
  TTempDir dir;
  const std::string bytes = RandomBytes(200000, 9);
  WriteFileBytes(dir.File("data.bin"), bytes);
  TIdMessageEncoderUUE encoder;
  encoder.SetFilename("data.bin");
  TMemoryStream dest;
  encoder.EncodeFile(dir.File("data.bin"), dest);
  EXPECT_EQ(dest.Bytes(), EncodeContent(encoder, bytes));

  // On Linux a directory can be opened for reading and fails only at the first read, so it takes a
  // check of its own to report it as an open error.
  const struct {
    std::string path;
    std::string reason;
  } unopenable[] = {
      {dir.File("missing.bin"), "No such file or directory"},
      {dir.Path(), "Is a directory"},
  };
  for (const auto& c : unopenable) {
    TMemoryStream untouched;
    try {
      encoder.EncodeFile(c.path, untouched);
      ADD_FAILURE() << c.path;
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
    // A file that cannot be opened leaves the destination empty, without even a begin line.
    EXPECT_EQ(untouched.Size(), 0);
  }
}
