#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Stream.h"

// Whether a line that begins with "." gets one more in front: the dot rule
// of SMTP's data transfer (RFC 5321 4.5.2), which only the DATA path asks
// for; a file, a Maildir or an IMAP literal holds the text as it is.
enum class TIdDotRule { drStuff, drNone };

// Message text on its way to a sink, one stage for every line of it,
// wherever the writes cut the text:
// - a CR or LF that is not part of a CR LF pair becomes CR LF, and the line
//   after it is a line like any other;
// - with drStuff (the SMTP DATA path, between the server's go for DATA and
//   the end-of-data line), a line that begins with "." gets one more "."
//   in front; the server takes it off again. So nothing the text holds can
//   end the data early or start a command.
//
// The result is gathered into blocks of blockSize bytes; a full block goes
// to the sink at once, the rest when Flush is called. The sink only ever
// sees whole blocks, each in one write.
class TIdMessageTextStream : public TStream {
 public:
  // sink is not owned. A blockSize below 1 counts as 1.
  TIdMessageTextStream(TStream& sink, int64_t blockSize, TIdDotRule dots = TIdDotRule::drStuff);
  TIdMessageTextStream(const TIdMessageTextStream&) = delete;
  TIdMessageTextStream& operator=(const TIdMessageTextStream&) = delete;

  // Takes count bytes of text; returns count.
  int64_t Write(const void* buffer, int64_t count) override;
  // The stream is write-only: reads give nothing, it cannot be positioned.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  void WriteText(std::string_view text) { Put(text.data(), text.data() + text.size()); }
  // text and CR LF.
  void WriteLine(std::string_view text);

  // Hands the gathered bytes to the sink. A block the sink failed to take
  // is dropped, not offered again: the sink's error says what happened.
  void Flush();
  // Flush on the way out of a failure: the text produced before it still
  // goes out, and a failure of that flush is dropped so the first error is
  // the one reported.
  void FlushAfterFailure() noexcept;

  // Bytes gathered and not yet handed to the sink.
  int64_t Pending() const { return static_cast<int64_t>(used_); }

 private:
  void Put(const char* text, const char* end);
  void Append(const char* bytes, size_t count);

  TStream& sink_;
  bool stuffDots_;
  size_t capacity_;
  std::unique_ptr<char[]> block_;
  size_t used_ = 0;
  bool atLineStart_ = true;
  // The last byte was a CR, already sent as CR LF: an LF right after it is
  // the rest of that pair.
  bool skipLineFeed_ = false;
};
