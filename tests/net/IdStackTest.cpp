/*
 * Checks the static helpers of TIdStack and the retry hint on the library's exceptions, mostly
 * from tables of input and expected result. The error tests lead from a system or lookup error to
 * a library number, and from a number to its message. The address tests lead from what counts as
 * IP text to what a host resolves to, with some answers that depend on the machine's own set-up.
 * No test here opens a connection or relies on another having run.
 */
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/Stream.h"

TEST(IdStack, SocketErrorTextsComeFromTheTable) {
  const struct {
    int number;
    std::string text;
  } cases[] = {
      {10061, "Connection refused."},     {10054, "Connection reset by peer."},
      {10035, "Operation would block. "},               // trailing blank belongs to the text
      {10066, "Directory not empty"},                   // no full stop
      {11001, "Host not found."},         {10100, ""},  // a number the table does not know
  };
  for (const auto& c : cases) {
    // The heading and its CR LF stay even if the table has no text, so 10100 gives "Socket Error #
    // 10100" and an empty second line.
    EXPECT_EQ(TIdStack::SocketErrorText(c.number),
              "Socket Error # " + std::to_string(c.number) + "\r\n" + c.text);
  }
}

TEST(IdStack, RaisedSocketErrorsCarryNumberAndText) {
  try {
    TIdStack::RaiseSocketError(10061);
    FAIL() << "no exception";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.ErrorNumber(), 10061);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(IdStack, SystemErrorsMapToLibraryNumbers) {
  // EPIPE and ECONNRESET share 10054: writing to a connection the peer has dropped is reported
  // like a reset met while reading.
  const std::pair<int, int> cases[] = {
      {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},        {ETIMEDOUT, 10060},
      {EADDRINUSE, 10048},   {ESHUTDOWN, 10058},  {ECONNABORTED, 10053}, {EBADF, 10009},
      {ENOTSOCK, 10038},     {EAGAIN, 10035},     {EHOSTUNREACH, 10065}, {ENETUNREACH, 10051},
  };
  for (const auto& [system, library] : cases) {
    EXPECT_EQ(TIdStack::TranslateSystemError(system), library) << std::strerror(system);
  }
  // EAI_SYSTEM says that the cause is in errno, so the second argument is translated in its place
  // and ECONNREFUSED becomes 10061. EAI_NONAME names the cause by itself.
  EXPECT_EQ(TIdStack::TranslateLookupError(EAI_NONAME, 0), 11001);
  EXPECT_EQ(TIdStack::TranslateLookupError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(IdStack, UntranslatedSystemErrorsKeepTheirNumberAndTheSystemText) {
  // EIO has no library number and passes through unchanged. Its text then has to come from
  // strerror, so that the message still names the fault.
  EXPECT_EQ(TIdStack::TranslateSystemError(EIO), EIO);
  EXPECT_EQ(TIdStack::SocketErrorText(EIO),
            "Socket Error # " + std::to_string(EIO) + "\r\n" + std::strerror(EIO));
}

TEST(IdStack, IPv4TextIsFourNumbersUpTo255) {
  // Leading zeros are accepted, while blanks, signs and missing or extra parts are not.
  // 99999999999 does not fit a 32-bit integer, so the limit of 255 must hold for numbers that
  // would overflow one.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.0.1", true},     {"0.0.0.0", true},
      {"255.255.255.255", true}, {"127.000.0.01", true},
      {"192.168.0.256", false},  {"1.2.3", false},
      {"1.2.3.4.5", false},      {"1..3.4", false},
      {"1.2.3.", false},         {"", false},
      {"a.b.c.d", false},        {" 1.2.3.4", false},
      {"1.2.3.-4", false},       {"99999999999.1.1.1", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TIdStack::IsIPv4Text(text), expected) << text;
  }
}

TEST(IdStack, LookupKeepsAddressesAndMapsLocalhostWithoutAsking) {
  EXPECT_EQ(TIdStack::LookupHostAddress("LOCALHOST"), "127.0.0.1");
  EXPECT_EQ(TIdStack::LookupHostAddress("LocalHost"), "127.0.0.1");
  // Dotted text is taken as it is, never looked up or contacted.
  EXPECT_EQ(TIdStack::LookupHostAddress("192.168.0.1"), "192.168.0.1");
}

TEST(IdStack, EveryAddressOfAHostComesInOrder) {
  struct {
    std::string host;
    bool lookupLocalhost;
    std::vector<std::string> addresses;
  } const cases[] = {
      {"192.168.0.1", false, {"192.168.0.1"}},
      {"::1", false, {"::1"}},
      {"[::1]", false, {"::1"}},
      {"[2001:db8::25]", false, {"2001:db8::25"}},
      {"localhost", false, {"127.0.0.1"}},
      {"LOCALHOST", true, TIdStack::LookupHostAddresses("127.0.0.1")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TIdStack::LookupHostAddresses(c.host, c.lookupLocalhost), c.addresses) << c.host;
  }
  // Looked up, localhost gives the loopback address of each family the
  // system lists, each once.
  const std::vector<std::string> looked = TIdStack::LookupHostAddresses("localhost", true);
  EXPECT_NE(std::find(looked.begin(), looked.end(), "127.0.0.1"), looked.end());
  // The system's resolver may list an address once for each socket type, so a count is needed here
  // to show that repeats are dropped.
  EXPECT_EQ(std::count(looked.begin(), looked.end(), "127.0.0.1"), 1);
  // The top-level name .invalid is reserved and not meant to resolve. A failed lookup has to throw
  // and not return an empty list.
  EXPECT_THROW(TIdStack::LookupHostAddresses("no-such-host.invalid"), EIdSocketError);
}

TEST(IdStack, IPTextOfEitherFamily) {
  // Brackets must come as a pair and only around an IPv6 address. The last entry has nine groups,
  // one more than the eight an IPv6 address holds.
  const std::pair<std::string, bool> cases[] = {
      {"::1", true},
      {"[::1]", true},
      {"fe80::1", true},
      {"127.0.0.1", true},
      {"[127.0.0.1]", false},
      {"::1]", false},
      {"[::1", false},
      {"localhost", false},
      {"", false},
      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TIdStack::IsIPText(text), expected) << text;
  }
}

TEST(IdStack, LocalHostNameIsTheSystemsName) {
  char name[256] = {};
  // A name that is cut short need not be terminated. Offering 255 of the 256 zeroed bytes keeps a
  // zero at the end in that case too.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(TIdStack::LocalHostName(), name);
}

// The address /etc/hosts gives the local host name, or "" when it has none.
static std::string HostsFileAddressOf(const std::string& name) {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Without a '#', find gives npos and substr takes the whole line; with one, the remark after
    // it is cut off.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    std::string alias;
    fields >> address;
    while (fields >> alias) {
      // An IPv6 line for the same name, such as one for ::1, is passed over and the search goes
      // on, so the first IPv4 entry wins.
      if (alias == name && TIdStack::IsIPv4Text(address)) return address;
    }
  }
  return "";
}

TEST(IdStack, EmptyHostMeansTheLocalMachine) {
  // Only where the name is answered from the hosts file: a test never sends
  // a query to a name server.
  const std::string expected = HostsFileAddressOf(TIdStack::LocalHostName());
  if (expected.empty()) GTEST_SKIP() << "the host name is not in /etc/hosts";
  EXPECT_EQ(TIdStack::LookupHostAddress(""), expected);
}

TEST(ErrorKinds, TransientOnlyWhereTryingLaterCanHelp) {
  // The type alone does not decide. EIdSocketError is transient with 10061 but not with
  // kIdErrHostNotFound, and a reply is transient with 421 but not with 550, in line with 4yz being
  // temporary and 5yz permanent in SMTP.
  const std::pair<std::function<void()>, bool> cases[] = {
      {[] { throw EIdSocketError("refused", 10061); }, true},
      {[] { throw EIdSocketError("no such host", kIdErrHostNotFound); }, false},
      {[] { throw EIdSocketError("no recovery", kIdErrNoRecovery); }, false},
      {[] { throw EIdReadTimeout("Read Timeout"); }, true},
      {[] { throw EIdConnectTimeout("Connect timed out."); }, true},
      {[] { throw EIdConnClosedGracefully("Connection Closed Gracefully."); }, true},
      {[] { throw EIdNotConnected("Not Connected"); }, true},
      {[] { throw EIdProtocolReplyError("busy", 421); }, true},
      {[] { throw EIdProtocolReplyError("no", 550); }, false},
      {[] { throw EIdTLSError("certificate verify failed"); }, false},
      {[] { throw EIdCommandInjection("CR in a command"); }, false},
      {[] { throw EFOpenError("Cannot open file"); }, false},
  };
  for (const auto& [raise, transient] : cases) {
    try {
      raise();
    } catch (const Exception& error) {
      // The exception is caught as a reference to the base, which keeps the thrown object whole;
      // caught by value it would be sliced.
      EXPECT_EQ(error.Transient(), transient) << error.what();
    }
  }
}
