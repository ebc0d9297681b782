/*
 * Tests the events and the instance count of TIdComponent. Work is reported through nested
 * StartWork and FinishWork calls with AddWork between them, and status codes are turned into text
 * for a handler. The handlers append to local vectors, so order and number of events are compared
 * in one step.
 */
#include "net/IdComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(IdComponent, WorkBracketsFireOnlyAtTheOutermostLevel) {
  TIdComponent component;
  std::vector<std::string> events;
  component.SetOnWorkBegin([&](TIdComponent&, TWorkMode, int64_t max) {
    events.push_back("begin " + std::to_string(max));
  });
  component.SetOnWork(
      [&](TIdComponent&, TWorkMode, int64_t count) { events.push_back(std::to_string(count)); });
  component.SetOnWorkEnd([&](TIdComponent&, TWorkMode) { events.push_back("end"); });

  component.AddWork(wmWrite, 5);  // no bracket open: nothing
  component.StartWork(wmWrite, 0);
  component.StartWork(wmWrite, 99);
  for (int n : {10, 20, 30}) component.AddWork(wmWrite, n);
  component.FinishWork(wmWrite);
  component.FinishWork(wmWrite);
  // The inner start with 99 and the inner finish leave no event. Counts are running totals, 10, 10
  // + 20 and 10 + 20 + 30, and the 5 added before the bracket is not part of them.
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "10", "30", "60", "end"}));
  EXPECT_EQ(component.WorkLevel(wmWrite), 0);
  // Levels are kept per work mode, so the write brackets left reading untouched.
  EXPECT_EQ(component.WorkLevel(wmRead), 0);
}

TEST(IdComponent, StatusTextsAreFormattedOnlyForAHandler) {
  TIdComponent component;
  component.ReportStatus(hsResolving, {"x"});  // no handler: nothing happens
  std::vector<std::string> texts;
  component.SetOnStatus(
      [&](TIdComponent&, TIdStatus, const std::string& text) { texts.push_back(text); });
  component.ReportStatus(hsConnected, {"mail.example"});
  component.ReportStatus(hsResolving, {"mail.example"});
  component.ReportStatus(hsStatusText);
  // The text for hsConnected has no place for the host name, so the argument is dropped.
  // hsStatusText without arguments gives an empty text, yet the handler is still called.
  EXPECT_EQ(texts, (std::vector<std::string>{"Connected.", "Resolving hostname mail.example.", ""}));
}

TEST(IdComponent, LiveCountFollowsLifetimes) {
  // Compared with a starting value, so components alive elsewhere do not disturb the test.
  const int before = TIdComponent::LiveComponentCount();
  {
    auto first = std::make_unique<TIdComponent>();
    TIdComponent second;
    EXPECT_EQ(TIdComponent::LiveComponentCount(), before + 2);
  }
  EXPECT_EQ(TIdComponent::LiveComponentCount(), before);
}
