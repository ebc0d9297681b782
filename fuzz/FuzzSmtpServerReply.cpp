// What the SMTP client takes from a server's replies, on any bytes: the
// text lines of an EHLO reply read as capabilities, and a login challenge
// decoded from Base64 and answered with CRAM-MD5. Keywords come out in
// upper case, each parameter once; a SIZE limit is never negative; a
// challenge either decodes or raises EIdSASLChallengeError, and the answer
// to one that decodes is the user name and 32 hex digits.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "sasl/IdSASL.h"
#include "smtp/IdSMTPCapabilities.h"

namespace {

void CheckCapabilities(std::string_view replyText) {
  TStringList lines;
  lines.SetText(std::string(replyText));
  TIdSMTPCapabilities capabilities;
  capabilities.Parse(lines);
  for (const std::string& line : lines) {
    const std::string keyword = line.substr(0, line.find(' '));
    if (keyword.empty() || keyword.find('=') != std::string::npos) continue;
    FUZZ_CHECK(capabilities.Has(keyword), "keyword lost: " + Escaped(line));
    const auto& parameters = capabilities.Parameters(LowerCase(keyword));
    for (size_t i = 0; i < parameters.size(); ++i) {
      for (size_t j = i + 1; j < parameters.size(); ++j) {
        FUZZ_CHECK(parameters[i] != parameters[j], "parameter twice: " + Escaped(parameters[i]));
      }
    }
  }
  const auto limit = capabilities.SizeLimit();
  FUZZ_CHECK(!limit || *limit >= 0, "negative SIZE limit");
}

void CheckChallenge(std::string_view challenge) {
  std::string answer;
  try {
    answer = SASLDecodeBase64(SASLCramMD5Response("user", "password", challenge));
  } catch (const EIdSASLChallengeError&) {
    return;
  }
  FUZZ_CHECK(answer.size() == 5 + 32 && answer.rfind("user ", 0) == 0, Escaped(answer));
  FUZZ_CHECK(answer.find_first_not_of("0123456789abcdef", 5) == std::string::npos,
             Escaped(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  if (input.Choice(2) == 0) {
    CheckCapabilities(input.Rest());
  } else {
    CheckChallenge(input.Rest());
  }
  return 0;
}
