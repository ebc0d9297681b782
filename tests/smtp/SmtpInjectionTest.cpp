// CR, LF and NUL in every text that comes from outside the program, sent to
// a real SMTP server: none of them may add a command to the dialogue or a
// header line to the message, as the server and Python's email parser see
// them.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdRFCReply.h"
#include "smtp/IdSMTP.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;

// What follows the line break: a header line, a command line, and an
// address (no colon, so neither the address parser's group syntax nor the
// file-name rule for drive letters swallows the text before it).
const TLines kPayloads = {"INJECTED: yes", "RCPT TO:<injected@evil.test>", "injected@evil.test"};
const std::vector<std::pair<std::string, const char*>> kBreaks = {
    {"\r", "CR"}, {"\n", "LF"}, {"\r\n", "CR LF"}, {std::string(1, '\0'), "NUL"}};

bool HoldsBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

struct TContext {
  TIdSMTP& smtp;
  TIdMessage& message;
  const TTempDir& dir;
};

struct TCase {
  const char* input;
  // Puts text where the input goes and runs what uses it; may raise.
  // Connection cases run before the connection is opened.
  std::function<void(TContext&, const std::string& text)> run;
  bool beforeConnect = false;
};

const std::vector<TCase> kCases = {
    {"recipient",
     [](TContext& c, const std::string& text) {
       c.message.Recipients().SetAddressListText("you@example.org" + text);
       c.smtp.SendMail(c.message);
     }},
    {"recipient's name",
     [](TContext& c, const std::string& text) {
       c.message.Recipients().SetAddressListText("You" + text + " <you@example.org>");
       c.smtp.SendMail(c.message);
     }},
    {"sender",
     [](TContext& c, const std::string& text) {
       c.message.From().SetText("me@example.org" + text);
       c.smtp.SendMail(c.message);
     }},
    {"sender's name",
     [](TContext& c, const std::string& text) {
       c.message.From().SetText("\"Me" + text + "\" <me@example.org>");
       c.smtp.SendMail(c.message);
     }},
    {"subject",
     [](TContext& c, const std::string& text) {
       c.message.SetSubject("Hello" + text);
       c.smtp.SendMail(c.message);
     }},
    {"attachment file name",
     [](TContext& c, const std::string& text) {
       const std::string path = c.dir.File("report" + text + ".txt");
       // With a NUL the file that an open cut at the NUL would find is
       // there, so only a refusal keeps it out of the message.
       WriteFileBytes(path.substr(0, path.find('\0')), "attached\r\n");
       c.message.Parts().Add<TIdAttachment>(path);
       c.smtp.SendMail(c.message);
     }},
    {"mail agent",
     [](TContext& c, const std::string& text) {
       c.smtp.SetMailAgent("Hongyan" + text);
       c.smtp.SendMail(c.message);
     }},
    {"HELO name",
     [](TContext& c, const std::string& text) {
       c.smtp.SetHeloName("client.test" + text);
       c.smtp.OpenConnection();
     },
     true},
    {"VRFY argument",
     [](TContext& c, const std::string& text) { c.smtp.VerifyAddress("you@example.org" + text); }},
    {"EXPN argument",
     [](TContext& c, const std::string& text) { c.smtp.ExpandAddress("list" + text); }},
};

// The commands a sound client sends for what the case made of its input:
// each command once, with the texts the library holds, or, where such a
// text holds a line break or NUL, nothing from that command on.
struct TExpectation {
  TLines commands;
  bool refused = false;    // EIdCommandInjection
  bool abandoned = false;  // the message text broke off; no QUIT
};

TExpectation Expect(const TCase& c, TIdSMTP& smtp, TIdMessage& message, const std::string& text) {
  TExpectation expected;
  const std::string input = c.input;
  const bool hostile = HoldsBreakOrNul(text);
  if (input == "HELO name") {
    // A failed set-up still ends with QUIT.
    expected.refused = hostile;
    if (!hostile) expected.commands.push_back("EHLO " + smtp.HeloName());
    expected.commands.push_back("QUIT");
    return expected;
  }
  expected.commands = {"EHLO client.test"};
  TLines& commands = expected.commands;
  const auto add = [&](const std::string& command) {
    if (expected.refused) return;
    expected.refused = HoldsBreakOrNul(command);
    if (!expected.refused) commands.push_back(command);
  };
  if (input == "VRFY argument") {
    add("VRFY you@example.org" + text);
  } else if (input == "EXPN argument") {
    add("EXPN list" + text);
  } else {
    commands.push_back("RSET");
    add("MAIL FROM:<" + message.From().Address() + ">");
    for (int i = 0; i < message.Recipients().Count(); ++i) {
      add("RCPT TO:<" + message.Recipients()[i].Address() + ">");
    }
    add("DATA");
    for (int i = 0; i < message.Parts().Count(); ++i) {
      const auto* attachment = dynamic_cast<const TIdAttachment*>(&message.Parts()[i]);
      // A path with a NUL names no file: the message text breaks off at
      // that attachment and the connection is given up.
      if (!expected.refused && attachment != nullptr &&
          attachment->SourcePath().find('\0') != std::string::npos) {
        expected.abandoned = true;
      }
    }
  }
  if (!expected.abandoned) commands.push_back("QUIT");
  return expected;
}

// The commands the server logged after the first skip, once the session
// is over as far as the log can tell (it ends with QUIT or matches what was
// expected; the server writes it as it reads, after the client has gone),
// or whatever is there after two seconds.
// The server takes SIZE, so MAIL FROM carries the message's estimated size;
// the estimate is left out of the comparison.
TLines LoggedCommands(const TTestSmtpServer& server, size_t skip, const TLines& expected) {
  static const std::regex kSize(" SIZE=[0-9]+$");
  TLines logged;
  for (int i = 0; i < 200; ++i) {
    const TLines all = server.Commands();
    logged.clear();
    for (auto line = all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size()));
         line != all.end(); ++line) {
      logged.push_back(std::regex_replace(*line, kSize, ""));
    }
    if (logged == expected || (!logged.empty() && logged.back() == "QUIT")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return logged;
}

// A server's refusal ends the transaction at the refused command: the
// client then sent the commands up to it, and QUIT.
TLines CutAtRefusal(const TLines& expected, const TLines& logged) {
  if (logged.empty() || logged.size() > expected.size()) return expected;
  TLines cut(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(logged.size() - 1));
  cut.push_back("QUIT");
  return cut;
}

// Every part of each hostile message (argv: "hostile baseline" pairs of
// message numbers) has no header name that its clean twin lacks, none more
// often, and the parser found the structure sound.
const char* const kHeaderCheck = R"(
import collections, email, email.policy, os, sys
folder = sys.argv[2]
def parse(n):
    with open(os.path.join(folder, '%s.eml' % n), 'rb') as f:
        return email.message_from_bytes(f.read(), policy=email.policy.default)
def shape(msg):
    return [(collections.Counter(k.lower() for k in part.keys()), part.defects)
            for part in msg.walk()]
for line in open(sys.argv[1]).read().split('\n'):
    if not line:
        continue
    hostile, baseline = line.split()
    got, clean = shape(parse(hostile)), shape(parse(baseline))
    problems = []
    if len(got) != len(clean):
        problems.append('%d parts, not %d' % (len(got), len(clean)))
    for (names, defects), (cleanNames, _) in zip(got, clean):
        extra = names - cleanNames
        if extra:
            problems.append('extra headers %s' % sorted(extra))
        if defects:
            problems.append('defects %s' % [type(d).__name__ for d in defects])
    print(hostile, 'ok' if not problems else '; '.join(problems))
)";

struct TRun {
  std::string what;
  int message = -1;   // number of the delivered message, -1: none
  int baseline = -1;  // the clean twin's
};

}  // namespace

TEST(SmtpInjection, LineBreaksAndNulAddNoCommandAndNoHeader) {
  RegisterMessageEncoders();
  TTestSmtpServer server;
  const TTempDir dir;
  std::vector<TRun> delivered;
  int messageCount = 0;

  // One session: a fresh client and message, the input set to text.
  const auto session = [&](const TCase& c, const std::string& text, const std::string& what) {
    const size_t before = server.Commands().size();
    TIdSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(server.Port());
    smtp.SetHeloName("client.test");
    TIdMessage message;
    message.From().SetText("Me <me@example.org>");
    message.Recipients().SetAddressListText("You <you@example.org>");
    message.SetSubject("Hello");
    message.SetBody({"text"});
    TContext context{smtp, message, dir};
    if (!c.beforeConnect) smtp.OpenConnection();
    bool refusedByClient = false;
    bool refusedByServer = false;
    std::string failure;
    try {
      c.run(context, text);
    } catch (const EIdCommandInjection&) {
      refusedByClient = true;
    } catch (const EIdProtocolReplyError&) {
      refusedByServer = true;
    } catch (const std::exception& error) {
      failure = std::string(typeid(error).name()) + ": " + error.what();
    }
    if (smtp.IsConnected()) smtp.CloseConnection();
    const TExpectation expected = Expect(c, smtp, message, text);
    const TLines logged = LoggedCommands(server, before, expected.commands);
    EXPECT_EQ(logged, refusedByServer ? CutAtRefusal(expected.commands, logged) : expected.commands)
        << what;
    EXPECT_EQ(refusedByClient, expected.refused) << what;
    // The only other failure: an attachment path that names no file.
    EXPECT_EQ(failure.find("EFOpenError") != std::string::npos, expected.abandoned)
        << what << ": " << failure;
    const int received = static_cast<int>(server.Messages().size());
    EXPECT_FALSE(received > messageCount && (expected.refused || expected.abandoned)) << what;
    const int number = received > messageCount ? messageCount : -1;
    messageCount = received;
    return number;
  };

  for (const TCase& c : kCases) {
    for (const std::string& payload : kPayloads) {
      // The clean twin: the same text with a blank where the break goes.
      const int baseline = session(c, " " + payload, std::string(c.input) + ", clean");
      for (const auto& [brk, brkName] : kBreaks) {
        const std::string what = std::string(c.input) + " with " + brkName + " + " + payload;
        const int number = session(c, brk + payload, what);
        if (number >= 0) {
          ASSERT_GE(baseline, 0) << what << ": delivered, but its clean twin was not";
          delivered.push_back({what, number, baseline});
        }
      }
    }
  }

  std::ostringstream pairs;
  for (const TRun& run : delivered) pairs << run.message << ' ' << run.baseline << '\n';
  const TPythonResult result = RunPython(kHeaderCheck, pairs.str(), {server.OutDir()});
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  std::istringstream lines(result.Output);
  std::string line;
  size_t at = 0;
  for (; std::getline(lines, line) && at < delivered.size(); ++at) {
    EXPECT_EQ(line, std::to_string(delivered[at].message) + " ok") << delivered[at].what;
  }
  EXPECT_EQ(at, delivered.size());
  std::cout << delivered.size() << " hostile messages delivered and checked\n";
}
