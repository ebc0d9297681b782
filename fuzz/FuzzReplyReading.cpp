// Reading lines and replies: ReadLine and CollectReplyLines over a fake
// transport that delivers the fuzz input in chunks of fuzz-chosen sizes and
// then closes, or fails with a socket error. Whatever the chunks, the lines
// and replies must be those that a model, working on the whole input at
// once, gives; and the reading must end with the exception the model says
// (the close, the socket error, or an over-long line), never another.

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTransport.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/SysUtils.h"

namespace {

enum TOutcome { ocClosed, ocSocketError, ocLineTooLong, ocReplyTooLong };

const char* OutcomeName(TOutcome outcome) {
  switch (outcome) {
    case ocClosed:
      return "Connection Closed Gracefully.";
    case ocSocketError:
      return "socket error";
    case ocLineTooLong:
      return "Max line length exceeded.";
    case ocReplyTooLong:
      return "Reply longer than 1000 lines.";
  }
  return "";
}

// What ReadLine gives, one call after another, computed from the whole
// input: the lines; when the input ends inside a line, an empty "timed out"
// line; and then the exception that ends the reading.
class TLineModel {
 public:
  TLineModel(std::string bytes, int maxLength, TIdMaxLineAction action, TEnd end)
      : bytes_(std::move(bytes)), maxLength_(maxLength), action_(action), end_(end) {}

  // The next line, or the outcome that ends the reading.
  struct TLine {
    std::optional<TOutcome> outcome;
    std::string text;
    bool timedOut = false;
    bool split = false;
  };

  TLine Next() {
    if (ended_) return {ended_, {}, false, false};
    const size_t lineEnd = bytes_.find('\n', position_);
    const size_t available = (lineEnd == std::string::npos ? bytes_.size() : lineEnd) - position_;
    if (maxLength_ != 0 && available > static_cast<size_t>(maxLength_)) {
      if (action_ == maException) return End(ocLineTooLong);
      TLine line{std::nullopt, bytes_.substr(position_, maxLength_), false, true};
      position_ += maxLength_;
      return line;
    }
    if (lineEnd != std::string::npos) {
      std::string text = bytes_.substr(position_, available);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      position_ = lineEnd + 1;
      return {std::nullopt, text, false, false};
    }
    // The stream ends inside a line (or between lines).
    if (end_ == enReset) return End(ocSocketError);
    if (available == 0) return End(end_ == enClose ? ocClosed : ocSocketError);
    if (partialReported_) return End(ocClosed);
    partialReported_ = true;
    return {std::nullopt, {}, true, false};
  }

 private:
  TLine End(TOutcome outcome) {
    ended_ = outcome;
    return {outcome, {}, false, false};
  }

  std::string bytes_;
  size_t position_ = 0;
  int maxLength_;
  TIdMaxLineAction action_;
  TEnd end_;
  bool partialReported_ = false;
  std::optional<TOutcome> ended_;
};

struct TReply {
  std::string textCode;
  int numericCode = 0;
  std::vector<std::string> text;
};

class TReplyModel {
 public:
  explicit TReplyModel(TLineModel& lines) : lines_(lines) {}

  // Lines trimmed, empty ones skipped; every line read counts towards the
  // reply's limit.
  TLineModel::TLine NonEmptyLine(int& linesLeft) {
    for (;;) {
      if (linesLeft-- <= 0) return {ocReplyTooLong, {}, false, false};
      TLineModel::TLine line = lines_.Next();
      if (line.outcome) return line;
      line.text = Trim(line.text);
      if (!line.text.empty()) return line;
    }
  }

  // The reply, or the outcome that ends the reading.
  std::variant<TReply, TOutcome> Next() {
    std::vector<std::string> collected;
    int linesLeft = kMaxReplyLines;
    TLineModel::TLine first = NonEmptyLine(linesLeft);
    if (first.outcome) return *first.outcome;
    collected.push_back(first.text);
    if (first.text.size() > 3 && first.text[3] == '-') {
      const std::string marker = first.text.substr(0, 3) + " ";
      for (;;) {
        TLineModel::TLine line = NonEmptyLine(linesLeft);
        if (line.outcome) return *line.outcome;
        collected.push_back(line.text);
        if (line.text.size() < 4 || SameText(line.text.substr(0, 4), marker)) break;
      }
    }
    return Parse(collected);
  }

 private:
  static TReply Parse(const std::vector<std::string>& lines) {
    TReply reply;
    std::string code = Trim(lines[0].substr(0, 4));
    if (code.size() == 4 && code[3] == '-') code.resize(3);
    reply.textCode = code;
    reply.numericCode = -1;  // checked only where the code is plainly a number or plainly not
    if (!code.empty() &&
        std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      reply.numericCode = std::stoi(code);
    } else if (std::none_of(code.begin(), code.end(), [](char c) {
                 return (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                        static_cast<unsigned char>(c) <= 32;
               })) {
      reply.numericCode = 0;
    }
    for (const std::string& line : lines)
      reply.text.push_back(line.size() > 4 ? line.substr(4) : "");
    return reply;
  }

  TLineModel& lines_;
};

std::string Describe(std::string_view bytes, const std::vector<size_t>& chunks, int step) {
  std::string text = "input [" + Escaped(bytes) + "]\nchunks";
  for (const size_t chunk : chunks) text += " " + std::to_string(chunk);
  return text + "\nstep " + std::to_string(step);
}

template <class TDetail>
void CheckOutcome(TOutcome expected, TOutcome actual, const TDetail& detail) {
  FUZZ_CHECK(expected == actual, std::string("expected ") + OutcomeName(expected) + ", got " +
                                     OutcomeName(actual) + "\n" + detail());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  static constexpr int kMaxLengths[] = {16384, 0, 1, 4, 10, 64};
  const int maxLength = kMaxLengths[input.Choice(std::size(kMaxLengths))];
  const TIdMaxLineAction action = input.Byte() & 1 ? maSplit : maException;
  const TEnd end = static_cast<TEnd>(input.Choice(3));
  const bool asciiFilter = input.Choice(4) == 0;
  static constexpr int kReceiveSizes[] = {32768, 1, 2, 3, 7, 100};
  const int receiveSize = kReceiveSizes[input.Choice(std::size(kReceiveSizes))];
  const uint8_t operations = input.Byte();  // bit i: step i reads a reply, else a line
  std::vector<size_t> chunks(1 + input.Choice(4));
  for (size_t& chunk : chunks) chunk = 1 + input.Byte();
  std::string bytes;
  if (input.Choice(16) == 15) {  // an input that has run out reads 0
    // Enough short lines before the input that the input queue packs while
    // it is read.
    for (int i = 0; i < 420; ++i) bytes += "250-" + std::string(76, 'x') + "\r\n";
    // In larger chunks: tens of thousands of tiny receives would only
    // make the run slow.
    for (size_t& chunk : chunks) chunk *= 128;
  }
  bytes += input.Rest();

  std::string received = bytes;
  if (asciiFilter) {
    for (char& c : received) c = static_cast<char>(c & 0x7F);
  }
  TLineModel lineModel(received, maxLength, action, end);
  TReplyModel replyModel(lineModel);

  TChunkedTransport transport(bytes, chunks, end);
  TIdTCPConnection connection;
  connection.SetIOHandler(&transport);
  connection.SetMaxLineLength(maxLength);
  connection.SetMaxLineAction(action);
  connection.SetASCIIFilter(asciiFilter);
  connection.SetRecvBufferSize(receiveSize);

  for (int step = 0;; ++step) {
    const bool readReply = (operations >> (step % 8)) & 1;
    const auto detail = [&] { return Describe(bytes, chunks, step); };
    std::optional<TOutcome> outcome;
    TIdRFCReply before;
    before.Assign(connection.LastReply());
    std::string line;
    try {
      if (readReply) {
        connection.CollectReplyLines();
      } else {
        line = connection.ReadLine();
      }
    } catch (const EIdConnClosedGracefully& error) {
      FUZZ_CHECK(error.Message() == "Connection Closed Gracefully.", error.Message());
      outcome = ocClosed;
    } catch (const EIdSocketError& error) {
      // The transport's own error, never a made-up one.
      const int expectedError = end == enAbort ? kIdErrConnectionAborted : kIdErrConnectionReset;
      FUZZ_CHECK(end != enClose && error.ErrorNumber() == expectedError, error.Message());
      outcome = ocSocketError;
    } catch (const EIdReadLnMaxLineLengthExceeded& error) {
      FUZZ_CHECK(error.Message() == "Max line length exceeded.", error.Message());
      outcome = ocLineTooLong;
    } catch (const EIdReplyTooLong& error) {
      FUZZ_CHECK(readReply && error.Message() == OutcomeName(ocReplyTooLong), error.Message());
      outcome = ocReplyTooLong;
    }

    if (readReply) {
      const auto expected = replyModel.Next();
      if (const TOutcome* ending = std::get_if<TOutcome>(&expected)) {
        FUZZ_CHECK(outcome.has_value(), "a reply where the reading should end\n" + detail());
        CheckOutcome(*ending, *outcome, detail);
        // A failed read leaves the previous reply in place.
        FUZZ_CHECK(connection.LastReply().TextCode() == before.TextCode() &&
                       connection.LastReply().Text() == before.Text(),
                   "reply changed by a failed read\n" + detail());
        return 0;
      }
      FUZZ_CHECK(!outcome.has_value(),
                 std::string("reading ended early: ") + OutcomeName(*outcome) + "\n" + detail());
      const TReply& reply = std::get<TReply>(expected);
      const TIdRFCReply& actual = connection.LastReply();
      FUZZ_CHECK(actual.TextCode() == reply.textCode,
                 "code [" + Escaped(actual.TextCode()) + "]\n" + detail());
      FUZZ_CHECK(reply.numericCode == -1 || actual.NumericCode() == reply.numericCode,
                 "numeric code " + std::to_string(actual.NumericCode()) + "\n" + detail());
      FUZZ_CHECK(actual.Text().Lines() == reply.text, "reply text\n" + detail());
      continue;
    }
    const TLineModel::TLine expected = lineModel.Next();
    if (expected.outcome) {
      FUZZ_CHECK(outcome.has_value(),
                 "line [" + Escaped(line) + "] where the reading should end\n" + detail());
      CheckOutcome(*expected.outcome, *outcome, detail);
      return 0;
    }
    FUZZ_CHECK(!outcome.has_value(),
               std::string("reading ended early: ") + OutcomeName(*outcome) + "\n" + detail());
    FUZZ_CHECK(line == expected.text, "line [" + Escaped(line) + "] expected [" +
                                          Escaped(expected.text) + "]\n" + detail());
    FUZZ_CHECK(connection.LineTimedOut() == expected.timedOut, "LineTimedOut\n" + detail());
    FUZZ_CHECK(connection.LineWasSplit() == expected.split, "LineWasSplit\n" + detail());
  }
}
