#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdComponent.h"
#include "net/IdIOHandler.h"
#include "net/IdIntercept.h"
#include "net/IdRFCReply.h"
#include "platform/IdException.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdTCPConnectionError, EIdException);
// "Not Connected"
HONGYAN_DECLARE_EXCEPTION(EIdNotConnected, EIdTCPConnectionError);
// "Not enough data in buffer."
HONGYAN_DECLARE_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError);
// "No data to read."
HONGYAN_DECLARE_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
// "File \"<path>\" not found"
HONGYAN_DECLARE_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);
// "Read Timeout"
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdReadTimeout, EIdException);
// "Max line length exceeded."
HONGYAN_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
// "Reply longer than 1000 lines."
HONGYAN_DECLARE_EXCEPTION(EIdReplyTooLong, EIdException);
// "<what> must not be negative: <value>"
HONGYAN_DECLARE_EXCEPTION(EIdNegativeCount, EIdException);

// Raises EIdNegativeCount for a value below 0: a negative count or limit
// would move bytes from before the start of a buffer.
void CheckNotNegative(int64_t value, const char* what);

// Lines one reply may take, blank lines included. Servers use a few dozen
// at most; a server that never ends its reply must not fill the memory or
// hold the client for ever.
constexpr int kMaxReplyLines = 1000;

// A memory stream whose bytes are taken from the front.
class TIdSimpleBuffer : public TMemoryStream {
 public:
  using TBytesRemovedEvent = std::function<void(TIdSimpleBuffer& buffer, int64_t count)>;

  explicit TIdSimpleBuffer(TBytesRemovedEvent onBytesRemoved = nullptr)
      : onBytesRemoved_(std::move(onBytesRemoved)) {}

  // Drops the first count unread bytes; raises EIdNotEnoughDataInBuffer
  // when fewer are there, EIdNegativeCount for a count below 0.
  virtual void RemoveBytes(int64_t count);
  // The first count unread bytes, removed.
  std::string ExtractBytes(int64_t count);
  // The first unread byte.
  virtual const char* UnreadStart() const { return Memory(); }

 protected:
  void CheckAvailable(int64_t count);
  void BytesRemoved(int64_t count);

 private:
  TBytesRemovedEvent onBytesRemoved_;
};

// A simple buffer that leaves consumed bytes at the front of its block and
// moves the unread rest down only once PackThreshold bytes have been
// consumed, so taking lines off a large queue does not move it per line.
// Size, position and seeks count from UnreadStart.
class TIdManagedBuffer : public TIdSimpleBuffer {
 public:
  explicit TIdManagedBuffer(TBytesRemovedEvent onBytesRemoved = nullptr)
      : TIdSimpleBuffer(std::move(onBytesRemoved)) {}

  int64_t ConsumedCount() const { return consumed_; }
  int64_t PackThreshold() const { return kPackThreshold; }
  const char* UnreadStart() const override { return Memory() + consumed_; }
  // How often the unread bytes have been moved down.
  int64_t PackCount() const { return packCount_; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return RawSize() - consumed_; }
  int64_t Size() const { return RawSize() - consumed_; }
  void SetSize(int64_t newSize) override;
  void Clear();
  void RemoveBytes(int64_t count) override;
  // Adds bytes at the end.
  void Append(const void* bytes, int64_t count);

 private:
  static constexpr int64_t kPackThreshold = 32768;

  int64_t RawSize() const { return static_cast<int64_t>(Bytes().size()); }
  int64_t RawPosition() { return TMemoryStream::Seek(0, TSeekOrigin::soCurrent); }
  void Pack();

  int64_t consumed_ = 0;
  int64_t packCount_ = 0;
};

enum TIdMaxLineAction { maException, maSplit };

class TIdTCPConnection;
using TIdNotifyEvent = std::function<void(TIdTCPConnection& sender)>;
// Accepted reply codes; an empty list accepts every code.
using TIdReplyCodes = std::vector<int16_t>;

// A buffered connection over a transport: line, byte and command/reply
// operations that block until done. Received bytes wait in an input queue;
// writes are not buffered. A close by the peer is noticed by the receive or
// send that meets it and finished (transport closed, "Disconnected."
// reported, OnDisconnected fired) by the next operation that looks at the
// connection; bytes still queued stay readable.
class TIdTCPConnection : public TIdComponent {
 public:
  TIdTCPConnection();
  // Closes the transport without status reports or events; sends nothing.
  ~TIdTCPConnection() override;

  // Clear bit 7 of every received byte.
  bool ASCIIFilter() const { return asciiFilter_; }
  void SetASCIIFilter(bool value) { asciiFilter_ = value; }
  // Not owned; forgotten when it is destroyed.
  TIdConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TIdConnectionIntercept* intercept);
  // The transport. Setting one frees a transport the connection created
  // itself; one set from outside is not owned and is forgotten when it is
  // destroyed.
  TIdIOHandler* IOHandler() const { return ioHandler_; }
  void SetIOHandler(TIdIOHandler* transport);
  // The transport's no-delay hint and cancel (TIdIOHandler); nothing
  // without a transport.
  void SetNoDelay(bool value) {
    if (ioHandler_ != nullptr) ioHandler_->SetNoDelay(value);
  }
  void Cancel() {
    if (ioHandler_ != nullptr) ioHandler_->Cancel();
  }
  // Longest line ReadLine accepts, in bytes before the terminator; 0: any.
  // A negative value raises EIdNegativeCount.
  int MaxLineLength() const { return maxLineLength_; }
  void SetMaxLineLength(int value);
  TIdMaxLineAction MaxLineAction() const { return maxLineAction_; }
  void SetMaxLineAction(TIdMaxLineAction value) { maxLineAction_ = value; }
  // Longest wait of one receive, and of a send for room to put its bytes,
  // in milliseconds; 0: no limit. A send that waits longer raises
  // EIdSocketError 10060 and closes the connection.
  int ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(int value) { readTimeout_ = value; }
  // Most bytes one receive takes.
  int RecvBufferSize() const { return recvBufferSize_; }
  void SetRecvBufferSize(int value) { recvBufferSize_ = value; }
  // Chunk size of stream and file writes.
  int SendBufferSize() const { return sendBufferSize_; }
  void SetSendBufferSize(int value) { sendBufferSize_ = value; }
  const TIdNotifyEvent& OnDisconnected() const { return onDisconnected_; }
  void SetOnDisconnected(TIdNotifyEvent handler) { onDisconnected_ = std::move(handler); }

  // Set by the last ReadLine.
  bool LineWasSplit() const { return lineWasSplit_; }
  bool LineTimedOut() const { return lineTimedOut_; }
  // The last reply read; every reply read replaces it.
  TIdRFCReply& LastReply() { return lastReply_; }
  // Bytes received and not yet consumed.
  const TIdManagedBuffer& InputQueue() const { return inputQueue_; }

  // Receive side.
  virtual void FireDisconnected();
  virtual void ResetInput();
  // Everything until the peer closes, in one read work bracket.
  virtual std::string ReadAll();
  // Finishes a close that a receive or send has noticed; raises
  // EIdConnClosedGracefully when disconnected and raiseWhenDisconnected,
  // unless bytes are queued and ignoreQueuedBytes is false.
  virtual void CheckDisconnected(bool raiseWhenDisconnected, bool ignoreQueuedBytes);
  virtual int64_t CheckPeerClosed(bool raiseWhenDisconnected);
  virtual int16_t CheckReplyCode(int16_t code, const TIdReplyCodes& accepted);
  virtual bool IsConnected();
  virtual void CloseConnection();
  virtual void DisconnectTransport();
  virtual int16_t ReadReply(const TIdReplyCodes& accepted);
  // Raises EIdProtocolReplyError from LastReply.
  virtual void RaiseReplyError();
  template <class TException>
  [[noreturn]] void RaiseReplyErrorAs() {
    throw TException(lastReply_.Text().Text());
  }
  // One receive into the input queue. timeOut: -1 the ReadTimeout, -2 no
  // limit. Returns the bytes added, 0 when the connection is closed, -1 when
  // the wait ran out and raiseOnTimeOut is false.
  virtual int64_t ReceiveMore(bool raiseWhenDisconnected = true, int timeOut = -1,
                              bool raiseOnTimeOut = true);
  // A line without its terminator (an empty terminator is LF; after LF one
  // CR is cut too). maxLength -1: MaxLineLength; below -1 it raises
  // EIdNegativeCount. With an explicit time-out
  // that runs out, and when the peer closes with a partial line queued, the
  // result is empty with LineTimedOut set.
  virtual std::string ReadLine(std::string_view terminator = "\n", int timeOut = -1,
                               int maxLength = -1);
  // Sends one command line and reads the reply, checked against accepted.
  // A command holding CR, LF or NUL raises EIdCommandInjection before
  // anything is sent. An override must bring the other form into scope
  // (using TIdTCPConnection::SendCommand).
  virtual int16_t SendCommand(std::string_view command, const TIdReplyCodes& accepted);
  // accepted -1: any code.
  int16_t SendCommand(std::string_view command, int16_t accepted = -1);
  virtual void WriteText(std::string_view text);
  // The text and CR LF in one send.
  virtual void WriteLine(std::string_view text);
  // From the stream's position (its start when fromStart) to its end, or
  // size bytes when size is not 0, in chunks of SendBufferSize.
  virtual void WriteStreamData(TStream& stream, bool fromStart = true, bool sendCount = false,
                               int64_t size = 0);
  // Returns the file's size. POSIX sockets offer no whole-file send that
  // cannot raise SIGPIPE, so the file always goes out through
  // WriteStreamData and fastPathAllowed changes nothing.
  virtual int64_t WriteFileContents(const std::string& path, bool fastPathAllowed = true);

  // Trimmed lines, skipping empty ones, at most maxAttempts; empty when
  // every attempt was empty.
  std::string ReadNonEmptyLine(int maxAttempts);
  void ReadBytes(void* destination, int64_t count);
  // Whatever one receive brings, with what was queued.
  std::string ReadAvailable();
  // Reads one reply into LastReply without checking it. A reply that
  // cannot be read whole (time-out, overlong line, lost connection) leaves
  // the exchange out of step, so the connection is closed before that
  // failure passes on.
  void CollectReplyLines();
  std::string ReadReplyLine(int& linesLeft);

  // The central send: the intercept sees the block, then the transport gets
  // it until all of it is sent; counted as write work.
  void WriteBytes(const void* source, int64_t count);
  void WriteLines(const TStringList& lines, bool sendCount = false);
  void WriteInt32(int32_t value, bool networkOrder = true);

 protected:
  bool TransportOwned() const { return transportOwned_; }
  // Makes transport the IOHandler, owned by this connection.
  void SetOwnedIOHandler(std::unique_ptr<TIdIOHandler> transport);
  void Notification(TIdBaseComponent& other) override;

 private:
  int64_t ReceiveChunk(bool raiseWhenDisconnected);
  int64_t FindInInputQueue(std::string_view terminator, int64_t from) const;
  std::string LineTooLong(int maxLength);
  void SendBlock(const char* bytes, int64_t count);
  void WaitUntilWritable();
  void FreeOwnedTransport();

  bool asciiFilter_ = false;
  TIdConnectionIntercept* intercept_ = nullptr;
  TIdIOHandler* ioHandler_ = nullptr;
  std::unique_ptr<TIdIOHandler> ownedTransport_;
  bool transportOwned_ = false;
  int maxLineLength_ = 16384;
  TIdMaxLineAction maxLineAction_ = maException;
  int readTimeout_ = 0;
  int recvBufferSize_ = 32768;
  int sendBufferSize_ = 32768;
  TIdNotifyEvent onDisconnected_;

  TIdManagedBuffer inputQueue_;
  TIdSimpleBuffer chunkBuffer_;
  TIdRFCReply lastReply_;
  bool closeSeen_ = false;
  bool lineWasSplit_ = false;
  bool lineTimedOut_ = false;
  std::string lineScratch_;
};
