#pragma once

#include <string>

#include "net/IdIOHandler.h"
#include "platform/IdException.h"

// svSocks4: the destination name is looked up here and sent as an IPv4
// address. svSocks4A: a name goes to the proxy, which looks it up.
// svSocks5: an IP address is sent as one, a name as a name; a user name
// logs in with user name and password.
enum TIdSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };

// The proxy refused the connection, refused the login, or answered what
// the protocol does not allow. The text names the version and the reason,
// e.g. "SOCKS5: connection refused by destination host".
HONGYAN_DECLARE_EXCEPTION(EIdSocksError, EIdException);

// Where and how to reach a SOCKS proxy. With svNoSocks (the default)
// connections go straight to their host.
class TIdSocksInfo {
 public:
  static constexpr int kDefaultPort = 1080;

  TIdSocksVersion Version() const { return version_; }
  void SetVersion(TIdSocksVersion value) { version_ = value; }
  // The proxy's name or address.
  const std::string& Host() const { return host_; }
  void SetHost(std::string value) { host_ = std::move(value); }
  int Port() const { return port_; }
  void SetPort(int value) { port_ = value; }
  // SOCKS 5: with a user name, the login offered to the proxy (a password
  // may be empty). SOCKS 4 and 4a: the user id of the request; no
  // password is ever sent.
  const std::string& Username() const { return username_; }
  void SetUsername(std::string value) { username_ = std::move(value); }
  const std::string& Password() const { return password_; }
  void SetPassword(std::string value) { password_ = std::move(value); }

  bool Enabled() const { return version_ != svNoSocks; }

  // Over a transport already connected to the proxy, has the proxy connect
  // to host and port (host as TIdTCPClient takes it: a name, IPv4 text or
  // IPv6 text with or without brackets). Afterwards the transport carries
  // the destination's bytes; nothing beyond the proxy's answer has been
  // read. Each wait for the proxy lasts at most milliseconds (negative: no
  // limit) and raises EIdReadTimeout when it runs out; a refusal or a
  // broken answer raises EIdSocksError, a socket failure EIdSocketError.
  // The caller closes the transport on any failure.
  void Negotiate(TIdIOHandler& transport, const std::string& host, int port,
                 int milliseconds) const;

 private:
  TIdSocksVersion version_ = svNoSocks;
  std::string host_;
  int port_ = kDefaultPort;
  std::string username_;
  std::string password_;
};
