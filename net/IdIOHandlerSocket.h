#pragma once

#include <memory>
#include <string>

#include "net/IdIOHandler.h"
#include "net/IdSocketHandle.h"

// "Connect timed out.": a connect with a time-out got no answer in time.
HONGYAN_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);
// A connect on the connect thread failed; the message is the socket error
// text.
HONGYAN_DECLARE_EXCEPTION(EIdConnectException, EIdException);

// The transport over one TCP socket (IPv4). Connects with a time-out run on
// a connect thread while the calling thread waits in slices of at most
// 125 ms and lets the anti-freeze pump; reads wait in slices of the
// anti-freeze's IdleTimeOut.
class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  TIdIOHandlerSocket() = default;

  bool UseNagle() const { return useNagle_; }
  void SetUseNagle(bool value) { useNagle_ = value; }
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

 private:
  void ConnectWithTimeOut(int milliseconds);
  bool WaitOneSlice(int milliseconds);
  void CheckOpenForTransfer() const;

  bool useNagle_ = true;
  std::unique_ptr<TIdSocketHandle> binding_;
};
