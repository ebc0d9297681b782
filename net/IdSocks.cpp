/*
 * Asks a SOCKS4, SOCKS4a or SOCKS5 proxy, over a given transport, to connect onward to a
 * destination host and port. Negotiate picks the dialogue by version; the dialogue builds its
 * requests as byte strings, sends them through a TSocksChannel and reads the answers in exact byte
 * counts. Refusals, malformed answers, time-outs and lost connections leave as exceptions. After a
 * negotiation that returns normally, the proxy has granted the request and its answer is read to
 * the end, so the next byte on the transport belongs to the destination.
 */
#include "net/IdSocks.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "net/IdAntiFreeze.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"

namespace {

constexpr char kSocks4Granted = 0x5A;
constexpr unsigned char kMethodNone = 0x00;
constexpr unsigned char kMethodUsernamePassword = 0x02;
// The method codes are unsigned because the method byte is compared as unsigned; in a signed char
// 0xFF would be -1 and never match.
constexpr unsigned char kNoAcceptableMethod = 0xFF;
// Plain char, since these are appended to requests and matched against a char of the reply.
constexpr char kAddressIPv4 = 0x01;
constexpr char kAddressName = 0x03;
constexpr char kAddressIPv6 = 0x04;

std::string VersionName(TIdSocksVersion version) {
  switch (version) {
    case svSocks4:
      return "SOCKS4";
    case svSocks4A:
      return "SOCKS4a";
    default:
      return "SOCKS5";
  }
}

std::string Hex(unsigned char code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Sends and receives exactly the bytes of the negotiation, on the
// transport itself: the connection's ASCII filter and intercept are meant
// for the destination's bytes, and nothing past the proxy's answer may be
// taken in, since the destination may speak right after it.
class TSocksChannel {
 public:
  // The time limit holds for each single wait, not for the negotiation as a whole, so a proxy that
  // answers in small pieces can take longer in total. The transport is held by reference and must
  // outlive the channel.
  TSocksChannel(TIdIOHandler& transport, int milliseconds, std::string versionName)
      : transport_(transport), milliseconds_(milliseconds), versionName_(std::move(versionName)) {}

  [[noreturn]] void Fail(const std::string& why) const {
    throw EIdSocksError(versionName_ + ": " + why);
  }
  [[noreturn]] void Malformed() const { Fail("malformed answer from the proxy"); }

  // A send may take only part of the bytes. If 5 of 12 are taken, the next round starts at offset
  // 5 with 7 left.
  void Send(const std::string& bytes) {
    size_t position = 0;
    while (position < bytes.size()) {
      if (!transport_.WaitWritable(milliseconds_)) TIdStack::RaiseSocketError(kIdErrTimedOut);
      const int64_t sent = transport_.SendBytesRaw(bytes.data() + position,
                                                   static_cast<int64_t>(bytes.size() - position));
      TIdAntiFreezeBase::PumpIfAllowed(false, false);
      if (sent < 0) TIdStack::RaiseSocketError(transport_.LastErrorNumber());
      if (sent == 0) ClosedByProxy();
      position += static_cast<size_t>(sent);
    }
  }

  // Returns exactly count bytes or throws, so callers index the result without checking its size.
  // Each round asks only for what is still missing, which keeps later bytes in the transport.
  std::string Receive(size_t count) {
    std::string bytes(count, '\0');
    size_t position = 0;
    while (position < count) {
      if (!transport_.WaitReadable(milliseconds_)) throw EIdReadTimeout("Read Timeout");
      const int64_t received = transport_.ReceiveBytesRaw(bytes.data() + position,
                                                          static_cast<int64_t>(count - position));
      if (received < 0) TIdStack::RaiseSocketError(transport_.LastErrorNumber());
      if (received == 0) ClosedByProxy();
      position += static_cast<size_t>(received);
    }
    return bytes;
  }

  // The cast keeps a length of 200 from turning into -56 where char is signed.
  unsigned char ReceiveByte() { return static_cast<unsigned char>(Receive(1)[0]); }

 private:
  [[noreturn]] void ClosedByProxy() const {
    Fail("the proxy closed the connection during negotiation");
  }

  TIdIOHandler& transport_;
  int milliseconds_;
  std::string versionName_;
};

// High byte first, as network order demands: port 8080 is 0x1F90 and gives 1F 90.
void AppendPort(std::string& bytes, int port) {
  bytes += static_cast<char>((port >> 8) & 0xFF);
  bytes += static_cast<char>(port & 0xFF);
}

// The value is already in network order, so its bytes are copied as they lie in memory; shifting
// them out would reverse them on a little-endian machine.
void AppendIPv4(std::string& bytes, uint32_t networkAddress) {
  char address[4];
  std::memcpy(address, &networkAddress, sizeof address);
  bytes.append(address, sizeof address);
}

// A name the proxy looks up. Names never hold blanks or control bytes;
// refusing them keeps a host setting from smuggling a terminator or a
// second field into the request.
void CheckDestinationName(const TSocksChannel& channel, const std::string& name) {
  if (name.empty()) channel.Fail("no destination host given");
  for (const char c : name) {
    // Unsigned, so that bytes from 0x80 up are not negative and caught by the test for 0x20 and
    // below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      channel.Fail("destination host name holds a blank or control character");
    }
  }
}

// Layout: version 4, command 1, port, IPv4 address, user id, zero byte; SOCKS4a adds the name and
// another zero byte. Host "host", port 80 and an empty user id give 04 01 00 50 00 00 00 01 00,
// then "host" and 00, 14 bytes in all.
std::string Socks4Request(const TSocksChannel& channel, TIdSocksVersion version,
                          const std::string& host, int port, const std::string& userId) {
  // A zero byte ends the user id field, so one inside it would cut the id short and shift what
  // follows.
  if (userId.find('\0') != std::string::npos) channel.Fail("user id holds a zero byte");
  if (TIdStack::IsIPv6Text(TIdStack::WithoutBrackets(host))) {
    channel.Fail("an IPv6 destination needs SOCKS5");
  }
  std::string request{'\x04', '\x01'};
  AppendPort(request, port);
  // Address text goes out as an address even with SOCKS4a; only a real name is left to the proxy.
  const bool nameToProxy = version == svSocks4A && !TIdStack::IsIPv4Text(host);
  if (nameToProxy) {
    CheckDestinationName(channel, host);
    // 0.0.0.x with x not 0: the name follows the user id.
    AppendIPv4(request, TIdStack::HostToNetwork(1));
  } else {
    // Plain SOCKS4 has no field for a name, so the name is looked up on this machine before the
    // request goes out.
    uint32_t address = 0;
    if (!TIdStack::ParseIPv4Text(TIdStack::LookupHostAddress(host), address)) {
      channel.Fail("no IPv4 address for " + host);
    }
    AppendIPv4(request, address);
  }
  request += userId;
  request += '\0';
  if (nameToProxy) {
    request += host;
    request += '\0';
  }
  return request;
}

std::string Socks4Refusal(unsigned char code) {
  switch (code) {
    case 0x5B:
      return "request rejected or failed";
    case 0x5C:
      return "request rejected: the proxy cannot reach the identd of this machine";
    case 0x5D:
      return "request rejected: identd reports a different user id";
    default:
      return "request rejected (code " + Hex(code) + ")";
  }
}

void NegotiateSocks4(TSocksChannel& channel, TIdSocksVersion version, const std::string& host,
                     int port, const std::string& userId) {
  channel.Send(Socks4Request(channel, version, host, port, userId));
  // VN, CD, port, address; VN is 0 (some proxies echo 4).
  const std::string reply = channel.Receive(8);
  if (reply[0] != 0 && reply[0] != 4) channel.Malformed();
  // The port and address in the last six bytes are read but not used.
  if (reply[1] != kSocks4Granted) channel.Fail(Socks4Refusal(static_cast<unsigned char>(reply[1])));
}

void ChooseSocks5Method(TSocksChannel& channel, const std::string& username,
                        const std::string& password) {
  // The user name alone decides whether a login is offered; a password without one is ignored. The
  // greeting holds the version, the number of methods and the methods: 05 02 00 02 with a login,
  // 05 01 00 without.
  const bool login = !username.empty();
  std::string greeting{'\x05'};
  if (login) {
    greeting += {'\x02', static_cast<char>(kMethodNone), static_cast<char>(kMethodUsernamePassword)};
  } else {
    greeting += {'\x01', static_cast<char>(kMethodNone)};
  }
  channel.Send(greeting);
  const std::string reply = channel.Receive(2);
  if (reply[0] != 5) channel.Malformed();
  const auto method = static_cast<unsigned char>(reply[1]);
  if (method == kNoAcceptableMethod) {
    channel.Fail(login ? "the proxy accepts none of the offered login methods"
                       : "the proxy accepts none of the offered login methods "
                         "(it may want a user name and password)");
  }
  // A proxy that picks the login method when it was not offered falls through to the malformed
  // case.
  if (method == kMethodUsernamePassword && login) {
    // Each length is one byte, which holds because NegotiateSocks5 has refused anything over 255.
    // User "bob" with password "pw" gives 01 03 "bob" 02 "pw".
    std::string request{'\x01', static_cast<char>(username.size())};
    request += username;
    request += static_cast<char>(password.size());
    request += password;
    channel.Send(request);
    const std::string status = channel.Receive(2);
    // Version 1 of the login exchange; some proxies answer 5.
    if (status[0] != 1 && status[0] != 5) channel.Malformed();
    if (status[1] != 0) channel.Fail("authentication failed: user name or password refused");
  } else if (method != kMethodNone) {
    channel.Malformed();
  }
}

// Tries the host as IPv4 text, then as IPv6 text, and otherwise sends it as a name for the proxy
// to look up, so no lookup happens here.
std::string Socks5ConnectRequest(const TSocksChannel& channel, const std::string& host, int port) {
  std::string request{'\x05', '\x01', '\x00'};
  const std::string bare = TIdStack::WithoutBrackets(host);
  uint32_t ipv4 = 0;
  char ipv6[16];
  if (TIdStack::ParseIPv4Text(bare, ipv4)) {
    request += kAddressIPv4;
    AppendIPv4(request, ipv4);
  } else if (TIdStack::IsIPv6Text(bare) && ::inet_pton(AF_INET6, bare.c_str(), ipv6) == 1) {
    request += kAddressIPv6;
    request.append(ipv6, sizeof ipv6);
  } else {
    CheckDestinationName(channel, host);
    // The length goes into a single byte; 256 would be sent as 0.
    if (host.size() > 255) channel.Fail("destination host name longer than 255 bytes");
    request += kAddressName;
    request += static_cast<char>(host.size());
    request += host;
  }
  AppendPort(request, port);
  return request;
}

std::string Socks5Refusal(unsigned char code) {
  switch (code) {
    case 0x01:
      return "general failure of the proxy";
    case 0x02:
      return "connection not allowed by the proxy's rules";
    case 0x03:
      return "network unreachable";
    case 0x04:
      return "host unreachable";
    case 0x05:
      return "connection refused by destination host";
    case 0x06:
      return "TTL expired";
    case 0x07:
      return "command not supported by the proxy";
    case 0x08:
      return "address type not supported by the proxy";
    default:
      return "connection refused by the proxy (code " + Hex(code) + ")";
  }
}

void NegotiateSocks5(TSocksChannel& channel, const std::string& host, int port,
                     const std::string& username, const std::string& password) {
  if (username.size() > 255) channel.Fail("user name longer than 255 bytes");
  if (password.size() > 255) channel.Fail("password longer than 255 bytes");
  // Checked before anything is sent, so a bad host costs no round trip.
  const std::string request = Socks5ConnectRequest(channel, host, port);
  ChooseSocks5Method(channel, username, password);
  channel.Send(request);
  // VER, REP, RSV, ATYP, then the bound address and port.
  const std::string reply = channel.Receive(4);
  if (reply[0] != 5) channel.Malformed();
  const auto code = static_cast<unsigned char>(reply[1]);
  // A refusal throws here, with the rest of the answer unread.
  if (code != 0) channel.Fail(Socks5Refusal(code));
  // The bound address has no use here but must be taken off the transport, or its bytes would pass
  // for the destination's first data. The 2 in each case is the port.
  switch (reply[3]) {
    case kAddressIPv4:
      channel.Receive(4 + 2);
      break;
    case kAddressIPv6:
      channel.Receive(16 + 2);
      break;
    case kAddressName:
      // The length byte comes first and does not count itself: a 9-byte name leaves 11 bytes to
      // read.
      channel.Receive(channel.ReceiveByte() + 2);
      break;
    default:
      channel.Malformed();
  }
}

}  // namespace

void TIdSocksInfo::Negotiate(TIdIOHandler& transport, const std::string& host, int port,
                             int milliseconds) const {
  if (version_ == svNoSocks) return;
  TSocksChannel channel(transport, milliseconds, VersionName(version_));
  // The requests carry the port in 16 bits, so 65616 would silently become port 80.
  if (port < 1 || port > 65535) {
    channel.Fail("destination port " + std::to_string(port) + " out of range");
  }
  if (version_ == svSocks5) {
    NegotiateSocks5(channel, host, port, username_, password_);
  } else {
    // For SOCKS4 the user name serves as the user id, and the password is not sent.
    NegotiateSocks4(channel, version_, host, port, username_);
  }
}
