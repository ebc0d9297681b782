#include "net/IdStack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/SysUtils.h"

namespace {

struct TErrorEntry {
  int number;
  const char* text;
};

// The declared size has to match the entries. A surplus slot would hold number 0 and a null text,
// which SocketErrorText(0) would then assign to a string.
constexpr std::array<TErrorEntry, 39> kErrorTexts = {{
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
    {11001, "Host not found."},
}};

// errno values and the library numbers they stand for.
constexpr std::pair<int, int> kSystemErrors[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // A send on a connection the peer has reset or closed for good.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

// Library numbers start at 10000; below that lie untranslated errno values.
constexpr int kFirstLibraryNumber = 10000;

std::string SystemErrorDescription(int systemError) {
  char buffer[256] = {};
  // This relies on the GNU form of strerror_r, which returns the text and may leave buffer
  // untouched, so the result is used and not buffer. The POSIX form returns an int and would not
  // compile here.
  return ::strerror_r(systemError, buffer, sizeof buffer);
}

std::string AddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

using TLookupAnswer = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The system's lookup of the stream addresses of one family (AF_UNSPEC:
// both); a failed or empty answer raises the lookup's socket error.
TLookupAnswer Lookup(const std::string& host, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0 || found == nullptr) {
    // errno is saved first because freeing the answer may change it; the translation needs it when
    // the result is EAI_SYSTEM.
    const int systemError = errno;
    if (found != nullptr) ::freeaddrinfo(found);
    // A lookup that succeeds with no entries counts as an unknown name. RaiseSocketError does not
    // return, so found is not null below.
    TIdStack::RaiseSocketError(
        TIdStack::TranslateLookupError(result != 0 ? result : EAI_NONAME, systemError));
  }
  return TLookupAnswer(found, &::freeaddrinfo);
}

// The system's lookup, first IPv4 address of the answer.
std::string ResolveIPv4(const std::string& host) {
  const TLookupAnswer answer = Lookup(host, AF_INET);
  // The lookup asked for AF_INET only, which makes the cast valid. The text is a copy and outlives
  // the answer, which is freed on return.
  return AddressText(reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr);
}

std::string AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  // Whatever is not IPv6 is read as IPv4, so callers must pass one of these two families.
  if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  }
  return text;
}

// The system's lookup, every stream address of both families in its order.
std::vector<std::string> ResolveAll(const std::string& host) {
  const TLookupAnswer answer = Lookup(host, AF_UNSPEC);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = answer.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    std::string text = AddressText(entry->ai_addr);
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.push_back(std::move(text));
    }
  }
  // The answer may have held entries of other families only; callers can count on at least one
  // address.
  if (addresses.empty()) TIdStack::RaiseSocketError(kIdErrHostNotFound);
  return addresses;
}

std::string LocalMachineAddress() {
  const std::string name = TIdStack::LocalHostName();
  if (!name.empty()) {
    try {
      return ResolveIPv4(name);
    } catch (const EIdSocketError&) {
      // A host name the system cannot look up: the machine is still reached
      // through its loopback address.
    }
  }
  return "127.0.0.1";
}

// One dot-separated part of IPv4 text: decimal digits with a value up to 255.
bool ParseOctet(std::string_view part, uint32_t& value) {
  // Rejects text with a gap, such as "1..2.3".
  if (part.empty()) return false;
  value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checking after each digit keeps value from overflowing: it is at most 255 before a digit and
    // 2559 after it. Leading zeros are accepted and stay decimal, so "010" is 10.
    if (value > 255) return false;
  }
  return true;
}

}  // namespace

std::string TIdStack::LookupHostAddress(const std::string& host) {
  if (SameText(host, "LOCALHOST")) return "127.0.0.1";
  // Address text has to be caught before the lookup, so that it comes back exactly as the caller
  // wrote it.
  if (IsIPv4Text(host)) return host;
  // The system's lookup refuses the empty name; it means this machine.
  if (host.empty()) return LocalMachineAddress();
  return ResolveIPv4(host);
}

std::vector<std::string> TIdStack::LookupHostAddresses(const std::string& host,
                                                       bool lookupLocalhost) {
  if (IsIPv4Text(host)) return {host};
  const std::string unbracketed = WithoutBrackets(host);
  if (IsIPv6Text(unbracketed)) return {unbracketed};
  // The empty name takes this path even with lookupLocalhost set, since the system's lookup would
  // refuse it.
  if (host.empty() || (SameText(host, "LOCALHOST") && !lookupLocalhost)) {
    return {LookupHostAddress(host)};
  }
  return ResolveAll(host);
}

bool TIdStack::IsIPv6Text(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
  // Text with a zone, such as "fe80::1%eth0", is not accepted and is treated as a name.
  in6_addr ignored{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &ignored) == 1;
}

std::string TIdStack::WithoutBrackets(const std::string& host) {
  // The size check leaves "[]" as it is. Stripped, it would become the empty name, which means
  // this machine.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

bool TIdStack::IsIPText(const std::string& host) {
  return IsIPv4Text(host) || IsIPv6Text(WithoutBrackets(host));
}

bool TIdStack::IsIPv4Text(std::string_view text) {
  uint32_t ignored = 0;
  return ParseIPv4Text(text, ignored);
}

bool TIdStack::ParseIPv4Text(std::string_view text, uint32_t& networkAddress) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    // The fourth part is all that follows the third dot, dots included.
    const size_t dot = part < 3 ? text.find('.') : std::string_view::npos;
    if (part < 3 && dot == std::string_view::npos) return false;
    uint32_t octet = 0;
    if (!ParseOctet(text.substr(0, dot), octet)) return false;
    address = (address << 8) | octet;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  networkAddress = htonl(address);
  return true;
}

std::string TIdStack::LocalHostName() {
  char name[250] = {};
  // The last byte is held back and stays zero, so a name that fills the buffer still ends. A
  // failure gives the empty string, which LocalMachineAddress answers with the loopback address.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return std::string(name, ::strnlen(name, sizeof name));
}

std::string TIdStack::SocketErrorText(int errorNumber) {
  std::string text;
  for (const TErrorEntry& entry : kErrorTexts) {
    if (entry.number == errorNumber) text = entry.text;
  }
  // Only untranslated errno values are described by the system. A library number missing from the
  // table, such as 11002, keeps an empty text.
  if (text.empty() && errorNumber > 0 && errorNumber < kFirstLibraryNumber) {
    text = SystemErrorDescription(errorNumber);
  }
  return Format("Socket Error # %d\r\n%s", {IntToStr(errorNumber), text});
}

void TIdStack::RaiseSocketError(int errorNumber) {
  throw EIdSocketError(SocketErrorText(errorNumber), errorNumber);
}

// Several errno values may share one number: EACCES and EPERM both give 10013. A value without an
// entry is returned unchanged, and being below 10000 it still gets the system's text in
// SocketErrorText.
int TIdStack::TranslateSystemError(int systemError) {
  for (const auto& [system, library] : kSystemErrors) {
    if (system == systemError) return library;
  }
  return systemError;
}

int TIdStack::TranslateLookupError(int lookupError, int systemError) {
  switch (lookupError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // This code and the next are extensions that some platforms do not define, hence the guards.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return kIdErrHostNotFound;
    case EAI_AGAIN:
      return kIdErrTryAgain;
    case EAI_MEMORY:
      return TranslateSystemError(ENOMEM);
    // Here the reason lies in errno and not in the lookup's result, so the value the caller saved
    // is translated; the other cases ignore it.
    case EAI_SYSTEM:
      return TranslateSystemError(systemError);
    default:
      return kIdErrNoRecovery;
  }
}

uint32_t TIdStack::HostToNetwork(uint32_t value) {
  return htonl(value);
}

bool EIdSocketError::Transient() const noexcept {
  return errorNumber_ != kIdErrHostNotFound && errorNumber_ != kIdErrNoRecovery;
}
