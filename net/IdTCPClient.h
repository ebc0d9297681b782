#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/IdSocks.h"
#include "net/IdTCPConnection.h"
#include "net/IdTLSPolicy.h"

// tmImplicit: TLS from the first byte, hand-shaken right after the TCP
// connect.
enum TIdTLSMode { tmNone, tmImplicit };

// Why the upgrade to TLS of a clear-text connection did not happen.
enum class TIdStartTLSFault {
  NotOffered,            // the server does not announce the upgrade
  BytesBeforeHandshake,  // bytes came with or after the server's go-ahead
};

// The protocol's part of the upgrade to TLS: whether the server offers it,
// whether the connection may stay in clear text when it does not, the
// command that asks for it (raising the protocol's error when refused), and
// the protocol's error for a fault (it must raise).
struct TIdStartTLSStep {
  bool Offered = false;
  bool ClearTextAllowed = false;
  std::function<void()> Request;
  std::function<void(TIdStartTLSFault fault, int64_t earlyBytes)> Fail;
};

// "Already connected."
HONGYAN_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException);

// A connection that opens itself to Host and Port. The first OpenConnection
// creates a socket transport (TLS-capable) that the client owns;
// CloseConnection frees it.
class TIdTCPClient : public TIdTCPConnection {
 public:
  TIdTCPClient() = default;

  // Local address to bind to; empty: any.
  const std::string& BoundIP() const { return boundIP_; }
  void SetBoundIP(std::string value) { boundIP_ = std::move(value); }
  // Local port to bind to; 0: any.
  int BoundPort() const { return boundPort_; }
  void SetBoundPort(int value) { boundPort_ = value; }
  // Local port range tried when BoundPort is 0; both 0: not used.
  int BoundPortMin() const { return boundPortMin_; }
  void SetBoundPortMin(int value) { boundPortMin_ = value; }
  int BoundPortMax() const { return boundPortMax_; }
  void SetBoundPortMax(int value) { boundPortMax_ = value; }
  // Server name, IPv4 address or IPv6 address ("::1" or "[::1]"). Every
  // address of a name is tried in order until one accepts the connection.
  const std::string& Host() const { return host_; }
  virtual void SetHost(std::string value) { host_ = std::move(value); }
  int Port() const { return port_; }
  virtual void SetPort(int value) { port_ = value; }
  // Whether "localhost" is looked up like any name (so ::1 is tried too)
  // instead of meaning 127.0.0.1.
  bool LookupLocalhost() const { return lookupLocalhost_; }
  void SetLookupLocalhost(bool value) { lookupLocalhost_ = value; }
  TIdTLSMode TLSMode() const { return tlsMode_; }
  void SetTLSMode(TIdTLSMode value) { tlsMode_ = value; }
  // The CA certificates (PEM file) a server certificate must chain to;
  // empty: the system's trust store.
  const std::string& CAFile() const { return caFile_; }
  void SetCAFile(std::string value) { caFile_ = std::move(value); }
  // The SOCKS proxy to connect through; by default none. When set,
  // OpenConnection connects to the proxy, has it connect to Host and Port
  // (waiting at most ReadTimeout for each answer), and only then starts
  // TLS, so implicit TLS, StartTLS and the certificate check still go to
  // Host. A refusal raises EIdSocksError and closes the connection.
  const TIdSocksInfo& SocksInfo() const { return socksInfo_; }
  void SetSocksInfo(TIdSocksInfo value) { socksInfo_ = std::move(value); }
  const TIdNotifyEvent& OnConnected() const { return onConnected_; }
  void SetOnConnected(TIdNotifyEvent handler) { onConnected_ = std::move(handler); }
  // Kept for subclasses that log in; the client itself does not use them.
  const std::string& Username() const { return username_; }
  void SetUsername(std::string value) { username_ = std::move(value); }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string value) { password_ = std::move(value); }

  virtual void FireConnected();
  // timeOut: -1 or 0 the default rule (a connect thread with 120000 ms
  // while the anti-freeze applies, else a direct connect), -2 no limit,
  // else milliseconds. A failure closes the socket and passes the exception
  // on; the transport stays for the next attempt.
  virtual void OpenConnection(int timeOut = -1);
  // Opens, reads until the peer closes, and closes.
  virtual std::string ConnectAndReadAll();

  // Turns the open connection into a TLS one: throws away what the input
  // queue holds (bytes sent before the hand-shake are never read as a
  // reply) and returns their count, then hand-shakes and verifies the
  // certificate for Host, waiting at most ReadTimeout. A stalled hand-shake
  // raises EIdReadTimeout, any other failure EIdTLSError (declared in
  // net/IdIOHandlerTLS.h); either closes the connection.
  int64_t StartTLS();
  // The upgrade every protocol takes by policy: nothing under TLS already
  // or with tpNone; not offered, clear text when step allows it, else
  // Fail; otherwise Request, StartTLS (a failed hand-shake closes the
  // connection), and Fail should bytes have come before the hand-shake.
  // True when the connection has just been upgraded: the protocol then
  // asks for the server's capabilities again.
  bool NegotiateStartTLS(TIdTLSPolicy policy, const TIdStartTLSStep& step);
  bool TLSActive() const;
  // Protocol, cipher and certificate subject, e.g. "TLSv1.3
  // TLS_AES_256_GCM_SHA384, certificate CN=localhost"; empty without TLS.
  std::string TLSDescription() const;

 private:
  void ConnectOpenedTransport(int timeOut);
  void HandshakeTLS();

  std::string boundIP_;
  int boundPort_ = 0;
  int boundPortMin_ = 0;
  int boundPortMax_ = 0;
  std::string host_;
  int port_ = 0;
  bool lookupLocalhost_ = false;
  TIdTLSMode tlsMode_ = tmNone;
  std::string caFile_;
  TIdSocksInfo socksInfo_;
  TIdNotifyEvent onConnected_;
  std::string username_;
  std::string password_;
};
