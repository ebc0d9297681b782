/*
 * Checks the order in which a chain of two intercepts runs its hooks, and that a component being
 * destroyed is dropped by those still pointing at it. Each logging hook writes its name to a
 * shared log and to the end of the stream, so the order shows in both. Connect and send run from
 * the outer intercept inwards, receive and disconnect from the inner one outwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/IdIntercept.h"
#include "net/IdTCPConnection.h"

namespace {

// An intercept that logs its hooks under a name.
std::unique_ptr<TIdConnectionIntercept> LoggingIntercept(const std::string& name,
                                                         std::vector<std::string>& log) {
  auto intercept = std::make_unique<TIdConnectionIntercept>();
  // The hooks hold the log by reference and the name by copy, so the log must outlive the
  // intercept.
  intercept->SetOnConnect(
      [&log, name](TIdConnectionIntercept&) { log.push_back(name + " connect"); });
  intercept->SetOnDisconnect(
      [&log, name](TIdConnectionIntercept&) { log.push_back(name + " disconnect"); });
  intercept->SetOnReceive([&log, name](TIdConnectionIntercept&, TStream& stream) {
    log.push_back(name + " receive");
    stream.Seek(0, TSeekOrigin::soEnd);  // the hook leaves the stream anywhere
    stream.WriteText("+" + name);
  });
  intercept->SetOnSend([&log, name](TIdConnectionIntercept&, TStream& stream) {
    log.push_back(name + " send");
    stream.Seek(0, TSeekOrigin::soEnd);
    stream.WriteText("+" + name);
  });
  return intercept;
}

std::string Contents(TMemoryStream& stream) {
  return stream.Bytes();
}

}  // namespace

TEST(IdIntercept, NestedInterceptUnwrapsReceivedDataFirstAndWrapsSentDataLast) {
  std::vector<std::string> log;
  auto outer = LoggingIntercept("A", log);
  auto inner = LoggingIntercept("B", log);
  outer->SetIntercept(inner.get());
  TIdTCPConnection connection;

  outer->InterceptConnect(connection);
  EXPECT_EQ(outer->Connection(), &connection);
  EXPECT_EQ(inner->Connection(), &connection);

  TMemoryStream received(std::string("data"));
  outer->InterceptReceive(received);
  EXPECT_EQ(Contents(received), "data+B+A");
  // The hooks leave the position at the end of the text, so zero here means InterceptReceive
  // rewinds the stream for its caller.
  EXPECT_EQ(received.Position(), 0);

  TMemoryStream sent(std::string("data"));
  outer->InterceptSend(sent);
  EXPECT_EQ(Contents(sent), "data+A+B");
  EXPECT_EQ(sent.Position(), 0);

  outer->InterceptDisconnect();
  EXPECT_EQ(outer->Connection(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"A connect", "B connect", "B receive", "A receive",
                                           "A send", "B send", "B disconnect", "A disconnect"}));
}

TEST(IdIntercept, DestroyedComponentsAreForgotten) {
  auto outer = std::make_unique<TIdConnectionIntercept>();
  auto inner = std::make_unique<TIdConnectionIntercept>();
  outer->SetIntercept(inner.get());
  auto connection = std::make_unique<TIdTCPConnection>();
  connection->SetIntercept(outer.get());
  outer->InterceptConnect(*connection);

  // The nested intercept goes first while the outer one still points at it; a stale pointer would
  // be followed by the receive below.
  inner.reset();
  EXPECT_EQ(outer->Intercept(), nullptr);
  TMemoryStream stream(std::string("x"));
  outer->InterceptReceive(stream);  // no nested intercept to call any more

  connection.reset();
  EXPECT_EQ(outer->Connection(), nullptr);

  auto attached = std::make_unique<TIdTCPConnection>();
  attached->SetIntercept(outer.get());
  // Now the intercept goes before the connection that uses it, the reverse of the step above.
  outer.reset();
  EXPECT_EQ(attached->Intercept(), nullptr);
}
