#pragma once

#include <functional>
#include <string>

#include "platform/IdException.h"

HONGYAN_DECLARE_EXCEPTION(EIdSyncLockError, EIdException);

// Holds an account's sync lock (<account folder>/.hongyan-sync-lock, an
// flock) while it lives, so that two syncs of one account (the window's
// 收信 beside a sync that waits on IDLE, or two windows) never work on the
// same folders at once: the second waits until the first is done. The
// lock goes with the process, however it ends.
class TIdSyncLock {
 public:
  static constexpr const char* kFileName = ".hongyan-sync-lock";

  // Makes the account folder when missing (private). onWait runs once,
  // before waiting, when another process holds the lock.
  explicit TIdSyncLock(const std::string& accountFolder,
                       const std::function<void()>& onWait = {});
  ~TIdSyncLock();
  TIdSyncLock(const TIdSyncLock&) = delete;
  TIdSyncLock& operator=(const TIdSyncLock&) = delete;

 private:
  int fd_ = -1;
};
