// Many messages and many connections against the real server: everything
// arrives intact, and the process's descriptors and resident memory stay
// where they were once the first messages have warmed up the allocator.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerSocket.h"
#include "smtp/IdSMTP.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// AddressSanitizer keeps freed memory in quarantine, so resident memory
// says nothing about leaks there; its leak check at exit does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int kMessages = 1000;
constexpr int kCycles = 200;
constexpr int kWarmUp = kMessages / 10;
constexpr int kCycleWarmUp = kCycles / 10;
// Generous against the allocator's own growth (none was seen after the
// warm-up), yet a leak of 1.5 KB per connection or 300 bytes per message
// passes it: less than one header list or one encoded attachment.
constexpr long kResidentSlack = 256 << 10;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct TFigures {
  int descriptors;
  long resident;
};

TFigures Measure() {
  return {OpenDescriptors(), ResidentBytes()};
}

void Report(const char* what, const TFigures& start, const TFigures& warm, const TFigures& end) {
  std::cout << what << ": descriptors " << start.descriptors << " at start, " << warm.descriptors
            << " after warm-up, " << end.descriptors << " at the end; resident memory "
            << start.resident / 1024 << " KiB at start, " << warm.resident / 1024
            << " KiB after warm-up, " << end.resident / 1024 << " KiB at the end ("
            << (end.resident - warm.resident) / 1024 << " KiB growth)\n";
}

void ExpectNoGrowth(const char* what, const TFigures& warm, const TFigures& end) {
  EXPECT_EQ(end.descriptors, warm.descriptors) << what;
  if (!kSanitized) {
    EXPECT_LE(end.resident - warm.resident, kResidentSlack) << what;
  }
}

// The compose window's kind of message, numbered so each can be told
// apart: two text parts (one line opens with a dot) and an attachment.
void Compose(TIdMessage& message, int number, const std::string& attachment) {
  const std::string tag = std::to_string(number);
  message.ClearMessage();
  message.SetSubject("Message " + tag);
  message.From().SetText("Sender <me@example.org>");
  message.Recipients().SetAddressListText("You <you@example.org>");
  message.SetContentType("text/html");
  const TStringList lines{"Message number " + tag, ".a line with a dot", "last line " + tag};
  message.Parts().Add<TIdText>(lines);
  message.Parts().Add<TIdText>(lines);
  message.SetBody(lines);
  message.Parts().Add<TIdAttachment>(attachment);
}

// With Nagle's rule on, the end-of-data line waits behind the last block of
// text until the server acknowledges it, and the server delays that
// acknowledgement (40 ms on Linux): every message would take that long.
std::unique_ptr<TIdSMTP> ClientFor(const TTestSmtpServer& server, TIdIOHandlerSocket& transport) {
  transport.SetUseNagle(false);
  auto smtp = std::make_unique<TIdSMTP>();
  smtp->SetIOHandler(&transport);
  smtp->SetHost("127.0.0.1");
  smtp->SetPort(server.Port());
  smtp->SetHeloName("client.test");
  smtp->SetMailAgent("Hongyan");
  return smtp;
}

// Python checks every received message against its number: sender,
// recipient, subject, both text parts and the attachment's bytes.
const char* const kCheckAll = R"(
import email, email.policy, os, sys
count, folder, attachment = int(open(sys.argv[1]).read()), sys.argv[2], sys.argv[3]
data = open(attachment, 'rb').read()
bad = []
for n in range(count):
    with open(os.path.join(folder, '%d.eml' % n), 'rb') as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    lines = ['Message number %d' % n, '.a line with a dot', 'last line %d' % n]
    texts = [p for p in msg.walk() if p.get_content_type() == 'text/plain']
    parts = list(msg.iter_attachments())
    ok = (str(msg['Subject']) == 'Message %d' % n
          and msg['From'].addresses[0].addr_spec == 'me@example.org'
          and msg['To'].addresses[0].addr_spec == 'you@example.org'
          and str(msg['X-Mailer']) == 'Hongyan'
          and len(texts) == 2
          and all(t.get_content().rstrip('\r\n').split('\r\n') == lines for t in texts)
          and len(parts) == 1 and parts[0].get_content() == data)
    if not ok:
        bad.append(n)
print('checked', count, 'bad', bad[:10])
)";

}  // namespace

TEST(SmtpLoad, ManyMessagesAndConnectionsArriveIntactWithoutGrowth) {
  RegisterMessageEncoders();
  TTempDir dir;
  const std::string attachment = dir.File("attachment.bin");
  WriteFileBytes(attachment, RandomBytes(4096, 11));
  TTestSmtpServer server;
  TIdMessage message;
  int number = 0;

  // All messages over one connection.
  const TFigures start = Measure();
  TFigures warm = start;
  TIdIOHandlerSocket transport;
  auto smtp = ClientFor(server, transport);
  smtp->OpenConnection();
  for (int i = 0; i < kMessages; ++i) {
    if (i == kWarmUp) warm = Measure();
    Compose(message, number++, attachment);
    smtp->SendMail(message);
  }
  const TFigures end = Measure();
  smtp->CloseConnection();
  Report("one connection", start, warm, end);
  ExpectNoGrowth("one connection", warm, end);

  // Connect, send one, close: the same client object every time, as the
  // window reconnects.
  const TFigures closed = Measure();
  EXPECT_EQ(closed.descriptors, start.descriptors);
  TFigures cycleWarm = closed;
  for (int i = 0; i < kCycles; ++i) {
    if (i == kCycleWarmUp) cycleWarm = Measure();
    smtp->OpenConnection();
    Compose(message, number++, attachment);
    smtp->SendMail(message);
    smtp->CloseConnection();
  }
  smtp.reset();
  const TFigures cycleEnd = Measure();
  Report("connect-send-close", closed, cycleWarm, cycleEnd);
  ExpectNoGrowth("connect-send-close", cycleWarm, cycleEnd);
  EXPECT_EQ(cycleEnd.descriptors, start.descriptors);

  const auto received = server.Messages();
  ASSERT_EQ(received.size(), static_cast<size_t>(number));
  for (const auto& one : received) {
    ASSERT_EQ(one.MailFrom, "me@example.org");
    ASSERT_EQ(one.RcptTos, std::vector<std::string>{"you@example.org"});
  }
  const TPythonResult result =
      RunPython(kCheckAll, std::to_string(number), {server.OutDir(), attachment});
  EXPECT_EQ(result.Output, "checked " + std::to_string(number) + " bad []\n") << result.Errors;
}
