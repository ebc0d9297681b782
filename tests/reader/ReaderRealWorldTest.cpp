// Shapes of real-world mail (tests/reader/shapes/), each read as Python's
// email package and GMime read it where those two agree: the comments say
// where they part and which reading is kept here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coders/IdDecoderMIME.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using nlohmann::json;
using TLines = std::vector<std::string>;

std::string ShapesFolder() { return std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../reader/shapes/"; }

std::string Shape(const std::string& name) { return ReadFileBytes(ShapesFolder() + name); }

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<unsigned char>(c) >> 4];
    hex += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

json AddressesJson(const std::vector<TIdReadAddress>& addresses) {
  json list = json::array();
  for (const TIdReadAddress& address : addresses) {
    list.push_back({{"name", address.Name}, {"address", address.Address}});
  }
  return list;
}

// Every field on which Python's email package and GMime agree, read the
// same here.
TEST(ReaderRealWorldTest, AgreesWithBothPeersWhereTheyAgree) {
  const TPythonResult peers = RunPython(
      ReadFileBytes(std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../reader/reader_shapes.py"), "",
      {ShapesFolder()});
  ASSERT_EQ(peers.ExitCode, 0) << peers.Errors;
  const json readings = json::parse(peers.Output);
  ASSERT_FALSE(readings.empty());
  for (const auto& [file, both] : readings.items()) {
    SCOPED_TRACE(file);
    const TReadOutcome read = ReadMessage(Shape(file));
    const TIdReadResult& result = read.Result;
    json texts = json::array();
    for (const TIdReadText& text : result.Texts) texts.push_back(text.Text);
    json attachments = json::array();
    for (size_t i = 0; i < result.Attachments.size(); ++i) {
      attachments.push_back({{"name", result.Attachments[i].Name},
                             {"bytes", Hex(read.AttachmentBytes[i])}});
    }
    const json ours = {{"subject", result.Subject},     {"from", AddressesJson(result.From)},
                       {"to", AddressesJson(result.To)}, {"cc", AddressesJson(result.Cc)},
                       {"texts", texts},                {"attachments", attachments}};
    json python = both["python"];
    json gmime = both["gmime"];
    for (json* reading : {&python, &gmime}) {
      for (json& attachment : (*reading)["attachments"]) {
        attachment["bytes"] = Hex(DecodeBase64(attachment["bytes"].get<std::string>()));
      }
    }
    int compared = 0;
    for (const auto& [field, value] : python.items()) {
      if (value != gmime[field]) continue;
      ++compared;
      EXPECT_EQ(ours[field], value) << field;
    }
    EXPECT_GT(compared, 0);
  }
}

TEST(ReaderRealWorldTest, ShapesOfRealMail) {
  const std::string kAllBytes = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  const struct {
    const char* file;
    TLines found;    // lines of Describe(), each present
    TLines defects;  // all of them, in order
  } cases[] = {
      // The body is not lost behind a line that is no header (GMime drops it).
      {"header-without-colon.eml",
       {"subject=no separator", "text text/plain us-ascii=[this line has no colon\nand the body goes on\n]"},
       {"header line without a colon ends the headers"}},
      {"part-header-without-colon.eml",
       {"text text/plain us-ascii=[first body line\nsecond]", "text text/plain us-ascii=[other part]"},
       {"header line without a colon ends the headers"}},
      // Both peers append the epilogue to the part; real mail closes here.
      {"close-delimiter-junk.eml", {"text text/plain us-ascii=[only part]"}, {"junk after a boundary"}},
      // Python reads the rest of the line right too, but not ESC ( I.
      {"iso-2022-jp-resync.eml",
       {"subject=日本", "text text/plain iso-2022-jp=[亜\uFFFD唖 end\n① ｱｲ\n]"}, {}},
      {"boundary-extended.eml", {"text text/plain us-ascii=[found]"}, {}},
      {"x-uuencode.eml",
       {"text text/plain us-ascii=[see attached]",
        "attachment bytes.bin application/octet-stream 256=[" + kAllBytes + "]"},
       {}},
      {"encoded-word-file-name.eml", {"attachment This is a test.pdf application/pdf 5=[%PDF-]"}, {}},
      {"domainless-addresses.eml",
       {"from= <nsb>", "to= <abel>", "to= <bianchi>", "to= <stornett@flash>"},
       {"address without a domain in From", "address without a domain in To"}},
      // Python takes the name for the address; GMime reads it as here.
      {"glued-addresses.eml",
       {"from=purchasing@example.com <do-not-reply@example.net>", "to=A <a@example.com>",
        "to=B <b@example.com>"},
       {"addresses without a comma between them in To"}},
      {"route-bracket-quotes.eml",
       {"from= <mary@example.net>", "to= <joe@example.com>", "to=First M. Last <fl@example.org>"},
       {"route dropped from an address in From", "stray angle bracket in To"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = Shape(c.file);
    const TReadOutcome read = ReadMessage(message);
    const std::string described = read.Describe();
    for (const std::string& line : c.found) {
      EXPECT_NE(described.find(line + "\n"), std::string::npos) << line << "\n---\n" << described;
    }
    EXPECT_EQ(read.Result.Defects, c.defects) << described;
    EXPECT_EQ(ReadMessage(message, 1).Describe(), described);
  }
}

}  // namespace
