// The message reader on any bytes: fed whole, and fed in pieces (split at a
// point and in small blocks, both chosen by the first bytes) to a reader
// that keeps only its result, it must give the same fields, texts,
// attachments and defects, never crash, and keep its attachment calls in
// order with sizes that match the bytes.

#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "fuzz/FuzzSupport.h"
#include "reader/IdMessageReader.h"

namespace {

// Runs one message through the reader twice, in a single feed and in pieces, and compares the two
// results as text. The sink collects each attachment's bytes while checking the call order. Read
// feeds the reader and then hands its result and those bytes to Describe, which flattens both into
// the string compared.
class TCheckedSink : public TIdAttachmentSink {
 public:
  void BeginAttachment(const TIdReadAttachment&) override {
    FUZZ_CHECK(!open_, "attachment begun inside another");
    open_ = true;
    bytes.emplace_back();
  }
  void WriteAttachment(std::string_view data) override {
    FUZZ_CHECK(open_, "bytes outside an attachment");
    bytes.back().append(data);
  }
  void EndAttachment(const TIdReadAttachment& attachment) override {
    // open_ is tested first, so back() is never reached on an empty vector.
    FUZZ_CHECK(open_ && attachment.Size == bytes.back().size(), "size differs from the bytes");
    open_ = false;
  }

  std::vector<std::string> bytes;

 private:
  bool open_ = false;
};

std::string Describe(const TIdReadResult& result, const std::vector<std::string>& bytes) {
  std::string text = result.Subject + "|" + result.Date + "|" + result.MessageId + "\n";
  for (const auto* list : {&result.From, &result.To, &result.Cc, &result.ReplyTo}) {
    for (const TIdReadAddress& address : *list) text += address.Name + "<" + address.Address + ">";
    text += "\n";
  }
  for (const TIdReadText& part : result.Texts) {
    text += part.ContentType + ";" + part.CharSet + "[" + part.Text + "]\n";
  }
  for (size_t i = 0; i < result.Attachments.size(); ++i) {
    // Attachment i is paired with the i-th begin call; Read has already checked that the counts
    // agree.
    text += result.Attachments[i].Name + ";" + result.Attachments[i].ContentType + "[" +
            bytes.at(i) + "]\n";
  }
  for (const std::string& defect : result.Defects) text += defect + "\n";
  return text;
}

// Fills a model, or keeps only the result when withModel is false.
std::string Read(std::string_view message, size_t split, size_t blockSize, bool withModel) {
  TIdMessage model;
  TCheckedSink sink;
  TIdMessageReader reader = withModel ? TIdMessageReader(model, &sink) : TIdMessageReader(&sink);
  reader.Feed(message.substr(0, split));
  for (size_t start = split; start < message.size(); start += blockSize) {
    reader.Feed(message.substr(start, blockSize));
  }
  reader.Finish();
  FUZZ_CHECK(reader.Result().Attachments.size() == sink.bytes.size(), "attachment count");
  return Describe(reader.Result(), sink.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterMessageEncoders(), true);
  (void)registered;
  TFuzzInput input(data, size);
  SelectCodePage(input);
  const size_t splitChoice = input.Number16();
  const size_t blockSize = 1 + input.Choice(16);
  const std::string_view message = input.Rest();
  const size_t split = message.empty() ? 0 : splitChoice % (message.size() + 1);
  const std::string whole = Read(message, message.size(), 1, true);
  // In pieces through the reader that fills no model: the same result.
  const std::string pieces = Read(message, split, blockSize, false);
  FUZZ_CHECK(whole == pieces, "split at " + std::to_string(split) + " in blocks of " +
                                  std::to_string(blockSize) + "\ninput [" + Escaped(message) +
                                  "]\nwhole [" + Escaped(whole) + "]\npieces [" +
                                  Escaped(pieces) + "]");
  return 0;
}
