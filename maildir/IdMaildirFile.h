#pragma once

#include <cstdint>
#include <string>

#include "platform/Stream.h"

// A message file in a Maildir's tmp/ under a unique name: written as the
// message arrives, then synced and renamed into new/ or cur/ (normally by a
// TIdMaildirBatch). Destroyed before it is renamed, it removes what it
// wrote, so tmp/ keeps no partial message.
class TIdMaildirFile : public TStream {
 public:
  // Written bytes handed to the disk at a time.
  static constexpr int64_t kWriteBackStep = 4 << 20;

  // Raises EIdMaildirError when tmp/ takes no new file.
  explicit TIdMaildirFile(const std::string& maildir);
  ~TIdMaildirFile() override;
  TIdMaildirFile(const TIdMaildirFile&) = delete;
  TIdMaildirFile& operator=(const TIdMaildirFile&) = delete;

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return written_; }

  int64_t Written() const { return written_; }
  const std::string& Name() const { return name_; }

  // The disk starts on what is written while more arrives, so that the
  // sync finds little left to do. Only a hint: Sync makes it durable.
  void StartWriteBack();
  // fsync and close; nothing may be written after it.
  void Sync();
  // After Sync: renamed to sub/<name><info> of the Maildir (sub is "new" or
  // "cur", info empty or a ":2," suffix). The caller syncs sub/. Returns
  // the new path.
  std::string Commit(const std::string& sub, const std::string& info);

 private:
  std::string maildir_;
  std::string name_;
  std::string tmpPath_;
  int fd_ = -1;
  int64_t written_ = 0;
  int64_t writeBackStart_ = 0;
  bool committed_ = false;
};
