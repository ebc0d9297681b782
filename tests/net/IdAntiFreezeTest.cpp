/*
 * Tests which anti-freeze object is current and when a wait makes it pump messages. The tests
 * create a TIdAntiFreeze, call the static functions of TIdAntiFreezeBase, and read the effect from
 * a TPumpCounter. The current object is shared state, so each test keeps its objects local and
 * leaves none behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "net/IdAntiFreeze.h"
#include "tests/net/NetTestSupport.h"

TEST(IdAntiFreeze, TheNewestIsCurrentAndAnyDestructionLeavesNone) {
  EXPECT_EQ(TIdAntiFreezeBase::CurrentAntiFreeze(), nullptr);
  auto first = std::make_unique<TIdAntiFreeze>();
  EXPECT_EQ(TIdAntiFreezeBase::CurrentAntiFreeze(), first.get());
  auto second = std::make_unique<TIdAntiFreeze>();
  EXPECT_EQ(TIdAntiFreezeBase::CurrentAntiFreeze(), second.get());
  // Destroying the older object clears the current one as well, although second is still alive.
  first.reset();
  EXPECT_EQ(TIdAntiFreezeBase::CurrentAntiFreeze(), nullptr);
  EXPECT_FALSE(TIdAntiFreezeBase::AntiFreezeApplies());
}

TEST(IdAntiFreeze, PumpsByTheIdleRule) {
  // The rows amount to this: an active object pumps if the wait is idle, if it need not be idle,
  // or if the override is set. An inactive one does not pump even with the override, as the last
  // row shows.
  struct {
    bool active;
    bool onlyWhenIdle;
    bool idle;
    bool override;
    bool pumps;
  } const cases[] = {
      {true, true, true, false, true},   {true, true, false, false, false},
      {true, true, false, true, true},   {true, false, false, false, true},
      {false, true, true, false, false}, {false, false, false, true, false},
  };
  for (const auto& c : cases) {
    TPumpCounter pumps;
    TIdAntiFreeze antiFreeze;
    antiFreeze.SetActive(c.active);
    antiFreeze.SetOnlyWhenIdle(c.onlyWhenIdle);
    // Whether an anti-freeze applies depends on its active flag alone, not on the idle settings.
    EXPECT_EQ(TIdAntiFreezeBase::AntiFreezeApplies(), c.active);
    TIdAntiFreezeBase::PumpIfAllowed(c.idle, c.override);
    EXPECT_EQ(pumps.processed, c.pumps ? 1 : 0)
        << c.active << c.onlyWhenIdle << c.idle << c.override;
  }
}

TEST(IdAntiFreeze, WithoutApplicationPriorityHandlesOneMessage) {
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetApplicationHasPriority(false);
  TIdAntiFreezeBase::PumpIfAllowed(true, false);
  EXPECT_EQ(pumps.handled, 1);
  EXPECT_EQ(pumps.processed, 0);
}

TEST(IdAntiFreeze, NeverPumpsOffTheMainThread) {
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  // Starts as true so that the false expected below can only come from the other thread.
  bool applies = true;
  std::thread other([&] {
    applies = TIdAntiFreezeBase::AntiFreezeApplies();
    // Idle and override are both set, so the thread is the only reason left not to pump.
    TIdAntiFreezeBase::PumpIfAllowed(true, true);
  });
  other.join();
  EXPECT_FALSE(applies);
  EXPECT_EQ(pumps.processed, 0);
}

TEST(IdAntiFreeze, AWaitForWritingPumpsWhenIdleElseOncePerSlice) {
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  // A slice this long does not run out during the test, so a second busy wait stays within the
  // first one's slice.
  antiFreeze.SetIdleTimeOut(60000);
  const struct {
    bool idle;
    int pumpsAfter;
  } steps[] = {{false, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}};
  for (const auto& step : steps) {
    TIdAntiFreezeBase::PumpDuringWriteIfAllowed(step.idle);
    EXPECT_EQ(pumps.processed, step.pumpsAfter);
  }
  // The slice is each anti-freeze's own: a new one pumps at its first wait.
  TIdAntiFreeze next;
  next.SetIdleTimeOut(60000);
  TIdAntiFreezeBase::PumpDuringWriteIfAllowed(false);
  EXPECT_EQ(pumps.processed, 4);
  // An inactive object blocks even the idle wait, which pumped in the steps above.
  next.SetActive(false);
  TIdAntiFreezeBase::PumpDuringWriteIfAllowed(true);
  EXPECT_EQ(pumps.processed, 4);
}
