#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "maildir/IdMaildirFile.h"

// A message of a batch once it is in the Maildir for good: the caller's
// key for it and its path.
struct TIdMaildirCommitted {
  std::string Key;
  std::string Path;
};

// Written messages waiting in tmp/. Syncing each message, its folder and
// the caller's record one message at a time costs three disk flushes per
// message; a batch syncs each file, renames them all, syncs each folder it
// renamed into once, and then hands the committed messages to the caller,
// who records them (once, for all of them).
class TIdMaildirBatch {
 public:
  // Bounds a caller keeps to (Full): open files, and the bytes a crash
  // makes a rerun fetch again.
  static constexpr size_t kMaxMessages = 64;
  static constexpr int64_t kMaxBytes = 64 << 20;

  using TOnCommitted = std::function<void(const std::vector<TIdMaildirCommitted>&)>;

  explicit TIdMaildirBatch(std::string maildir, TOnCommitted onCommitted = {});

  // The file goes into new/, or with flags (even none) into cur/ with the
  // info suffix of MaildirInfo; key is the caller's, handed back on commit.
  void Add(std::unique_ptr<TIdMaildirFile> file, std::string key,
           std::optional<std::string> flags = std::nullopt);
  bool Empty() const { return pending_.empty(); }
  bool Full() const { return pending_.size() >= kMaxMessages || bytes_ >= kMaxBytes; }

  // Every file synced, then renamed, the folders synced, then the callback:
  // a file is in new/ or cur/ only complete, and the caller records a
  // message only once it is there for good. When a rename fails, those
  // renamed before it are still synced and handed on, then the error is
  // raised again; the others are removed. Returns the messages committed,
  // in the order added. The batch is empty afterwards.
  std::vector<TIdMaildirCommitted> Commit();

 private:
  struct TPending {
    std::unique_ptr<TIdMaildirFile> File;
    std::string Key;
    std::string Sub;
    std::string Info;
  };

  void Settle(const std::vector<TIdMaildirCommitted>& committed, bool intoNew, bool intoCur);

  std::string maildir_;
  TOnCommitted onCommitted_;
  std::vector<TPending> pending_;
  int64_t bytes_ = 0;
};
