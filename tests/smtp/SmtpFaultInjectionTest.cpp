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
#include "tests/support/SmtpFaultScript.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kReadTimeout = 500;
// Far beyond what a cell needs even under the sanitizers; a cell still
// running then counts as hung.
constexpr auto kCellDeadline = std::chrono::seconds(30);
constexpr int kParallelCells = 4;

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
    std::string outcome = Classify(std::current_exception());
    // A refusal leaves the dialogue open and in step. Any other failure
    // leaves no usable dialogue: the connection must be closed, or the
    // next command would meet a late reply or the rest of this one.
    const bool refusal = KeepsDialogue(outcome);
    if (smtp.IsConnected() != refusal) outcome += refusal ? ", closed" : ", left connected";
    return outcome;
  }
  return kSent;
}

struct TCell {
  TSmtpStep step;
  TSmtpFault fault;
  std::string outcome;
  std::string problem;  // besides the outcome; empty when none
};

void RunCell(TCell& cell, const TAttachments& files) {
  auto peer = std::make_unique<TScriptedPeer>();
  TFaultScript(*peer, cell.step, cell.fault).Build();
  peer->Start();
  const int port = peer->Port();
  const std::string& attachment = cell.step == TSmtpStep::Text ? files.large : files.small;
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
  out << "Fault table: " << kSmtpSteps.size() << " steps x " << kSmtpFaults.size()
      << " faults, read time-out " << kReadTimeout << " ms\n";
  out << "  " << std::string(12, ' ');
  for (const auto& [fault, name] : kSmtpFaults) out << " | " << name;
  out << '\n';
  std::map<std::string, int> tally;
  size_t at = 0;
  for (const auto& [step, name] : kSmtpSteps) {
    std::string label = name;
    label.resize(12, ' ');
    out << "  " << label;
    for (size_t f = 0; f < kSmtpFaults.size(); ++f, ++at) {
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
  for (const auto& [step, stepName] : kSmtpSteps) {
    for (const auto& [fault, faultName] : kSmtpFaults) cells.push_back({step, fault, "", ""});
  }
  RunAll(cells, files);
  PrintTally(cells);

  size_t at = 0;
  for (const auto& [step, stepName] : kSmtpSteps) {
    for (const auto& [fault, faultName] : kSmtpFaults) {
      const TCell& cell = cells[at++];
      EXPECT_EQ(cell.outcome, ExpectedOutcome(step, fault)) << stepName << " / " << faultName;
      EXPECT_EQ(cell.problem, "") << stepName << " / " << faultName;
    }
  }
}
