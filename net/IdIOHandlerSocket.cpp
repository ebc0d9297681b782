#include "net/IdIOHandlerSocket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdStack.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr int kConnectSlice = 125;
// The limit of a connect without one of its own while the window must stay
// responsive.
constexpr int kAntiFreezeConnectTimeOut = 120000;

// Connects a socket on a thread of its own, so the caller can wait in
// slices and give up. The connect is non-blocking and watched together with
// a wake-up event: Stop ends the thread at once, never after the system's
// own connect time-out. The destructor stops and joins the thread, so it
// never outlives the socket it works on.
class TIdConnectThread {
 public:
  explicit TIdConnectThread(TIdSocketHandle& handle) : handle_(handle) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) TIdStack::RaiseSocketError(TIdStack::TranslateSystemError(errno));
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      ::close(wakeFd_);
      throw;
    }
  }

  ~TIdConnectThread() {
    Stop();
    ::close(wakeFd_);
  }

  TIdConnectThread(const TIdConnectThread&) = delete;
  TIdConnectThread& operator=(const TIdConnectThread&) = delete;

  // Waits at most milliseconds for the thread to finish; true when it has.
  bool WaitFinished(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finishedChanged_.wait_for(lock, Milliseconds(std::max(0, milliseconds)),
                                     [this] { return finished_; });
  }

  bool Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

  // Ends the thread and waits for it.
  void Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }

  // The socket error text of a failed connect; read after Stop.
  const std::string& ErrorMessage() const { return errorMessage_; }

 private:
  void Run() {
    const int result = handle_.ConnectUntilWoken(wakeFd_);
    try {
      // A socket closed under the connect gives one of these two; that
      // close is the caller giving up, not a failure to report.
      if (result > 0 && result != kIdErrBadFile && result != kIdErrNotSocket) {
        errorMessage_ = TIdStack::SocketErrorText(result);
      }
    } catch (...) {
      errorMessage_.clear();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
  }

  TIdSocketHandle& handle_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  bool finished_ = false;
  std::string errorMessage_;
  std::thread thread_;
};

int MillisecondsUntil(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<Milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

}  // namespace

void TIdIOHandlerSocket::OpenTransport() {
  if (binding_) {
    binding_->Reset();
  } else {
    binding_ = std::make_unique<TIdSocketHandle>();
  }
}

void TIdIOHandlerSocket::ConnectTransport(const std::string& host, int port, int timeOut,
                                          int clientPortMin, int clientPortMax, int boundPort,
                                          const std::string& boundIP) {
  if (!binding_) binding_ = std::make_unique<TIdSocketHandle>();
  if (!TIdStack::IsIPText(host)) ReportStatus(hsResolving, {host});
  const std::vector<std::string> addresses = ResolveForConnect(host, boundIP);

  int limit = -1;  // no thread: a direct connect
  if (timeOut != -1 && timeOut != 0) {
    limit = timeOut;
  } else if (TIdAntiFreezeBase::AntiFreezeApplies()) {
    limit = kAntiFreezeConnectTimeOut;
  }
  // One time-out for all the addresses together.
  const bool unlimited = limit < 0;
  const Clock::time_point end = Clock::now() + Milliseconds(unlimited ? 0 : limit);
  for (size_t i = 0; i < addresses.size(); ++i) {
    const bool last = i + 1 == addresses.size();
    try {
      const int family = TIdStack::IsIPv6Text(addresses[i]) ? AF_INET6 : AF_INET;
      binding_->AllocateSocket(family);
      binding_->SetClientPortMin(clientPortMin);
      binding_->SetClientPortMax(clientPortMax);
      binding_->Bind(boundIP, boundPort);
      binding_->SetPeer(addresses[i], port);
      if (!useNagle_) binding_->SetNoDelay(true);
      ReportStatus(hsConnecting, {binding_->PeerIP()});
      if (limit == -1 && (timeOut == -1 || timeOut == 0)) {
        binding_->Connect();
      } else {
        ConnectWithTimeOut(timeOut == -2 ? -2 : std::max(1, MillisecondsUntil(end)));
      }
      binding_->UpdateBindings();
      return;
    } catch (const EIdConnectTimeout&) {
      throw;
    } catch (const EIdConnectException&) {
      if (last) throw;
    } catch (const EIdSocketError&) {
      if (last) throw;
    }
    CloseTransport();
  }
}

// The addresses to try; with a local address to bind to, only those of its
// family.
std::vector<std::string> TIdIOHandlerSocket::ResolveForConnect(const std::string& host,
                                                               const std::string& boundIP) const {
  std::vector<std::string> addresses =
      addressLookup_ ? addressLookup_(host) : TIdStack::LookupHostAddresses(host, lookupLocalhost_);
  if (addresses.empty()) TIdStack::RaiseSocketError(kIdErrHostNotFound);
  if (boundIP.empty()) return addresses;
  const bool boundIPv6 = TIdStack::IsIPv6Text(TIdStack::WithoutBrackets(boundIP));
  std::vector<std::string> sameFamily;
  for (const std::string& address : addresses) {
    if (TIdStack::IsIPv6Text(address) == boundIPv6) sameFamily.push_back(address);
  }
  return sameFamily.empty() ? addresses : sameFamily;
}

// Waits for the connect thread in slices, pumping after each; a slice ends
// early when the thread finishes. milliseconds: -2 (or any negative) for
// no limit.
void TIdIOHandlerSocket::ConnectWithTimeOut(int milliseconds) {
  TIdConnectThread thread(*binding_);
  const int slice = TIdAntiFreezeBase::AntiFreezeApplies()
                        ? std::min(kConnectSlice, TIdAntiFreezeBase::SliceLength())
                        : kConnectSlice;
  if (milliseconds < 0) {
    for (bool finished = false; !finished;) {
      finished = thread.WaitFinished(slice);
      TIdAntiFreezeBase::PumpIfAllowed(true, false);
    }
  } else {
    const Clock::time_point end = Clock::now() + Milliseconds(milliseconds);
    bool finished = false;
    while (!finished && MillisecondsUntil(end) > slice) {
      thread.WaitFinished(slice);
      TIdAntiFreezeBase::PumpIfAllowed(true, false);
      finished = thread.Finished();
    }
    if (!finished) thread.WaitFinished(MillisecondsUntil(end));
  }

  if (!thread.Finished()) {
    thread.Stop();
    CloseTransport();
    throw EIdConnectTimeout("Connect timed out.");
  }
  thread.Stop();
  if (!thread.ErrorMessage().empty()) throw EIdConnectException(thread.ErrorMessage());
}

bool TIdIOHandlerSocket::TransportConnected() {
  return binding_ && binding_->Opened();
}

// With the anti-freeze a wait is cut into slices of its IdleTimeOut, the
// first slice taking the remainder, and it pumps after each; without it the
// wait is one piece.
bool TIdIOHandlerSocket::WaitReadable(int milliseconds) {
  if (!TransportConnected()) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  if (!TIdAntiFreezeBase::AntiFreezeApplies()) return WaitOneSlice(milliseconds);

  const int slice = TIdAntiFreezeBase::SliceLength();
  if (milliseconds < 0) {
    while (!WaitOneSlice(slice)) {
    }
    return true;
  }
  if (milliseconds <= slice) return WaitOneSlice(milliseconds);
  const int fullSlices = (milliseconds - 1) / slice;
  if (WaitOneSlice(milliseconds - fullSlices * slice)) return true;
  for (int i = 0; i < fullSlices; ++i) {
    if (WaitOneSlice(slice)) return true;
  }
  return false;
}

bool TIdIOHandlerSocket::WaitOneSlice(int milliseconds) {
  // A message handler run by the pump may have closed the connection.
  if (!TransportConnected()) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  const bool readable = binding_->Readable(milliseconds);
  TIdAntiFreezeBase::PumpIfAllowed(!readable, false);
  return readable;
}

int64_t TIdIOHandlerSocket::ReceiveBytesRaw(void* buffer, int64_t length) {
  CheckOpenForTransfer();
  return binding_->Receive(buffer, length);
}

bool TIdIOHandlerSocket::WaitWritable(int milliseconds) {
  CheckOpenForTransfer();
  return binding_->Writable(milliseconds);
}

int64_t TIdIOHandlerSocket::SendBytesRaw(const void* buffer, int64_t length) {
  CheckOpenForTransfer();
  return binding_->Send(buffer, length);
}

int TIdIOHandlerSocket::LastErrorNumber() const {
  return binding_ ? binding_->LastError() : 0;
}

void TIdIOHandlerSocket::CloseTransport() {
  if (binding_ && binding_->Opened()) binding_->CloseSocket();
}

void TIdIOHandlerSocket::SetNoDelay(bool value) {
  useNagle_ = !value;
  if (!binding_ || !binding_->Opened()) return;
  try {
    binding_->SetNoDelay(value);
  } catch (const EIdSocketError&) {
    // The writes are still sent, only later.
  }
}

void TIdIOHandlerSocket::Cancel() {
  // A connect may still run on the connect thread: the socket must stay
  // where it is. Shutting it down ends the connect, the wait and any send.
  if (binding_ && binding_->Opened()) ::shutdown(binding_->Handle(), SHUT_RDWR);
}

void TIdIOHandlerSocket::CheckOpenForTransfer() const {
  if (!binding_ || !binding_->Opened()) throw EIdClosedSocket("Disconnected.");
}
