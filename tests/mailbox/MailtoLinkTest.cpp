/*
 * Runs ParseMailtoLink over a table of links and compares the five composer fields it fills with
 * the expected decoded text. A second test gives it text without the mailto scheme and expects an
 * empty optional. The rows share no state, so a new case is one more row.
 */
#include "mailbox/MailtoLink.h"

#include <gtest/gtest.h>

namespace {

// Scheme and field names match in any letter case, as MAILTO and TO show. A comma list in the
// address part stays as written, while separate to fields are joined with a comma and a blank.
TEST(MailtoLink, FieldsOfLinks) {
  const struct {
    const char* link;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* subject;
    const char* body;
  } cases[] = {
      {"mailto:a@example.com", "a@example.com", "", "", "", ""},
      {"MAILTO:a@example.com,b@example.com", "a@example.com,b@example.com", "", "", "", ""},
      {"mailto:?to=a@example.com&TO=b@example.com", "a@example.com, b@example.com", "", "", "",
       ""},
      {"mailto:a@example.com?cc=c@example.com&bcc=d@example.com&subject=Hi", "a@example.com",
       "c@example.com", "d@example.com", "Hi", ""},
      // Percent-encoded UTF-8; a plus stays a plus.
      {"mailto:a@example.com?subject=%E9%80%B1%E5%A0%B1&body=1+1%20%3D%202",
       "a@example.com", "", "", "週報", "1+1 = 2"},
      {"mailto:%E7%8E%8B@example.com", "王@example.com", "", "", "", ""},
      // Line breaks in the body become LF; in a header field, blanks.
      {"mailto:a@example.com?body=one%0D%0Atwo%0Dthree%0Afour&subject=x%0D%0ABcc:%20e@x",
       "a@example.com", "", "", "x  Bcc: e@x", "one\ntwo\nthree\nfour"},
      // Headers of the link's own choosing are ignored; the first subject
      // counts.
      {"mailto:a@example.com?X-Evil=1&from=me@x&subject=one&subject=two", "a@example.com", "", "",
       "one", ""},
      // Broken escapes stay as written.
      {"mailto:a@example.com?subject=100%&body=%zz%4", "a@example.com", "", "", "100%", "%zz%4"},
      {"mailto:", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<TComposerFields> fields = ParseMailtoLink(c.link);
    // Stops the test at a refused link, as the lines below dereference the optional. The bare
    // "mailto:" must pass here too: it is a link with five empty fields.
    ASSERT_TRUE(fields) << c.link;
    EXPECT_EQ(fields->To, c.to) << c.link;
    EXPECT_EQ(fields->Cc, c.cc) << c.link;
    EXPECT_EQ(fields->Bcc, c.bcc) << c.link;
    EXPECT_EQ(fields->Subject, c.subject) << c.link;
    EXPECT_EQ(fields->Body, c.body) << c.link;
  }
}

// The refusal is an empty optional, which callers can tell from a link whose fields are all empty.
TEST(MailtoLink, OtherTextIsNoLink) {
  EXPECT_FALSE(ParseMailtoLink("http://example.com"));
  EXPECT_FALSE(ParseMailtoLink("mail"));
  EXPECT_FALSE(ParseMailtoLink(""));
  EXPECT_FALSE(ParseMailtoLink("--compose"));
}

}  // namespace
