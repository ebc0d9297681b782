#include "net/IdTCPConnection.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "net/IdAntiFreeze.h"
#include "net/IdStack.h"
#include "platform/SysUtils.h"

void CheckNotNegative(int64_t value, const char* what) {
  if (value < 0) {
    throw EIdNegativeCount(std::string(what) + " must not be negative: " + std::to_string(value));
  }
}

namespace {

// The most one send hands over while an anti-freeze applies.
constexpr int64_t kPumpedSendPiece = 16384;

using TClock = std::chrono::steady_clock;

// True once writable, false when timeOut (milliseconds, 0 or less: no
// limit) ran out. A handler run by the pump may have closed the connection.
bool WaitWritablePumping(TIdIOHandler* const& transport, int timeOut) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeOut);
  for (;;) {
    if (transport == nullptr || !transport->TransportConnected()) {
      throw EIdNotConnected("Not Connected");
    }
    int slice = TIdAntiFreezeBase::SliceLength();
    if (timeOut > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0) return false;
      slice = static_cast<int>(std::min<int64_t>(slice, left));
    }
    const bool writable = transport->WaitWritable(slice);
    TIdAntiFreezeBase::PumpDuringWriteIfAllowed(!writable);
    if (writable) return true;
  }
}

}  // namespace

// ---- Buffers ----

void TIdSimpleBuffer::CheckAvailable(int64_t count) {
  CheckNotNegative(count, "Byte count");
  if (count > Size()) throw EIdNotEnoughDataInBuffer("Not enough data in buffer.");
}

void TIdSimpleBuffer::BytesRemoved(int64_t count) {
  if (onBytesRemoved_) onBytesRemoved_(*this, count);
}

void TIdSimpleBuffer::RemoveBytes(int64_t count) {
  CheckAvailable(count);
  const int64_t size = Size();
  if (count == size) {
    Clear();
  } else {
    std::memmove(Memory(), Memory() + count, static_cast<size_t>(size - count));
    SetSize(size - count);
  }
  BytesRemoved(count);
}

std::string TIdSimpleBuffer::ExtractBytes(int64_t count) {
  CheckAvailable(count);
  std::string bytes(UnreadStart(), static_cast<size_t>(std::max<int64_t>(0, count)));
  RemoveBytes(count);
  return bytes;
}

// The memory stream's own Read, Seek and SetSize consult the virtual Size,
// which here leaves out the consumed bytes; these overrides therefore work
// on the raw block themselves.
int64_t TIdManagedBuffer::Read(void* buffer, int64_t count) {
  const int64_t position = RawPosition();
  const int64_t n = std::clamp<int64_t>(RawSize() - position, 0, std::max<int64_t>(0, count));
  if (n > 0) std::memcpy(buffer, Memory() + position, static_cast<size_t>(n));
  TMemoryStream::Seek(position + n, TSeekOrigin::soBeginning);
  return n;
}

int64_t TIdManagedBuffer::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      target = consumed_ + offset;
      break;
    case TSeekOrigin::soCurrent:
      target = RawPosition() + offset;
      break;
    case TSeekOrigin::soEnd:
      target = RawSize() + offset;
      break;
  }
  return TMemoryStream::Seek(std::max(target, consumed_), TSeekOrigin::soBeginning) - consumed_;
}

void TIdManagedBuffer::SetSize(int64_t newSize) {
  const int64_t position = RawPosition();
  const int64_t rawSize = consumed_ + std::max<int64_t>(0, newSize);
  TMemoryStream::SetSize(rawSize);
  TMemoryStream::Seek(std::min(position, rawSize), TSeekOrigin::soBeginning);
}

void TIdManagedBuffer::Clear() {
  TMemoryStream::Clear();
  consumed_ = 0;
}

void TIdManagedBuffer::RemoveBytes(int64_t count) {
  CheckAvailable(count);
  if (count == Size()) {
    Clear();
  } else {
    consumed_ += count;
    if (consumed_ >= kPackThreshold) Pack();
  }
  BytesRemoved(count);
}

void TIdManagedBuffer::Pack() {
  const int64_t unread = Size();
  const int64_t position = RawPosition() - consumed_;
  std::memmove(Memory(), Memory() + consumed_, static_cast<size_t>(unread));
  consumed_ = 0;
  TMemoryStream::SetSize(unread);
  TMemoryStream::Seek(position, TSeekOrigin::soBeginning);
  ++packCount_;
}

void TIdManagedBuffer::Append(const void* bytes, int64_t count) {
  CheckNotNegative(count, "Byte count");
  Seek(0, TSeekOrigin::soEnd);
  WriteBuffer(bytes, count);
}

// ---- Connection: life and properties ----

TIdTCPConnection::TIdTCPConnection()
    : inputQueue_([this](TIdSimpleBuffer&, int64_t count) { AddWork(wmRead, count); }) {}

TIdTCPConnection::~TIdTCPConnection() {
  try {
    DisconnectTransport();
  } catch (...) {
    // An intercept's OnDisconnect handler may raise; a destructor cannot
    // pass that on, and the socket is closed either way below.
  }
  FreeOwnedTransport();
  SetIntercept(nullptr);
  SetIOHandler(nullptr);
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* intercept) {
  if (intercept_ != nullptr) RemoveFreeNotification(*intercept_);
  intercept_ = intercept;
  if (intercept_ != nullptr) FreeNotification(*intercept_);
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* transport) {
  if (transport == ioHandler_) return;
  FreeOwnedTransport();
  if (ioHandler_ != nullptr) RemoveFreeNotification(*ioHandler_);
  ioHandler_ = transport;
  if (ioHandler_ != nullptr) FreeNotification(*ioHandler_);
}

void TIdTCPConnection::SetOwnedIOHandler(std::unique_ptr<TIdIOHandler> transport) {
  SetIOHandler(transport.get());
  ownedTransport_ = std::move(transport);
  transportOwned_ = ownedTransport_ != nullptr;
}

void TIdTCPConnection::FreeOwnedTransport() {
  if (!ownedTransport_) return;
  if (ioHandler_ == ownedTransport_.get()) {
    RemoveFreeNotification(*ioHandler_);
    ioHandler_ = nullptr;
  }
  ownedTransport_.reset();
  transportOwned_ = false;
}

void TIdTCPConnection::Notification(TIdBaseComponent& other) {
  if (&other == intercept_) intercept_ = nullptr;
  if (&other == ioHandler_) ioHandler_ = nullptr;
}

// ---- Receive side ----

void TIdTCPConnection::FireDisconnected() {
  if (onDisconnected_) onDisconnected_(*this);
}

void TIdTCPConnection::ResetInput() {
  inputQueue_.Clear();
  closeSeen_ = false;
}

void TIdTCPConnection::CheckDisconnected(bool raiseWhenDisconnected, bool ignoreQueuedBytes) {
  bool disconnected = false;
  if (closeSeen_ || ioHandler_ == nullptr) {
    if (ioHandler_ != nullptr) {
      disconnected = true;
      if (ioHandler_->TransportConnected()) {
        DisconnectTransport();
        ReportStatus(hsDisconnected);
        FireDisconnected();
      }
    }
  } else {
    disconnected = !ioHandler_->TransportConnected();
  }
  if (disconnected && raiseWhenDisconnected && (inputQueue_.Size() == 0 || ignoreQueuedBytes)) {
    throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  }
}

bool TIdTCPConnection::IsConnected() {
  CheckDisconnected(false, false);
  return ioHandler_ != nullptr && ioHandler_->TransportConnected();
}

int64_t TIdTCPConnection::ReceiveMore(bool raiseWhenDisconnected, int timeOut,
                                      bool raiseOnTimeOut) {
  if (timeOut == -1) timeOut = readTimeout_ == 0 ? -2 : readTimeout_;
  CheckDisconnected(raiseWhenDisconnected, false);
  if (!IsConnected()) {
    if (raiseWhenDisconnected) throw EIdNotConnected("Not Connected");
    return 0;
  }
  int64_t received = 0;
  do {
    if (!ioHandler_->WaitReadable(timeOut)) {
      if (raiseOnTimeOut) throw EIdReadTimeout("Read Timeout");
      return -1;
    }
    received = ReceiveChunk(raiseWhenDisconnected);
    CheckDisconnected(raiseWhenDisconnected, false);
    // An intercept may swallow a whole chunk; then wait for more.
  } while (received == 0 && IsConnected());
  return received;
}

// One transport receive, through the intercept and the filter, appended to
// the input queue.
int64_t TIdTCPConnection::ReceiveChunk(bool raiseWhenDisconnected) {
  int64_t received = 0;
  if (ioHandler_ != nullptr) {
    // A size below 1 would read nothing and look like the peer's close.
    // The buffer keeps its size from one receive to the next (it is only
    // cut to the bytes received for an intercept), so a peer that sends a
    // byte at a time costs no clearing of the whole buffer per byte.
    const int64_t size = std::max(1, recvBufferSize_);
    if (chunkBuffer_.Size() != size) chunkBuffer_.SetSize(size);
    received = ioHandler_->ReceiveBytesRaw(chunkBuffer_.Memory(), size);
  } else if (raiseWhenDisconnected) {
    throw EIdNotConnected("Not Connected");
  }
  closeSeen_ = received == 0;
  if (received == -1) {
    const int error = ioHandler_->LastErrorNumber();
    if (error != kIdErrShutdown && error != kIdErrConnectionAborted) {
      TIdStack::RaiseSocketError(error);
    }
    // The connection is gone, but what is queued can still be read.
    received = 0;
    DisconnectTransport();
    if (inputQueue_.Size() == 0) TIdStack::RaiseSocketError(error);
  }
  if (received > 0) {
    if (intercept_ != nullptr) {
      chunkBuffer_.SetSize(received);
      chunkBuffer_.SetPosition(0);
      intercept_->InterceptReceive(chunkBuffer_);
      received = chunkBuffer_.Size();
    }
    if (asciiFilter_) {
      char* bytes = chunkBuffer_.Memory();
      for (int64_t i = 0; i < received; ++i) bytes[i] = static_cast<char>(bytes[i] & 0x7F);
    }
    inputQueue_.Append(chunkBuffer_.Memory(), received);
  }
  return received;
}

int64_t TIdTCPConnection::CheckPeerClosed(bool raiseWhenDisconnected) {
  return ReceiveMore(raiseWhenDisconnected, 1, false);
}

// Zero-based offset of the terminator in the queue, searched from about
// offset from on, or -1. A terminator that began in bytes searched before is
// still found.
int64_t TIdTCPConnection::FindInInputQueue(std::string_view terminator, int64_t from) const {
  const std::string_view queued(inputQueue_.UnreadStart(), static_cast<size_t>(inputQueue_.Size()));
  const int64_t overlap = static_cast<int64_t>(terminator.size()) - 1;
  const size_t start = static_cast<size_t>(std::max<int64_t>(0, from - overlap));
  const size_t found = queued.find(terminator, start);
  return found == std::string_view::npos ? -1 : static_cast<int64_t>(found);
}

void TIdTCPConnection::SetMaxLineLength(int value) {
  CheckNotNegative(value, "MaxLineLength");
  maxLineLength_ = value;
}

std::string TIdTCPConnection::ReadLine(std::string_view terminator, int timeOut, int maxLength) {
  if (maxLength == -1) maxLength = maxLineLength_;
  CheckNotNegative(maxLength, "Line length limit");
  if (terminator.empty()) terminator = "\n";
  lineWasSplit_ = false;
  lineTimedOut_ = false;
  int64_t found = -1;
  int64_t scanned = 0;
  for (;;) {
    const int64_t queued = inputQueue_.Size();
    if (queued > 0) {
      found = FindInInputQueue(terminator, scanned);
      scanned = queued;
    }
    if (found >= 0) {
      if (maxLength != 0 && found > maxLength) return LineTooLong(maxLength);
      break;
    }
    if (maxLength != 0 && scanned > maxLength) return LineTooLong(maxLength);
    CheckDisconnected(true, true);
    const int64_t received = ReceiveMore(true, timeOut, timeOut == -1);
    // 0: the peer closed with a partial line queued; -1: an explicit
    // time-out ran out. Either way no line, and the bytes stay queued.
    if (received <= 0) {
      lineTimedOut_ = true;
      return std::string();
    }
  }
  std::string line = inputQueue_.ExtractBytes(found + static_cast<int64_t>(terminator.size()));
  line.resize(static_cast<size_t>(found));
  if (terminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TIdTCPConnection::LineTooLong(int maxLength) {
  if (maxLineAction_ == maException) {
    throw EIdReadLnMaxLineLengthExceeded("Max line length exceeded.");
  }
  lineWasSplit_ = true;
  return inputQueue_.ExtractBytes(maxLength);
}

std::string TIdTCPConnection::ReadNonEmptyLine(int maxAttempts) {
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    std::string line = Trim(ReadLine("\n", -1, -1));
    if (!line.empty()) return line;
  }
  return std::string();
}

void TIdTCPConnection::ReadBytes(void* destination, int64_t count) {
  CheckNotNegative(count, "Byte count");
  if (count == 0 || destination == nullptr) return;
  while (inputQueue_.Size() < count) {
    ReceiveMore(true, -1, true);
    CheckDisconnected(true, true);
  }
  std::memcpy(destination, inputQueue_.UnreadStart(), static_cast<size_t>(count));
  inputQueue_.RemoveBytes(count);
}

std::string TIdTCPConnection::ReadAvailable() {
  if (IsConnected()) ReceiveMore(false, -1, true);
  return inputQueue_.ExtractBytes(inputQueue_.Size());
}

std::string TIdTCPConnection::ReadAll() {
  StartWork(wmRead, 0);
  std::string result;
  try {
    while (IsConnected()) result += ReadAvailable();
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return result;
}

// ---- Closing ----

void TIdTCPConnection::CloseConnection() {
  ReportStatus(hsDisconnecting);
  DisconnectTransport();
  FreeOwnedTransport();
  FireDisconnected();
  ReportStatus(hsDisconnected);
}

void TIdTCPConnection::DisconnectTransport() {
  if (ioHandler_ == nullptr) return;
  closeSeen_ = true;
  if (intercept_ != nullptr) intercept_->InterceptDisconnect();
  // The intercept's handler may have dropped the transport.
  if (ioHandler_ != nullptr) ioHandler_->CloseTransport();
}

// ---- Write side ----

void TIdTCPConnection::WriteBytes(const void* source, int64_t count) {
  CheckNotNegative(count, "Byte count");
  if (count == 0 || source == nullptr) return;
  CheckDisconnected(true, true);
  if (!IsConnected()) throw EIdNotConnected("Not Connected");
  if (intercept_ == nullptr) {
    // Nothing may rewrite the block, so it goes out from where it lies.
    SendBlock(static_cast<const char*>(source), count);
    return;
  }
  TIdSimpleBuffer copy;
  copy.WriteBuffer(source, count);
  copy.SetPosition(0);
  intercept_->InterceptSend(copy);
  SendBlock(copy.Memory(), copy.Size());
}

// Hands the block to the transport until all of it is sent; a short send is
// repeated for the rest.
void TIdTCPConnection::SendBlock(const char* bytes, int64_t count) {
  int64_t position = 0;
  while (position < count) {
    if (ioHandler_ == nullptr) throw EIdNotConnected("Not Connected");
    WaitUntilWritable();
    if (ioHandler_ == nullptr) throw EIdNotConnected("Not Connected");
    // Where a window waits, a send must not block it for long: a small piece
    // fits into the room that made the socket writable.
    const int64_t piece = TIdAntiFreezeBase::AntiFreezeApplies()
                              ? std::min<int64_t>(count - position, kPumpedSendPiece)
                              : count - position;
    const int64_t sent = ioHandler_->SendBytesRaw(bytes + position, piece);
    TIdAntiFreezeBase::PumpIfAllowed(false, false);
    closeSeen_ = sent == 0;
    CheckDisconnected(true, false);
    if (sent == -1) {
      const int error = ioHandler_ != nullptr ? ioHandler_->LastErrorNumber() : 0;
      if (error == kIdErrShutdown || error == kIdErrConnectionAborted ||
          error == kIdErrConnectionReset) {
        DisconnectTransport();
      }
      TIdStack::RaiseSocketError(error);
    }
    AddWork(wmWrite, sent);
    position += sent;
  }
}

// With a ReadTimeout a peer that stops reading cannot hold a send for ever.
// Part of a block may already be on the wire, so nothing sent after it
// would be read in step: the connection is given up, and the time-out is
// raised as the socket error it is.
// Where an anti-freeze applies, the wait is cut into its slices and the
// window's events are handled between them, as in a read.
void TIdTCPConnection::WaitUntilWritable() {
  if (!TIdAntiFreezeBase::AntiFreezeApplies()) {
    if (readTimeout_ <= 0 || ioHandler_->WaitWritable(readTimeout_)) return;
  } else if (WaitWritablePumping(ioHandler_, readTimeout_)) {
    return;
  }
  DisconnectTransport();
  TIdStack::RaiseSocketError(kIdErrTimedOut);
}

void TIdTCPConnection::WriteText(std::string_view text) {
  if (!text.empty()) WriteBytes(text.data(), static_cast<int64_t>(text.size()));
}

void TIdTCPConnection::WriteLine(std::string_view text) {
  // One block per line, so the line and its end go out in one send; the
  // scratch string keeps its capacity from line to line.
  lineScratch_.assign(text);
  lineScratch_ += "\r\n";
  WriteText(lineScratch_);
}

void TIdTCPConnection::WriteLines(const TStringList& lines, bool sendCount) {
  if (sendCount) WriteInt32(lines.Count(), true);
  for (const std::string& line : lines) WriteLine(line);
}

void TIdTCPConnection::WriteInt32(int32_t value, bool networkOrder) {
  uint32_t bytes = static_cast<uint32_t>(value);
  if (networkOrder) bytes = TIdStack::HostToNetwork(bytes);
  WriteBytes(&bytes, sizeof bytes);
}

void TIdTCPConnection::WriteStreamData(TStream& stream, bool fromStart, bool sendCount,
                                       int64_t size) {
  CheckNotNegative(size, "Byte count");
  if (fromStart) stream.SetPosition(0);
  const int64_t end = size == 0 ? stream.Size() : size + stream.Position();
  const int64_t total = end - stream.Position();
  if (sendCount) WriteInt32(static_cast<int32_t>(total), true);
  StartWork(wmWrite, total);
  try {
    // A chunk size below 1 would send nothing and still report success.
    const int64_t chunkSize = std::max(1, sendBufferSize_);
    std::string chunk(static_cast<size_t>(std::min(chunkSize, std::max<int64_t>(total, 1))), '\0');
    for (;;) {
      const int64_t wanted = std::min(end - stream.Position(), chunkSize);
      if (wanted <= 0) break;
      const int64_t read = stream.Read(chunk.data(), wanted);
      if (read <= 0) throw EIdNoDataToRead("No data to read.");
      WriteBytes(chunk.data(), read);
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

int64_t TIdTCPConnection::WriteFileContents(const std::string& path, bool /*fastPathAllowed*/) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    throw EIdFileNotFound(Format("File \"%s\" not found", {path}));
  }
  TFileStream file(path, TFileMode::fmOpenReadShared);
  WriteStreamData(file, true, false, 0);
  return file.Size();
}

// ---- Command and reply exchange ----

int16_t TIdTCPConnection::SendCommand(std::string_view command, const TIdReplyCodes& accepted) {
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EIdCommandInjection("Command contains CR, LF or NUL and was not sent.");
  }
  WriteLine(command);
  return ReadReply(accepted);
}

int16_t TIdTCPConnection::SendCommand(std::string_view command, int16_t accepted) {
  if (accepted == -1) return SendCommand(command, TIdReplyCodes{});
  return SendCommand(command, TIdReplyCodes{accepted});
}

int16_t TIdTCPConnection::ReadReply(const TIdReplyCodes& accepted) {
  CollectReplyLines();
  return CheckReplyCode(static_cast<int16_t>(lastReply_.NumericCode()), accepted);
}

std::string TIdTCPConnection::ReadReplyLine(int& linesLeft) {
  while (linesLeft-- > 0) {
    std::string line = ReadNonEmptyLine(1);
    if (!line.empty()) return line;
  }
  throw EIdReplyTooLong("Reply longer than " + std::to_string(kMaxReplyLines) + " lines.");
}

void TIdTCPConnection::CollectReplyLines() {
  int linesLeft = kMaxReplyLines;
  TStringList lines;
  try {
    const std::string first = ReadReplyLine(linesLeft);
    lines.Add(first);
    if (first.size() > 3 && first[3] == '-') {
      // Only the first line decides; the reply ends at the first line that
      // starts with the same code and a blank, or at a short line.
      const std::string endMarker = first.substr(0, 3) + " ";
      for (;;) {
        const std::string line = ReadReplyLine(linesLeft);
        lines.Add(line);
        if (line.size() < 4 || SameText(std::string_view(line).substr(0, 4), endMarker)) break;
      }
    }
  } catch (...) {
    // Without its whole reply the exchange is out of step: a reply that
    // comes late, or the rest of an overlong line, would be taken for the
    // answer to the next command. The connection is given up, so the next
    // use fails at once and a new connect can start afresh. The read's
    // failure is the one to report, not an intercept's on the way out.
    try {
      DisconnectTransport();
    } catch (...) {
    }
    throw;
  }
  lastReply_.ParseReply(lines);
}

int16_t TIdTCPConnection::CheckReplyCode(int16_t code, const TIdReplyCodes& accepted) {
  if (accepted.empty()) return code;
  if (std::find(accepted.begin(), accepted.end(), code) != accepted.end()) return code;
  RaiseReplyError();
  return code;
}

void TIdTCPConnection::RaiseReplyError() {
  throw EIdProtocolReplyError(lastReply_.Text().Text(), lastReply_.NumericCode());
}
