// Messages written by other mail programs (Python's email package, GMime),
// read here and by Python's parser: the two readings agree field by field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "coders/IdDecoderMIME.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using nlohmann::json;

// The order of the addresses is kept, so the same people in another order count as a difference.
// An empty list becomes [] and not null, the form an address header without entries must have in
// the expected JSON.
json AddressesJson(const std::vector<TIdReadAddress>& addresses) {
  json list = json::array();
  for (const TIdReadAddress& address : addresses) {
    list.push_back({{"name", address.Name}, {"address", address.Address}});
  }
  return list;
}

TEST(ReaderInteropTest, AgreesWithPythonOnMessagesOfOtherWriters) {
  const TPythonResult corpus =
      RunPython(ReadFileBytes(std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../reader/reader_corpus.py"));
  // Stops before the parse, which would throw on broken output and hide Python's own error text.
  ASSERT_EQ(corpus.ExitCode, 0) << corpus.Errors;
  const json cases = json::parse(corpus.Output);
  // A corpus that came out empty would otherwise pass without comparing anything.
  ASSERT_GE(cases.size(), 10u);
  for (const json& c : cases) {
    const std::string name = c["name"];
    SCOPED_TRACE(name);
    // JSON strings hold UTF-8, so raw message bytes in other charsets travel as Base64.
    const std::string message = DecodeBase64(c["message"].get<std::string>());
    const json& expected = c["expected"];
    // A 2500-byte message goes in as 1000, 1000 and 500 bytes, so lines can be split between two
    // calls.
    const TReadOutcome read = ReadMessage(message, 1000);
    const TIdReadResult& result = read.Result;
    EXPECT_EQ(result.Subject, expected["subject"]);
    EXPECT_EQ(AddressesJson(result.From), expected["from"]);
    EXPECT_EQ(AddressesJson(result.To), expected["to"]);
    EXPECT_EQ(AddressesJson(result.Cc), expected["cc"]);
    EXPECT_EQ(AddressesJson(result.ReplyTo), expected["reply_to"]);
    // An empty date stands for null, while the id below goes by its flag, so an empty id differs
    // from an absent one.
    EXPECT_EQ(result.Date.empty() ? json() : json(result.Date), expected["date"]);
    EXPECT_EQ(result.HasMessageId ? json(result.MessageId) : json(), expected["message_id"]);
    // The loop indexes the expected list by the reader's count, so unequal sizes must end the test
    // first.
    ASSERT_EQ(result.Texts.size(), expected["text"].size());
    for (size_t i = 0; i < result.Texts.size(); ++i) {
      EXPECT_EQ(result.Texts[i].ContentType, expected["text"][i]["content_type"]) << i;
      EXPECT_EQ(result.Texts[i].CharSet, expected["text"][i]["charset"]) << i;
      EXPECT_EQ(result.Texts[i].Text, expected["text"][i]["text"]) << i;
    }
    ASSERT_EQ(result.Attachments.size(), expected["attachments"].size());
    for (size_t i = 0; i < result.Attachments.size(); ++i) {
      const json& attachment = expected["attachments"][i];
      EXPECT_EQ(result.Attachments[i].Name, attachment["name"]) << i;
      EXPECT_EQ(result.Attachments[i].ContentType, attachment["content_type"]) << i;
      EXPECT_EQ(read.AttachmentBytes[i], DecodeBase64(attachment["bytes"].get<std::string>())) << i;
    }
    EXPECT_EQ(result.Defects, TIdDefects{});
  }
}

}  // namespace
