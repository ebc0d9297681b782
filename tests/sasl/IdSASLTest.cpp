#include <gtest/gtest.h>

#include <string>

#include "coders/IdCoderMIME.h"
#include "sasl/IdSASL.h"

namespace {

std::string Base64(const std::string& text) {
  return TIdEncoder::EncodeText<TIdEncoderMIME>(text);
}

}  // namespace

TEST(SASL, ResponsesOfEachMechanism) {
  // CRAM-MD5 with the worked example of its RFC.
  EXPECT_EQ(SASLDecodeBase64(SASLCramMD5Response(
                "tim", "tanstaaftanstaaf",
                Base64("<1896.697170952@postoffice.reston.mci.net>"))),
            "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(SASLDecodeBase64(SASLPlainResponse("user", "pa ss")), std::string("\0user\0pa ss", 11));
  EXPECT_EQ(SASLDecodeBase64(SASLXOAuth2Response("me@example.org", "ya29.token")),
            "user=me@example.org\001auth=Bearer ya29.token\001\001");
  for (const char* text : {"", "YQ==", "YWI=", "YWJj"}) {
    EXPECT_EQ(Base64(SASLDecodeBase64(text)), text);
  }
  for (const char* bad : {"abc", "YW*j", "YWJjZ"}) {
    EXPECT_THROW(SASLDecodeBase64(bad), EIdSASLChallengeError) << bad;
  }
}

TEST(SASL, OAuthBearerNamesUserHostAndPort) {
  EXPECT_EQ(SASLDecodeBase64(SASLOAuthBearerResponse("me@example.org", "ya29.token",
                                                     "imap.example.org", 993)),
            "n,a=me@example.org,\001host=imap.example.org\001port=993\001"
            "auth=Bearer ya29.token\001\001");
  // A comma or an equals sign in the user would end or escape the header's
  // field; they go in as =2C and =3D.
  EXPECT_EQ(SASLDecodeBase64(SASLOAuthBearerResponse("a,b=c", "t", "h", 143)),
            "n,a=a=2Cb=3Dc,\001host=h\001port=143\001auth=Bearer t\001\001");
}

TEST(SASL, LongResponsesStayOneLine) {
  // Tokens run to a kilobyte and more; a line break inside the Base64 text
  // would end the command early.
  const std::string token(1500, 'x');
  const std::string response = SASLXOAuth2Response("me@example.org", token);
  EXPECT_EQ(response.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(response, Base64("user=me@example.org\001auth=Bearer " + token + "\001\001"));
}
