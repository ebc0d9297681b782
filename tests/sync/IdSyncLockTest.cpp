#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "sync/IdSyncLock.h"
#include "tests/support/TestSupport.h"

namespace {

// A second sync of the account waits, told so once, until the first one's
// lock goes; the lock file lives in the account folder, made when missing.
TEST(SyncLock, ASecondSyncOfTheAccountWaitsForTheFirst) {
  TTempDir store;
  const std::string account = store.File("work");
  std::optional<TIdSyncLock> first(std::in_place, account);
  EXPECT_TRUE(std::filesystem::exists(account + "/" + TIdSyncLock::kFileName));
  std::atomic<int> waits{0};
  std::atomic<bool> second{false};
  std::future<void> waiting = std::async(std::launch::async, [&] {
    const TIdSyncLock lock(account, [&] { ++waits; });
    second = true;
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(second);
  EXPECT_EQ(waits, 1);
  first.reset();
  waiting.get();
  EXPECT_TRUE(second);
  // Free again: no waiting.
  const TIdSyncLock again(account, [&] { ++waits; });
  EXPECT_EQ(waits, 1);
}

}  // namespace
