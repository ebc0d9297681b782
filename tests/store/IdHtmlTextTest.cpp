/*
 * Compares what HtmlToText makes of HTML with the exact text expected. The first test runs a table
 * of short inputs: blocks, tables, blanks, entities, broken nesting, and text whose declared
 * charset must not matter. The second builds one very deep and one very large document and checks
 * only parts of the result and its length.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/IdHtmlText.h"

namespace {

TEST(HtmlTextTest, GivesTheTextAReaderSees) {
  const struct {
    std::string html;
    std::string text;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"<html><head><title>Newsletter</title><style>p { color: red }</style>"
       "<script>var a = '<p>no</p>';</script></head><body><p>Body</p></body></html>",
       "Body"},
      {"<div>one</div><div>two</div>", "one\ntwo"},
      {"a<br>b<br><br>c<br><br><br><br>d", "a\nb\n\nc\n\nd"},
      {"<ul><li>first</li><li>second</li></ul>", "first\nsecond"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th><td>d</td></tr></table>", "a b\nc d"},
      {"<h1>Title</h1><p>text</p>", "Title\ntext"},
      {"  lots \n\t of   <i>blank</i>\r\n space  ", "lots of blank space"},
      {"<pre>  keep\n    this</pre>after", "  keep\n    this\nafter"},
      {"a&amp;b &lt;tag&gt; &quot;q&quot; &#37109;&#x4EF6; &copy; caf&eacute;",
       "a&b <tag> \"q\" 郵件 © café"},
      {"non&nbsp;breaking&nbsp;&nbsp;space", "non breaking space"},
      {"x <!-- a comment <p>inside</p> --> y", "x y"},
      {"<p title=\"a > b\" data-x='<p>'>quoted</p>", "quoted"},
      {"<p>unclosed <b>bold <i>and italic", "unclosed bold and italic"},
      {"</div></p>stray closers", "stray closers"},
      {"plain text, no tags", "plain text, no tags"},
      {"", ""},
      // The text is UTF-8, whatever the document says.
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\"><p>請查收郵件</p>",
       "請查收郵件"},
      {"<meta charset=\"iso-8859-1\"><p>資訊 café</p>", "資訊 café"},
      {std::string("a\0b<p>\xFF</p>", 10), "a b\n\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
}

TEST(HtmlTextTest, LargeAndDeepDocumentsGiveTheirText) {
  // The 10000 elements opened here are never closed, so depth and missing closers are tried
  // together.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div><span>";
  deep += "deep";
  EXPECT_NE(HtmlToText(deep).find("deep"), std::string::npos);

  std::string large = "<p>";
  for (int i = 0; i < 300000; ++i) large += "郵件 ";  // over 1 MiB, fed in pieces
  large += "end</p>";
  const std::string text = HtmlToText(large);
  // Fourteen bytes are two repeats: each character takes three bytes in UTF-8 and the blank one,
  // so seven a repeat.
  EXPECT_EQ(text.substr(0, 14), "郵件 郵件 ");
  EXPECT_EQ(text.substr(text.size() - 10), "郵件 end");
  // 300000 repeats of 7 bytes and the 3 of "end" make 2100003; a piece lost or doubled between
  // feeds would change the sum.
  EXPECT_EQ(text.size(), 300000u * 7 + 3);
}

}  // namespace
