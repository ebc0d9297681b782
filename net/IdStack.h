#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdException.h"

// A failed socket call. ErrorNumber is in the library's own numbering (the
// 10000 range, 11001 for an unknown host), whatever the operating system
// calls the error, so texts and numbers read the same everywhere.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(std::string message, int errorNumber)
      : EIdException(std::move(message)), errorNumber_(errorNumber) {}
  int ErrorNumber() const { return errorNumber_; }
  // A name that does not exist will not exist later either; a refused or
  // unreachable server may answer again.
  bool Transient() const noexcept override;

 private:
  int errorNumber_;
};

HONGYAN_DECLARE_EXCEPTION(EIdStackError, EIdException);
// The socket library would not start. POSIX sockets need no start-up, so
// nothing raises it here.
HONGYAN_DECLARE_EXCEPTION(EIdStackInitializationFailed, EIdStackError);

// Library numbers of the socket errors the connection layer reacts to.
constexpr int kIdErrBadFile = 10009;
constexpr int kIdErrNotSocket = 10038;
constexpr int kIdErrConnectionAborted = 10053;
constexpr int kIdErrConnectionReset = 10054;
constexpr int kIdErrShutdown = 10058;
constexpr int kIdErrTimedOut = 10060;
constexpr int kIdErrHostNotFound = 11001;
constexpr int kIdErrTryAgain = 11002;
constexpr int kIdErrNoRecovery = 11003;

// The process's view of the socket layer: name lookup, host name, error
// numbers and their texts. POSIX sockets keep no process-wide state, so
// there is nothing to start or stop.
class TIdStack {
 public:
  // "LOCALHOST" (any case) without a lookup, dotted IPv4 text as it is,
  // anything else through the system's lookup (first IPv4 address). The
  // empty name means this machine: the first IPv4 address of its host name,
  // or the loopback address when that name cannot be looked up. A failed
  // lookup raises EIdSocketError.
  static std::string LookupHostAddress(const std::string& host);
  // Every address to try for host, in the order to try them: IPv4 or IPv6
  // text (brackets around IPv6 text are dropped) as it is, the empty name
  // and "LOCALHOST" as LookupHostAddress gives them unless lookupLocalhost
  // (then "localhost" goes through the system's lookup like any name), and
  // names through the system's lookup of both address families, duplicates
  // left out. A failed lookup raises EIdSocketError.
  static std::vector<std::string> LookupHostAddresses(const std::string& host,
                                                      bool lookupLocalhost = false);

  // Four dot-separated decimal numbers from 0 to 255.
  static bool IsIPv4Text(std::string_view text);
  // The four bytes of IPv4 text in network order; false when it is not.
  static bool ParseIPv4Text(std::string_view text, uint32_t& networkAddress);
  // IPv6 text as the system reads it ("::1", "fe80::1"), without brackets.
  static bool IsIPv6Text(std::string_view text);
  // "[::1]" as "::1"; anything else unchanged.
  static std::string WithoutBrackets(const std::string& host);
  // IPv4 or IPv6 text, brackets allowed.
  static bool IsIPText(const std::string& host);

  // The system's host name, cut at the first zero byte.
  static std::string LocalHostName();

  // "Socket Error # <n>\r\n<text>"; the text is empty for numbers the
  // library has no text for.
  static std::string SocketErrorText(int errorNumber);
  [[noreturn]] static void RaiseSocketError(int errorNumber);

  // errno of a failed socket call, or a getaddrinfo result, in the
  // library's numbering. An errno with no counterpart keeps its value.
  static int TranslateSystemError(int systemError);
  static int TranslateLookupError(int lookupError, int systemError);

  static uint32_t HostToNetwork(uint32_t value);
};
