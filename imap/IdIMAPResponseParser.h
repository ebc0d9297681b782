#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdException.h"
#include "platform/Stream.h"

// A response that does not follow the grammar; the message names what was
// expected and where.
HONGYAN_DECLARE_EXCEPTION(EIdIMAPSyntaxError, EIdException);

// One value of a response: an atom (numbers and flags are atoms), a quoted
// string, a literal, NIL or a parenthesised list. ENVELOPE and
// BODYSTRUCTURE arrive as nested lists.
struct TIdIMAPValue {
  enum TKind { vkAtom, vkQuoted, vkLiteral, vkNil, vkList };
  TKind Kind = vkAtom;
  // An atom's or string's bytes; a literal's bytes when it was held, not
  // streamed. An atom with a section keeps it: "BODY[HEADER.FIELDS
  // (MESSAGE-ID)]".
  std::string Text;
  uint64_t LiteralSize = 0;
  // The literal went to a sink; Text is empty.
  bool Streamed = false;
  std::vector<TIdIMAPValue> Items;

  bool IsList() const { return Kind == vkList; }
  bool IsNil() const { return Kind == vkNil; }
  bool IsString() const { return Kind == vkQuoted || Kind == vkLiteral || Kind == vkAtom; }
  // Whether it is an atom of decimal digits that fits 64 bits.
  bool IsNumber() const;
  // The number; raises EIdIMAPSyntaxError naming what when it is none.
  uint64_t Number(const char* what) const;
};

// One whole response.
struct TIdIMAPResponse {
  enum TKind { rkTagged, rkUntagged, rkContinuation };
  TKind Kind = rkUntagged;
  std::string Tag;
  // "* 5 EXISTS": Numbered, Number 5, Name "EXISTS".
  bool Numbered = false;
  uint32_t Number = 0;
  // Upper-cased: "OK", "NO", "BAD", "BYE", "PREAUTH", "CAPABILITY",
  // "FETCH", "LIST"...
  std::string Name;
  // A status response's bracketed code, upper-cased ("UIDVALIDITY"), and
  // what followed it inside the brackets ("3857529045").
  std::string Code;
  std::string CodeArguments;
  // A status response's or continuation's human text.
  std::string Text;
  // What followed the name of any other response.
  std::vector<TIdIMAPValue> Values;
  // The response's lines without their line ends, a literal's bytes left
  // out (its "{n}" stays); kept only when the parser is asked to.
  std::vector<std::string> Lines;

  bool IsStatus() const;
  // Code arguments split at blanks, parentheses dropped.
  std::vector<std::string> CodeWords() const;
};

// Where the parser puts a literal's bytes. OpenLiteral is asked when a
// literal starts, with the response read so far and the values of the list
// the literal is in (a FETCH's "UID 7 BODY[]"); it returns a stream for
// the bytes, or nullptr to hold them in the value (up to the parser's
// MaxHeldLiteral).
class TIdIMAPLiteralSink {
 public:
  virtual ~TIdIMAPLiteralSink() = default;
  virtual TStream* OpenLiteral(const TIdIMAPResponse& response,
                               const std::vector<TIdIMAPValue>& siblings, uint64_t size) = 0;
};

// The response reader: a push parser that does no I/O. Feed it bytes as
// they arrive, in blocks that may end anywhere; it frames lines and
// literals first ({n} and ~{n}, of any size, streamed to the sink as they
// come), then reads the grammar of each response. Feed stops after a whole
// response, so a caller can stop reading there (STARTTLS); what it did not
// take is the caller's to feed again.
class TIdIMAPResponseParser {
 public:
  explicit TIdIMAPResponseParser(TIdIMAPLiteralSink* sink = nullptr) : sink_(sink) {}

  void SetSink(TIdIMAPLiteralSink* sink) { sink_ = sink; }
  // Bytes of one response outside its literals; a longer one is refused.
  size_t MaxLineBytes() const { return maxLineBytes_; }
  void SetMaxLineBytes(size_t value) { maxLineBytes_ = value; }
  // Literal bytes of one response held in memory (those the sink takes
  // none of), all its literals together.
  uint64_t MaxHeldLiteral() const { return maxHeldLiteral_; }
  void SetMaxHeldLiteral(uint64_t value) { maxHeldLiteral_ = value; }
  void SetKeepLines(bool value) { keepLines_ = value; }

  // Takes bytes from the front of data until a response is whole or data
  // ends; returns how many it took. Raises EIdIMAPSyntaxError for a
  // response that breaks the grammar; the parser is then reset.
  size_t Feed(const char* data, size_t size);
  size_t Feed(std::string_view data) { return Feed(data.data(), data.size()); }
  bool HasResponse() const { return done_ != nullptr; }
  std::unique_ptr<TIdIMAPResponse> TakeResponse() { return std::move(done_); }
  // Whether no response has been begun.
  bool Idle() const;
  // Whether a literal is being received, and how many of its bytes are
  // still to come.
  bool InLiteral() const { return literalLeft_ > 0 || inLiteral_; }
  uint64_t LiteralLeft() const { return literalLeft_; }
  void Reset();

 private:
  enum class TMode { Header, Values, Literal };

  size_t FeedLine(const char* data, size_t size);
  size_t FeedLiteral(const char* data, size_t size);
  void EndSegment();
  void ParseHeader(std::string_view line);
  void ParseStatusText(std::string_view rest);
  void ParseValues(std::string_view line, size_t position);
  size_t ParseQuoted(std::string_view line, size_t position);
  size_t ParseAtom(std::string_view line, size_t position);
  void StartLiteral(std::string_view line, size_t position, bool binary);
  void AddValue(TIdIMAPValue value);
  void Finish();
  [[noreturn]] void Fail(const std::string& expected, std::string_view line, size_t position);

  TIdIMAPLiteralSink* sink_;
  size_t maxLineBytes_ = 16u << 20;
  uint64_t maxHeldLiteral_ = 4u << 20;
  uint64_t heldBytes_ = 0;  // literal bytes the current response holds
  bool keepLines_ = false;

  TMode mode_ = TMode::Header;
  std::string line_;
  size_t responseBytes_ = 0;
  std::unique_ptr<TIdIMAPResponse> current_;
  // stack_[0] holds the response's values; each open list above it.
  std::vector<TIdIMAPValue> stack_;
  uint64_t literalLeft_ = 0;
  bool inLiteral_ = false;
  TStream* literalStream_ = nullptr;
  std::unique_ptr<TIdIMAPResponse> done_;
};
