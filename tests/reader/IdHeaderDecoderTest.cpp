#include "reader/IdHeaderDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HeaderDecoderTest, EncodedWordsInAnyCharset) {
  const struct {
    std::string raw;
    std::string fallback;
    std::string text;    // UTF-8
    std::string defect;  // empty: none
  } cases[] = {
      {"plain text", "", "plain text", ""},
      {"=?UTF-8?B?5Lit5paH?=", "", "中文", ""},
      // A word kept as written is still valid UTF-8.
      {"=?x-n\x8Fo?Q?a?= caf\xE9", "iso-8859-1", "=?x-n\xC2\x8Fo?Q?a?= café",
       "unknown charset in encoded word: x-n\xEF\xBF\xBDo"},
      {"=?utf-8?q?caf=C3=A9_au_lait?=", "", "café au lait", ""},
      {"Re: =?ISO-8859-1?Q?Gr=FC=DFe?= from me", "", "Re: Grüße from me", ""},
      // The blank between two words goes; the one before plain text stays.
      {"=?UTF-8?Q?a?= =?UTF-8?Q?b?= c", "", "ab c", ""},
      {"=?UTF-8?Q?a?=\r\n\t=?UTF-8?Q?b?=", "", "ab", ""},
      // One Big5 character cut across two words.
      {"=?Big5?Q?=A4?= =?Big5?Q?=A4=A4=E5?=", "", "中文", ""},
      // The Base64 text of one character cut without padding.
      {"=?UTF-8?B?5L?= =?UTF-8?B?it?=", "", "中", ""},
      // Each word padded on its own.
      {"=?UTF-8?B?5Lg=?= =?UTF-8?B?rQ==?=", "", "中", ""},
      {"=?GB2312?B?1tDOxA==?=", "", "中文", ""},
      // Names iconv does not know but Python's legacy header classes write.
      {"=?big5_tw?b?pKSk5Q==?= =?eucgb2312_cn?b?1tDOxA==?=", "", "中文中文", ""},
      {"=?GBK?B?1tDOxA==?=", "", "中文", ""},
      {"=?EUC-KR?B?x9Gx2w==?=", "", "한글", ""},
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "", "日本語", ""},
      {"=?utf-8*en?Q?hi?=", "", "hi", ""},
      // Not words: no charset, blanks inside, unknown encoding.
      {"=??Q?x?= =?utf-8?Q?a b?= =?utf-8?X?y?=", "", "=??Q?x?= =?utf-8?Q?a b?= =?utf-8?X?y?=", ""},
      {"=?x-nothing?Q?abc?= tail", "", "=?x-nothing?Q?abc?= tail",
       "unknown charset in encoded word: x-nothing"},
      // 8-bit bytes: UTF-8 when valid, else the message's charset.
      {"caf\xC3\xA9", "iso-8859-1", "café", ""},
      {"caf\xE9", "iso-8859-1", "café", ""},
      {"\xA4\xA4\xA4\xE5", "big5", "中文", ""},
  };
  for (const auto& c : cases) {
    TIdDefects defects;
    EXPECT_EQ(DecodeHeaderText(c.raw, c.fallback, defects), c.text) << c.raw;
    EXPECT_EQ(defects, c.defect.empty() ? TIdDefects{} : TIdDefects{c.defect}) << c.raw;
  }
}

TEST(HeaderDecoderTest, ParametersWithContinuationsAndCharsets) {
  const struct {
    std::string raw;
    std::string name;  // parameter asked for
    std::string value;
    std::string defect;
  } cases[] = {
      {"text/plain; charset=\"UTF-8\"", "charset", "UTF-8", ""},
      {"Text/Plain ; CHARSET = big5 ; format=flowed", "charset", "big5", ""},
      {"attachment; filename=\"a \\\"q\\\".txt\"", "filename", "a \"q\".txt", ""},
      {"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "filename*", "中文.txt", ""},
      {"attachment; FILENAME*=iso-8859-1'de'Gr%FC%DFe.txt", "filename*", "Grüße.txt", ""},
      // Continuations joined in number order; only starred ones
      // percent-decoded, in the charset of the first.
      {"attachment; filename*1*=%E6%96%87; filename*0*=UTF-8''%E4%B8%AD; filename*2=\"%41.txt\"",
       "filename*", "中文%41.txt", ""},
      {"attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "filename*", "long name.txt",
       ""},
      {"attachment; filename*=big5''%A4%A4", "filename*", "中", ""},
      // An encoded word in quotes, as many writers send it.
      {"application/pdf; name=\"=?UTF-8?B?5Lit5paH?=.pdf\"", "name", "中文.pdf", ""},
      // ... or unquoted, or cut into continuations; but never in a boundary.
      {"attachment; filename==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?=", "filename",
       "This is a test.pdf", ""},
      {"attachment; filename*0=\"=?utf-8?B?VGhpcyBpcyBh?=\"; filename*1=\"=?utf-8?B?IHRlc3QucGRm?=\"",
       "filename*", "This is a test.pdf", ""},
      {"multipart/mixed; boundary=\"=?utf-8?Q?b?=\"", "boundary", "=?utf-8?Q?b?=", ""},
      {"attachment; filename*=x-nothing''abc", "filename*", "abc",
       "unknown charset in parameter filename: x-nothing"},
      {"attachment; filename", "filename", "", ""},
  };
  for (const auto& c : cases) {
    TIdDefects defects;
    const TIdParameterHeader header = ParseParameterHeader(c.raw, "", defects);
    EXPECT_EQ(header.Parameter(c.name), c.value) << c.raw;
    EXPECT_EQ(defects, c.defect.empty() ? TIdDefects{} : TIdDefects{c.defect}) << c.raw;
  }
  TIdDefects defects;
  EXPECT_EQ(ParseParameterHeader(" Multipart/Mixed;boundary=x", "", defects).Value,
            "multipart/mixed");
  // The RFC 2231 form of a parameter wins over the plain one.
  const TIdParameterHeader both =
      ParseParameterHeader("multipart/mixed; boundary*=''b%32; boundary=b1", "", defects);
  EXPECT_EQ(both.ParameterOrExtended("boundary"), "b2");
  EXPECT_EQ(both.ParameterOrExtended("charset"), "");
}

TEST(HeaderDecoderTest, MessageIdLosesItsBrackets) {
  EXPECT_EQ(StripMessageId(" <abc@example.com> "), "abc@example.com");
  EXPECT_EQ(StripMessageId("abc@example.com"), "abc@example.com");
  EXPECT_EQ(StripMessageId("<abc@example.com"), "abc@example.com");
}

}  // namespace
