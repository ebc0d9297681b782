#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"

// "Connect timed out.": a connect with a time-out got no answer in time.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdConnectTimeout, EIdException);
// A connect on the connect thread failed; the message is the socket error
// text.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdConnectException, EIdException);

// The transport over one TCP socket (IPv4 or IPv6). A connect tries the
// host's addresses in order until one accepts, all within one time-out; a
// connect with a time-out runs on a connect thread while the calling thread
// waits in slices of at most 125 ms and lets the anti-freeze pump; reads
// wait in slices of the anti-freeze's IdleTimeOut.
class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  TIdIOHandlerSocket() = default;

  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool value) { useNagle_ = value; }
  // Whether "localhost" goes through the system's lookup (and so may give
  // ::1 too) instead of meaning 127.0.0.1.
  bool LookupLocalhost() const { return lookupLocalhost_; }
  void SetLookupLocalhost(bool value) { lookupLocalhost_ = value; }
  // Replaces the host lookup (a name's addresses in the order to try);
  // empty: TIdStack::LookupHostAddresses.
  using TAddressLookup = std::function<std::vector<std::string>(const std::string& host)>;
  const TAddressLookup& AddressLookup() const { return addressLookup_; }
  void SetAddressLookup(TAddressLookup lookup) { addressLookup_ = std::move(lookup); }
  // The socket object; none before the first OpenTransport.
  TIdSocketHandle* Binding() const { return binding_.get(); }

  void CloseTransport() override;
  void ConnectTransport(const std::string& host, int port, int timeOut, int clientPortMin,
                        int clientPortMax, int boundPort, const std::string& boundIP) override;
  bool TransportConnected() override;
  void OpenTransport() override;
  bool WaitReadable(int milliseconds) override;
  int64_t ReceiveBytesRaw(void* buffer, int64_t length) override;
  bool WaitWritable(int milliseconds) override;
  int64_t SendBytesRaw(const void* buffer, int64_t length) override;
  int LastErrorNumber() const override;
  void SetNoDelay(bool value) override;
  void Cancel() override;

 private:
  std::vector<std::string> ResolveForConnect(const std::string& host,
                                             const std::string& boundIP) const;
  void ConnectWithTimeOut(int milliseconds);
  bool WaitOneSlice(int milliseconds);
  void CheckOpenForTransfer() const;

  bool useNagle_ = true;
  bool lookupLocalhost_ = false;
  TAddressLookup addressLookup_;
  std::unique_ptr<TIdSocketHandle> binding_;
};
