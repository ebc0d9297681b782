// Every turn of the SMTP dialogue against every way a server can fail at
// it. Each cell scripts a peer that answers soundly up to one turn and
// misbehaves there; the client must end with the exception that names the
// fault (or deliver, where the client may go on), within its read time-out,
// and may claim delivery only after a 250 to the end-of-data line.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdRFCReply.h"
#include "net/IdSocketHandle.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

namespace {

enum class TStep { Greeting, Ehlo, Helo, Auth, Rset, Mail, Rcpt, Data, Text, End };
enum class TFault { Close, Reset, Stall, Transient, Permanent, Garbage, LongLine, Trickle };

const std::vector<std::pair<TStep, const char*>> kSteps = {
    {TStep::Greeting, "greeting"}, {TStep::Ehlo, "EHLO"}, {TStep::Helo, "HELO"},
    {TStep::Auth, "AUTH"},         {TStep::Rset, "RSET"}, {TStep::Mail, "MAIL"},
    {TStep::Rcpt, "RCPT"},         {TStep::Data, "DATA"}, {TStep::Text, "text"},
    {TStep::End, "end of data"},
};
const std::vector<std::pair<TFault, const char*>> kFaults = {
    {TFault::Close, "close"},        {TFault::Reset, "reset"},     {TFault::Stall, "stall"},
    {TFault::Transient, "4xx"},      {TFault::Permanent, "5xx"},   {TFault::Garbage, "garbage"},
    {TFault::LongLine, "2 MB line"}, {TFault::Trickle, "trickle"},
};

constexpr int kReadTimeout = 500;
constexpr int kTricklePause = 20;  // per byte, well below the read time-out
constexpr int kStallForever = 600000;
// Far beyond what a cell needs even under the sanitizers; a cell still
// running then counts as hung.
constexpr auto kCellDeadline = std::chrono::seconds(30);
constexpr int kParallelCells = 4;

const char* const kEndOfData = "\r\n.\r\n";
const char* const kSent = "sent";

bool IsRefusal(TFault fault) {
  return fault == TFault::Transient || fault == TFault::Permanent || fault == TFault::Garbage;
}

std::string BadReply(TFault fault) {
  switch (fault) {
    case TFault::Transient:
      return "451 4.3.0 try again later\r\n";
    case TFault::Permanent:
      return "554 5.7.1 refused\r\n";
    case TFault::Garbage: {
      static const char kGarbage[] = "\x16\x03\x01\x02\x00\x01\xFC garbage \xFF\xFE\r\n";
      return std::string(kGarbage, sizeof kGarbage - 1);
    }
    case TFault::LongLine:
      return "250 " + std::string(2 << 20, 'x') + "\r\n";
    default:
      return std::string();
  }
}

// What a sound client ends with.
std::string Expected(TStep step, TFault fault) {
  switch (fault) {
    case TFault::Close:
      return "closed";
    case TFault::Reset:
      return "socket error";
    case TFault::Stall:
      // The text is larger than the connection holds unread, so the client
      // is stuck in a send, not a read.
      return step == TStep::Text ? "send timeout" : "timeout";
    case TFault::LongLine:
      return "line too long";
    case TFault::Trickle:
      return kSent;
    default:
      break;
  }
  // A refused EHLO falls back to HELO; the reply to RSET is not judged.
  if (step == TStep::Ehlo || step == TStep::Rset) return kSent;
  if (fault == TFault::Transient) return "reply 451";
  if (fault == TFault::Permanent) return "reply 554";
  return "reply 0";
}

// The peer's side of one cell: a sound server up to the faulty turn.
class TFaultScript {
 public:
  TFaultScript(TScriptedPeer& peer, TStep at, TFault fault) : peer_(peer), at_(at), fault_(fault) {}

  void Build() {
    if (!Turn(TStep::Greeting, "220 peer.test ready\r\n", false)) return;
    bool loginAnnounced = true;
    if (at_ == TStep::Helo) {
      peer_.ExpectLine().Send("502 5.5.1 no EHLO here\r\n");
      loginAnnounced = false;
      if (!Turn(TStep::Helo, "250 peer.test\r\n")) return;
    } else if (!Turn(TStep::Ehlo, "250-peer.test\r\n250 AUTH LOGIN\r\n")) {
      if (!IsRefusal(fault_)) return;
      loginAnnounced = false;
      peer_.ExpectLine().Send("250 peer.test\r\n");  // HELO
    }
    if (!Turn(TStep::Rset, "250 2.0.0 reset\r\n") && !IsRefusal(fault_)) return;
    if (loginAnnounced) {
      if (!Turn(TStep::Auth, "334 VXNlcm5hbWU6\r\n")) return;
      peer_.ExpectLine().Send("334 UGFzc3dvcmQ6\r\n").ExpectLine().Send("235 2.7.0 in\r\n");
    }
    if (!Turn(TStep::Mail, "250 2.1.0 sender ok\r\n")) return;
    if (!Turn(TStep::Rcpt, "250 2.1.5 recipient ok\r\n")) return;
    if (!Turn(TStep::Data, "354 go ahead\r\n")) return;
    if (at_ == TStep::Text) return InText();
    peer_.ExpectUntil(kEndOfData);
    Turn(TStep::End, "250 2.0.0 queued\r\n", false);
  }

 private:
  // Reads the command (unless the server speaks first), then answers it
  // soundly or with the fault. False when the client cannot go on the
  // usual way.
  bool Turn(TStep step, const std::string& reply, bool readCommand = true) {
    if (readCommand) peer_.ExpectLine();
    if (step != at_) {
      peer_.Send(reply);
      return true;
    }
    switch (fault_) {
      case TFault::Close:
        peer_.Close();
        return false;
      case TFault::Reset:
        peer_.Reset();
        return false;
      case TFault::Stall:
        peer_.Sleep(kStallForever);
        return false;
      case TFault::Trickle:
        peer_.Trickle(reply, kTricklePause);
        return true;
      default:
        peer_.Send(BadReply(fault_));
        return false;
    }
  }

  // Faults while the message text flows: the server drops or stalls the
  // connection, or speaks out of turn; the client reads that only after
  // its end-of-data line. "Trickle" here is a server that pauses while it
  // reads, then gives its verdict a byte at a time.
  void InText() {
    peer_.ExpectUntil("base64\r\n");
    switch (fault_) {
      case TFault::Close:
        peer_.Close();
        return;
      case TFault::Reset:
        peer_.Reset();
        return;
      case TFault::Stall:
        peer_.Sleep(kStallForever);
        return;
      case TFault::Trickle:
        peer_.Sleep(kReadTimeout / 2).ExpectUntil(kEndOfData).Trickle("250 ok\r\n", kTricklePause);
        return;
      default:
        // The peer goes on reading everything after its script.
        peer_.Send(BadReply(fault_));
        return;
    }
  }

  TScriptedPeer& peer_;
  TStep at_;
  TFault fault_;
};

std::string Classify(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EIdProtocolReplyError& error) {
    return "reply " + std::to_string(error.ReplyCode());
  } catch (const EIdReadTimeout&) {
    return "timeout";
  } catch (const EIdReadLnMaxLineLengthExceeded&) {
    return "line too long";
  } catch (const EIdConnClosedGracefully&) {
    return "closed";
  } catch (const EIdSocketError& error) {
    return error.ErrorNumber() == kIdErrTimedOut ? "send timeout" : "socket error";
  } catch (const std::exception& error) {
    return std::string("unexpected ") + typeid(error).name() + ": " + error.what();
  } catch (...) {
    return "unexpected non-standard exception";
  }
}

// Files shared by all cells: a small attachment, and for the text row one
// whose text is far larger than what the connection holds unread once the
// client's send buffer is small (see Drive), so a server that stops
// reading blocks the client's writes.
struct TAttachments {
  TTempDir dir;
  std::string small = dir.File("small.bin");
  std::string large = dir.File("large.bin");
  TAttachments() {
    WriteFileBytes(small, ".begins with a dot\r\n" + RandomBytes(3000, 7));
    WriteFileBytes(large, RandomBytes(3 << 19, 8));
  }
};

// The system sizes send buffers by itself, up to several megabytes; a
// fixed small one makes "the server stopped reading" block the client
// after the same amount of text on every machine.
void ShrinkSendBuffer(TIdSMTP& smtp) {
  auto* transport = dynamic_cast<TIdIOHandlerSocket*>(smtp.IOHandler());
  ASSERT_NE(transport, nullptr);
  const int bytes = 32768;
  ASSERT_EQ(
      ::setsockopt(transport->Binding()->Handle(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
}

// The client's side: connect and send one message; the outcome's label.
std::string Drive(int port, const std::string& attachment) {
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(kReadTimeout);
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUsername("user");
  smtp.SetPassword("secret");
  smtp.SetMailAgent("Hongyan");
  TIdMessage message;
  message.From().SetText("Me <me@example.org>");
  message.Recipients().SetAddressListText("you@example.org");
  message.SetSubject("fault injection");
  message.Parts().Add<TIdText>(TStringList{"first line", ".", "last line"});
  message.Parts().Add<TIdText>(TStringList{"first line", ".", "last line"});
  message.Parts().Add<TIdAttachment>(attachment);
  try {
    smtp.OpenConnection();
  } catch (...) {
    std::string outcome = Classify(std::current_exception());
    // A failed set-up must not leave a half-open dialogue behind.
    if (smtp.IsConnected()) outcome += ", left connected";
    return outcome;
  }
  ShrinkSendBuffer(smtp);
  try {
    smtp.SendMail(message);
  } catch (...) {
    return Classify(std::current_exception());
  }
  return kSent;
}

struct TCell {
  TStep step;
  TFault fault;
  std::string outcome;
  std::string problem;  // besides the outcome; empty when none
};

void RunCell(TCell& cell, const TAttachments& files) {
  auto peer = std::make_unique<TScriptedPeer>();
  TFaultScript(*peer, cell.step, cell.fault).Build();
  peer->Start();
  const int port = peer->Port();
  const std::string& attachment = cell.step == TStep::Text ? files.large : files.small;
  std::packaged_task<std::string()> task([port, &attachment] { return Drive(port, attachment); });
  std::future<std::string> outcome = task.get_future();
  std::thread client(std::move(task));
  if (outcome.wait_for(kCellDeadline) != std::future_status::ready) {
    cell.outcome = "hang";
    peer.reset();  // closing the peer's side frees a client stuck in a call
    client.join();
    return;
  }
  client.join();
  cell.outcome = outcome.get();
  if (cell.outcome == kSent) {
    // Delivery may be claimed only once the server had the end-of-data
    // line and answered it: the last step of a script played through.
    const std::vector<std::string> lines = peer->Lines();
    const bool endSeen = !lines.empty() && lines.back().size() >= 5 &&
                         lines.back().compare(lines.back().size() - 5, 5, kEndOfData) == 0;
    if (!peer->WaitDone() || !peer->Error().empty() || !endSeen) {
      cell.problem = "claimed delivery the server never confirmed (" + peer->Error() + ")";
    }
  }
}

void RunAll(std::vector<TCell>& cells, const TAttachments& files) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kParallelCells; ++i) {
    workers.emplace_back([&] {
      for (size_t at = next++; at < cells.size(); at = next++) RunCell(cells[at], files);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

void PrintTally(const std::vector<TCell>& cells) {
  std::ostringstream out;
  out << "Fault table: " << kSteps.size() << " steps x " << kFaults.size()
      << " faults, read time-out " << kReadTimeout << " ms\n";
  out << "  " << std::string(12, ' ');
  for (const auto& [fault, name] : kFaults) out << " | " << name;
  out << '\n';
  std::map<std::string, int> tally;
  size_t at = 0;
  for (const auto& [step, name] : kSteps) {
    std::string label = name;
    label.resize(12, ' ');
    out << "  " << label;
    for (size_t f = 0; f < kFaults.size(); ++f, ++at) {
      out << " | " << cells[at].outcome;
      ++tally[cells[at].outcome];
    }
    out << '\n';
  }
  out << "Tally:";
  for (const auto& [outcome, count] : tally) out << "  " << outcome << " " << count << ";";
  out << '\n';
  std::cout << out.str() << std::flush;
}

}  // namespace

TEST(SmtpFaultInjection, EveryStepAgainstEveryFault) {
  RegisterMessageEncoders();
  const TAttachments files;
  std::vector<TCell> cells;
  for (const auto& [step, stepName] : kSteps) {
    for (const auto& [fault, faultName] : kFaults) cells.push_back({step, fault, "", ""});
  }
  RunAll(cells, files);
  PrintTally(cells);

  size_t at = 0;
  for (const auto& [step, stepName] : kSteps) {
    for (const auto& [fault, faultName] : kFaults) {
      const TCell& cell = cells[at++];
      EXPECT_EQ(cell.outcome, Expected(step, fault)) << stepName << " / " << faultName;
      EXPECT_EQ(cell.problem, "") << stepName << " / " << faultName;
    }
  }
}
