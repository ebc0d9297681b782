// Reading IMAP responses with the push parser, fed the fuzz input in
// blocks of fuzz-chosen sizes, literals above a fuzz-chosen size streamed
// to a sink. Wherever the blocks end, the parser must give the same
// responses (and the same literal bytes) as when fed the whole input at
// once, or fail at the same response with a syntax error; it never takes
// bytes past a whole response, and a failure leaves it reset.

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "imap/IdIMAPResponseParser.h"
#include "platform/Stream.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "FuzzIMAPResponse: %s\n", what);
    std::abort();
  }
}

void Render(const std::vector<TIdIMAPValue>& values, std::string& out) {
  for (const TIdIMAPValue& value : values) {
    out += static_cast<char>('0' + value.Kind);
    out += std::to_string(value.Text.size()) + ":" + value.Text;
    out += value.Streamed ? "s" + std::to_string(value.LiteralSize) : "";
    if (value.IsList()) {
      out += '(';
      Render(value.Items, out);
      out += ')';
    }
  }
}

std::string Describe(const TIdIMAPResponse& response) {
  std::string out = std::to_string(response.Kind) + "|" + response.Tag + "|" +
                    std::to_string(response.Number) + "|" + response.Name + "|" + response.Code +
                    "|" + response.CodeArguments + "|" + response.Text + "|";
  Render(response.Values, out);
  return out;
}

class TSink : public TIdIMAPLiteralSink {
 public:
  explicit TSink(uint64_t threshold) : threshold_(threshold) {}
  TStream* OpenLiteral(const TIdIMAPResponse&, const std::vector<TIdIMAPValue>&,
                       uint64_t size) override {
    if (size < threshold_) return nullptr;
    stream_.WriteText("<" + std::to_string(size) + ">");
    return &stream_;
  }
  const std::string& Bytes() const { return stream_.Bytes(); }

 private:
  uint64_t threshold_;
  TMemoryStream stream_;
};

struct TOutcome {
  std::vector<std::string> responses;
  bool failed = false;
  std::string literals;
};

TOutcome Parse(std::string_view bytes, const std::vector<size_t>& blocks, uint64_t threshold) {
  TSink sink(threshold);
  TIdIMAPResponseParser parser(&sink);
  parser.SetMaxLineBytes(4096);
  parser.SetMaxHeldLiteral(1024);
  TOutcome outcome;
  size_t position = 0;
  size_t block = 0;
  try {
    while (position < bytes.size()) {
      const size_t size = std::min(bytes.size() - position, blocks[block++ % blocks.size()]);
      size_t used = 0;
      while (used < size) {
        const size_t taken = parser.Feed(bytes.data() + position + used, size - used);
        Check(taken <= size - used, "took more bytes than it was given");
        used += taken;
        if (parser.HasResponse()) {
          outcome.responses.push_back(Describe(*parser.TakeResponse()));
        } else {
          Check(used == size, "stopped early without a whole response");
        }
      }
      position += size;
    }
  } catch (const EIdIMAPSyntaxError&) {
    outcome.failed = true;
    Check(parser.Idle(), "not reset after a syntax error");
  }
  outcome.literals = sink.Bytes();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  const uint64_t threshold = input.Choice(4) == 0 ? 0 : input.Byte() * 8;
  std::vector<size_t> blocks(1 + input.Choice(4));
  for (size_t& block : blocks) block = 1 + input.Byte() * (input.Choice(8) == 0 ? 64 : 1);
  const std::string_view bytes = input.Rest();

  const TOutcome whole = Parse(bytes, {bytes.size() + 1}, threshold);
  const TOutcome pieces = Parse(bytes, blocks, threshold);
  Check(whole.failed == pieces.failed, "block boundaries changed whether the input failed");
  Check(whole.responses == pieces.responses, "block boundaries changed the responses");
  if (!whole.failed) Check(whole.literals == pieces.literals, "block boundaries changed literals");
  return 0;
}
