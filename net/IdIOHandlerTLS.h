#pragma once

#include <memory>
#include <string>

#include "net/IdIOHandlerSocket.h"

// A TLS hand-shake or certificate check failed, or the TLS layer of an open
// connection broke. The text says why in the user's terms, e.g.
// "certificate verify failed: certificate has expired" or
// "TLS handshake failed: wrong version number". The connection is closed
// and nothing more is sent on it.
HONGYAN_DECLARE_EXCEPTION(EIdTLSError, EIdException);

// The socket transport with TLS on demand: plain until StartTLS, then every
// receive and send goes through the TLS session over the same socket. The
// connection above does not change; reads still wait in the socket
// handler's slices, so ReadTimeout, the anti-freeze pump and cancellation
// hold over TLS too, hand-shake included. The TLS session ends with the
// transport.
class TIdIOHandlerTLS : public TIdIOHandlerSocket {
 public:
  TIdIOHandlerTLS();
  ~TIdIOHandlerTLS() override;

  // The CA certificates (PEM) the server's certificate must chain to;
  // empty: the system's trust store (OpenSSL's default paths, so
  // SSL_CERT_FILE and SSL_CERT_DIR apply).
  const std::string& CAFile() const { return caFile_; }
  void SetCAFile(std::string value) { caFile_ = std::move(value); }

  // Hand-shakes as the client over the connected socket (TLS 1.2 or newer)
  // and verifies the server's certificate for host (a name, sent as SNI, or
  // an IPv4/IPv6 address). milliseconds: the longest wait for the server
  // (negative: no limit); running out raises EIdReadTimeout. Any other
  // failure closes the transport and raises EIdTLSError.
  void StartTLS(const std::string& host, int milliseconds);
  bool TLSActive() const;
  // "TLSv1.3 TLS_AES_256_GCM_SHA384, certificate CN=localhost"; empty
  // without TLS.
  std::string TLSDescription() const;

  void CloseTransport() override;
  void ConnectTransport(const std::string& host, int port, int timeOut, int clientPortMin,
                        int clientPortMax, int boundPort, const std::string& boundIP) override;
  void OpenTransport() override;
  // True also when TLS holds decrypted bytes, or the peer's close or an
  // error is waiting to be received. Records that carry no application data
  // (TLS 1.3 session tickets) are taken in and the wait goes on.
  bool WaitReadable(int milliseconds) override;
  int64_t ReceiveBytesRaw(void* buffer, int64_t length) override;
  // The wait also bounds a TLS send that finds no room for the rest of its
  // record.
  bool WaitWritable(int milliseconds) override;
  int64_t SendBytesRaw(const void* buffer, int64_t length) override;
  int LastErrorNumber() const override;

 private:
  struct TSession;

  void Handshake(int milliseconds);
  bool WaitForSocket(bool forReading, int milliseconds);
  int64_t ReadFailure(int sslError);
  [[noreturn]] void FailHandshake(int result);
  [[noreturn]] void FailSession(const std::string& why);
  void EndSession(bool sendCloseNotify);

  std::string caFile_;
  std::unique_ptr<TSession> session_;
};
