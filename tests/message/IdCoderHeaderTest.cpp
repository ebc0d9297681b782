#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "platform/SystemLocale.h"
#include "tests/message/MessageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

const THeaderSettings kBig5B{bit8, 'B', "Big5"};
const THeaderSettings kLatin1Q{bit8, 'Q', "ISO-8859-1"};

std::string Big5(std::string_view utf8) {
  return FromUtf8(utf8, "BIG5");
}
std::string Latin1(std::string_view utf8) {
  return FromUtf8(utf8, "ISO-8859-1");
}
std::string Sjis(std::string_view utf8) {
  return FromUtf8(utf8, "SHIFT_JIS");
}

std::string Repeat(std::string_view text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

}  // namespace

TEST(DefaultHeaderCharset, FollowsTheSystemLanguage) {
  struct Case {
    TSystemLocale locale;
    TTransfer transfer;
    char encoding;
    const char* charset;
  };
  const Case cases[] = {
      {kTaiwan, bit8, 'B', "Big5"},
      {{{4, 3}, TCodePage::cpBig5}, bit8, 'B', "Big5"},
      {{{4, 5}, TCodePage::cpBig5}, bit8, 'B', "Big5"},
      {kPrc, bit8, 'B', "GB2312"},
      {kJapan, iso2022jp, 'B', "ISO-2022-JP"},
      {{{18, 1}, TCodePage::cpEucKr}, bit8, 'B', "EUC-KR"},
      {kWestern, bit8, 'Q', "ISO-8859-1"},
      {kUtf8, bit8, 'Q', "UTF-8"},
      {{{7, 1}, TCodePage::cpWestern}, bit8, 'Q', "ISO-8859-1"},
  };
  for (const Case& c : cases) {
    TLocaleScope scope(c.locale);
    const THeaderSettings settings = DefaultHeaderCharset();
    EXPECT_EQ(settings.TransferHeader, c.transfer) << c.charset;
    EXPECT_EQ(settings.HeaderEncoding, c.encoding) << c.charset;
    EXPECT_EQ(settings.CharSet, c.charset);
  }
}

TEST(EncodeHeaderText, EncodesOnlyTheWordsThatNeedIt) {
  TLocaleScope scope(kTaiwan);
  const std::string zhongwen = Big5("中文");  // A4 A4 A4 E5
  const TByteSet none;
  struct Case {
    std::string text;
    const TByteSet& specials;
    THeaderSettings settings;
    std::string expected;
  };
  const Case cases[] = {
      {"", none, kBig5B, ""},
      {"plain ASCII text, kept as it is", none, kBig5B, "plain ASCII text, kept as it is"},
      {"Hello " + zhongwen, none, kBig5B, "Hello =?Big5?B?pKSk5Q==?="},
      // Blanks between two encoded words travel inside the run.
      {zhongwen + " " + zhongwen, none, kBig5B, "=?Big5?B?pKSk5SCkpKTl?="},
      {zhongwen + " and " + zhongwen, none, kBig5B, "=?Big5?B?pKSk5Q==?= and =?Big5?B?pKSk5Q==?="},
      {"  " + zhongwen + "\t ", none, kBig5B, "  =?Big5?B?pKSk5Q==?=\t "},
      {"x.y " + zhongwen, AddressSpecials(), kBig5B, "=?Big5?B?eC55IKSkpOU=?="},
      {"x.y " + zhongwen, none, kBig5B, "x.y =?Big5?B?pKSk5Q==?="},
      {Latin1("café = x_y?"), none, kLatin1Q, "=?ISO-8859-1?Q?caf=E9?= = x_y?"},
      {Latin1("é=?_ é\té"), none, kLatin1Q, "=?ISO-8859-1?Q?=E9=3D=3F=5F_=E9=09=E9?="},
      {Latin1("é"), none, {bit8, 'q', "iso-8859-1"}, "=?iso-8859-1?q?=E9?="},
      {Latin1("a(b) é"), AddressSpecials(), kLatin1Q, "=?ISO-8859-1?Q?a=28b=29_=E9?="},
      // Plain in RFC 2047, but a fold could fall after the comma.
      {Latin1("é,\"x\""), none, kLatin1Q, "=?ISO-8859-1?Q?=E9=2C=22x=22?="},
      {zhongwen + " x", none, {bit8, '8', "Big5"}, zhongwen + " x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeHeaderText(c.text, c.specials, c.settings), c.expected) << c.expected;
  }
}

TEST(EncodeHeaderText, WordsEndBetweenCharactersAndStayWithin75) {
  const TByteSet none;
  {
    // 49 bytes: the first word could hold 47 of them in whole characters,
    // but ends after 45, the last whole character that fills whole groups
    // of three, so that no word but the last is padded.
    TLocaleScope scope(kTaiwan);
    EXPECT_EQ(EncodeHeaderText("a" + Repeat(Big5("中"), 24), none, kBig5B),
              "=?Big5?B?YaSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSkpKSk?=\r\n"
              "\t=?Big5?B?pKSkpA==?=");
  }
  {
    TLocaleScope scope(kUtf8);
    EXPECT_EQ(EncodeHeaderText(Repeat("\xC3\xA9", 11), none, {bit8, 'Q', "UTF-8"}),
              "=?UTF-8?Q?" + Repeat("=C3=A9", 10) + "?=\r\n\t=?UTF-8?Q?=C3=A9?=");
  }
  {
    TLocaleScope scope(kJapan);
    const THeaderSettings jis{iso2022jp, 'B', "ISO-2022-JP"};
    EXPECT_EQ(EncodeHeaderText(Sjis("テスト"), none, jis), "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=");
    // Every word of a long run starts with ESC $ B and ends with ESC ( B.
    const std::string encoded = EncodeHeaderText(Sjis(Repeat("日本語", 12)), none, jis);
    EXPECT_EQ(encoded.find("\r\n\t=?ISO-2022-JP?B?GyRC"), encoded.find("\r\n\t"));
    for (size_t at = 0; (at = encoded.find("?=", at)) != std::string::npos; at += 2) {
      EXPECT_EQ(encoded.substr(at - 4, 4), "GyhC") << encoded;  // ESC ( B
    }
  }
}

TEST(EncodeHeaderText, LineBreaksNeverStartALine) {
  TLocaleScope scope(kTaiwan);
  const TByteSet none;
  const THeaderSettings unencoded{bit8, '8', "Big5"};
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"x\r\nBcc: someone@example.com", "x Bcc: someone@example.com"},
      {"folded\r\n line", "folded line"},
      {"tab\r\n\tfold", "tab\tfold"},
      {"lone\rCR and lone\nLF", "lone CR and lone LF"},
      {"blank line\r\n\r\nafter", "blank line  after"},
      {"\r\nstarts and ends\n", " starts and ends "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeHeaderText(c.text, none, unencoded), c.expected);
    EXPECT_EQ(EncodeHeaderText(c.text, none, kBig5B), c.expected);
  }
  EXPECT_EQ(EncodeHeaderText(Big5("中") + "\r\n" + Big5("中"), none, kBig5B),
            "=?Big5?B?pKQgpKQ=?=");

  // Whatever the bytes, the only CR and LF in the result are the CR LF TAB
  // between encoded words.
  std::mt19937 random(7);
  const std::string alphabet = "ab \t\r\n\r\n=?_.\x80\xA4\xE5\xFE";
  for (const TSystemLocale& locale : {kTaiwan, kJapan, kUtf8, kWestern}) {
    TLocaleScope inner(locale);
    const THeaderSettings settings = DefaultHeaderCharset();
    for (int round = 0; round < 300; ++round) {
      std::string text(random() % 120, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      const std::string encoded = EncodeHeaderText(text, AddressSpecials(), settings);
      for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r') {
          ASSERT_EQ(encoded.substr(i, 3), "\r\n\t") << text;
          ASSERT_GT(i, 0u);
          ASSERT_EQ(encoded.substr(i - 2, 2), "?=") << text;
        } else if (encoded[i] == '\n') {
          ASSERT_TRUE(i > 0 && encoded[i - 1] == '\r') << text;
        }
      }
    }
  }
}

TEST(EncodeHeaderText, MailReadersShowWhatWasTyped) {
  struct Sample {
    const char* name;
    TSystemLocale locale;
    const char* iconvName;  // the code page's bytes
    const char* codec;      // Python's name of the same
    std::vector<std::string> texts;
  };
  const std::vector<Sample> samples = {
      {"Big5",
       kTaiwan,
       "BIG5",
       "big5",
       {"測試", "Re: 會議通知 (星期一)",
        "這是一個非常長的主旨，用來測試編碼字的切割是否正確，每一個字都必須完整地留在同一個編碼字裡"
        "面，"
        "不可以被切成兩半，否則收信的人會看到亂碼",
        "a這是一個非常長的主旨用來測試編碼字的切割是否正確每一個字都必須完整地留在同一個編碼字裡面",
        "ab 許功蓋 \\ 測試 [x] end"}},
      {"GB2312",
       kPrc,
       "GBK",
       "gb2312",
       {"测试",
        "关于下周会议的通知：请各位准时参加，并带上笔记本电脑和相关资料，谢谢大家的配合与支持！",
        "x关于下周会议的通知请各位准时参加并带上笔记本电脑和相关资料谢谢大家的配合与支持"}},
      {"ISO-2022-JP",
       kJapan,
       "SHIFT_JIS",
       "shift_jis",
       {"テスト", "会議のお知らせ: 来週の月曜日 10時から",
        "日本語の件名がとても長い場合でも、各エンコード語が単独で正しく復号できることを確認するため"
        "のテストです",
        "カタカナとひらがなと漢字が混ざった文章、そして ASCII words in between です"}},
      {"Latin-1",
       kWestern,
       "ISO-8859-1",
       "latin-1",
       {"Café", "Re: Café crème, brûlée = délicieux? Oui_non, à bientôt, garçon! Ça coûte 5 francs",
        "Grüße aus Köln, Zürich und Malmö; Æble, Øl & Åben dør; naïve façade über alles"}},
      {"UTF-8",
       kUtf8,
       "UTF-8",
       "utf-8",
       {"Grüße 東京 😀",
        "Emoji 😀😃😄😁😆😅😂🤣 and CJK 東京都千代田区 "
        "with accents éèêë in one rather long subject line",
        "ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ東東東東東東東東東東東東東東東東東東東東"}},
  };

  std::vector<THeaderBlockCase> cases;
  for (const Sample& sample : samples) {
    TLocaleScope scope(sample.locale);
    const THeaderSettings settings = DefaultHeaderCharset();
    std::vector<std::string> texts = sample.texts;
    // Every cut position: the same text after 0, 1 and 2 leading letters.
    for (const std::string& text : sample.texts) {
      texts.push_back("x" + text);
      texts.push_back("xy" + text);
    }
    texts.push_back(sample.texts.back() + "\r\nBcc: someone@example.com");
    for (const std::string& utf8 : texts) {
      const std::string typed = FromUtf8(utf8, sample.iconvName);
      const std::string shown = UnfoldLineBreaks(typed);
      THeaderBlockCase c;
      c.Name = std::string(sample.name) + " " + utf8;
      c.Block = "Subject: " + EncodeHeaderText(typed, {}, settings) + "\r\n\r\n";
      c.Fields = {{"text", "Subject", 0, shown, sample.codec}, {"absent", "Bcc", 0, "", "utf-8"}};
      cases.push_back(c);
    }
  }
  for (const std::string& problem : CheckHeaderBlocks(cases)) {
    EXPECT_EQ(problem, "");
  }
}

TEST(EncodeAddressItem, QuotesPlainNamesAndEncodesOthers) {
  TLocaleScope scope(kTaiwan);
  const std::string chen = Big5("陳");  // B3 AF
  struct Case {
    std::string name;
    std::string address;
    THeaderSettings settings;
    std::string expected;
  };
  const Case cases[] = {
      {"", "a@example.com", kBig5B, "a@example.com"},
      {"Wang, Da-Ming", "a@example.com", kBig5B, "\"Wang, Da-Ming\" <a@example.com>"},
      {"Tom", "a@example.com", kBig5B, "\"Tom\" <a@example.com>"},
      {"say \"hi\" \\o/", "a@example.com", kBig5B, "\"say \\\"hi\\\" \\\\o/\" <a@example.com>"},
      // "Dr." holds an address special, so it travels inside the encoded run.
      {chen + " Dr. Chen", "a@example.com", kBig5B, "=?Big5?B?s68gRHIu?= Chen <a@example.com>"},
      // A tab separates words like a blank: neither word needs encoding.
      {"tab\there", "a@example.com", kLatin1Q, "tab\there <a@example.com>"},
      {chen, "a@example.com", {bit8, '8', "Big5"}, chen + " <a@example.com>"},
      {"Name\r\nBcc: x@example.com", "a@example.com\r\nBcc: y@example.com", kBig5B,
       "\"Name Bcc: x@example.com\" <a@example.com Bcc: y@example.com>"},
      {"", "a@example.com\nCc: y@example.com", kBig5B, "a@example.com Cc: y@example.com"},
  };
  for (const Case& c : cases) {
    TIdEMailAddressItem item;
    item.SetName(c.name);
    item.SetAddress(c.address);
    EXPECT_EQ(EncodeAddressItem(item, c.settings), c.expected);
  }

  TIdEMailAddressList list;
  EXPECT_EQ(EncodeAddressText(list, kBig5B), "");
  list.SetAddressListText("a@example.com, Bee <b@example.com>; c@example.com");
  EXPECT_EQ(EncodeAddressText(list, kBig5B),
            "a@example.com, \"Bee\" <b@example.com>, c@example.com");
}

TEST(ShiftJisToJis, ConvertsCharactersAndDropsWhatHasNoPlace) {
  struct Case {
    std::string sjis;
    std::string jis;
  };
  const Case cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"", ""},
      {"\x82\xA0", "\x1b$B$\"\x1b(B"},                // hiragana A ends in JIS mode
      {"a\x82\xA0\x82\xA2z", "a\x1b$B$\"$$\x1b(Bz"},  // one escape pair for a run
      {"\x88\x9F", "\x1b$B0!\x1b(B"},                 // first kanji of level 1
      {"\xEA\xA4", "\x1b$Bt&\x1b(B"},                 // last kanji of level 2
      {"\x82\x0A"
       "b",
       "b"},           // invalid trail byte: the pair goes
      {"a\x82", "a"},  // lone lead byte at the end
      {"\x80\xA0\xFD\xFE\xFFok", "ok"},
      {"\xF0\x40x", "x"},                 // user-defined character
      {"\xB6\xDE", "\x1b$B%,\x1b(B"},     // KA + voiced mark = GA
      {"\xCA\xDF", "\x1b$B%Q\x1b(B"},     // HA + semi-voiced mark = PA
      {"\xB3\xDE", "\x1b$B%t\x1b(B"},     // U + voiced mark = VU
      {"\xB6\xDF", "\x1b$B%+!,\x1b(B"},   // KA has no semi-voiced form
      {"\xB1\xDE", "\x1b$B%\"!+\x1b(B"},  // A has no voiced form
      {"\xDE\xDF", "\x1b$B!+!,\x1b(B"},   // marks alone
      {"\xA1\xA4\xB0", "\x1b$B!#!\"!<\x1b(B"},
      // Windows-table characters that JIS X 0208 lacks: NEC row 13, the NEC
      // selection of IBM kanji, the IBM extensions.
      {"\x87\x40\x88\x9F\xED\x40z\xFA\x54", "?\x1b$B0!\x1b(B?z?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShiftJisToJis(c.sjis), c.jis) << c.jis;
  }
}

// Text from the Windows table stays decodable as ISO-2022-JP: where the two
// tables differ a reader shows the JIS form, where JIS has nothing a "?".
TEST(ShiftJisToJis, WindowsTableTextStaysReadable) {
  const std::string jis = ShiftJisToJis(FromUtf8("～－∥￢ ① ⅰ 纊 全角", "CP932"));
  const TPythonResult result =
      RunPython("import sys\nprint(open(sys.argv[1], 'rb').read().decode('iso-2022-jp'), end='')",
                jis);
  EXPECT_EQ(result.Errors, "");
  EXPECT_EQ(result.Output, "〜−‖¬ ? ? ? 全角");
}

TEST(ShiftJisToJis, PythonReadsTheSameText) {
  // Every half-width katakana alone, with each mark, and ordinary text.
  std::string input;
  for (int byte = 0xA1; byte <= 0xDF; ++byte) {
    for (const char* after : {"", "\xDE", "\xDF"}) {
      input += static_cast<char>(byte);
      input += after;
      input += '\n';
    }
  }
  input += Sjis("日本語のテキスト、カタカナ、ひらがな、ＡＢＣ全角 and ASCII 漢字ですよ！") + "\n";
  std::string output;
  for (size_t start = 0; start < input.size();) {
    const size_t end = input.find('\n', start);
    output += ShiftJisToJis(input.substr(start, end - start)) + '\n';
    start = end + 1;
  }
  // Full-width forms per the usual mapping: NFKC, with a mark composed only
  // where JIS X 0208 has the composed character, else kept as a spacing mark.
  const TPythonResult result = RunPython(R"PY(
import sys, unicodedata
sjis_lines, jis_lines = open(sys.argv[1], 'rb').read().split(b'\0')
spacing = {'\u3099': '\u309b', '\u309a': '\u309c'}
def full_width(text):
    out, i = [], 0
    while i < len(text):
        base = text[i]
        if '\uff61' <= base <= '\uff9f':
            base = unicodedata.normalize('NFKC', base)
            base = spacing.get(base, base)
        if i + 1 < len(text) and text[i + 1] in '\uff9e\uff9f':
            mark = '\u3099' if text[i + 1] == '\uff9e' else '\u309a'
            composed = unicodedata.normalize('NFC', base + mark)
            try:
                composed.encode('iso2022_jp')
                if len(composed) == 1:
                    out.append(composed)
                    i += 2
                    continue
            except UnicodeError:
                pass
        out.append(base)
        i += 1
    return ''.join(out)
bad = 0
for sjis, jis in zip(sjis_lines.split(b'\n'), jis_lines.split(b'\n')):
    want = full_width(sjis.decode('shift_jis'))
    got = jis.decode('iso2022_jp')
    if got != want:
        bad += 1
        print(repr(sjis), repr(got), repr(want))
print('mismatches', bad)
)PY",
                                         input + '\0' + output);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_EQ(result.Output, "mismatches 0\n");
}
