#pragma once

#include <cstdint>
#include <string>

#include "platform/Stream.h"

// The two line-end stages between the server and the store: messages are
// kept with LF line ends, as other programs of the desktop read them, and
// go to the server with CR LF, as the protocol wants.

// A write stage: CR LF written to it reaches target as LF; a lone CR is
// kept. A CR at the end of one write waits for the next.
class TIdCRLFToLFStream : public TStream {
 public:
  explicit TIdCRLFToLFStream(TStream& target) : target_(target) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return written_; }
  // Writes a CR still waiting; call once the last byte is written.
  void Finish();
  int64_t Written() const { return written_; }

 private:
  TStream& target_;
  std::string out_;
  bool pendingCR_ = false;
  int64_t written_ = 0;
};

// A read stage over a file: every LF not after a CR read as CR LF.
class TIdLFToCRLFFileStream : public TStream {
 public:
  // Raises EFOpenError when the file cannot be opened.
  explicit TIdLFToCRLFFileStream(const std::string& path);
  ~TIdLFToCRLFFileStream() override;
  TIdLFToCRLFFileStream(const TIdLFToCRLFFileStream&) = delete;
  TIdLFToCRLFFileStream& operator=(const TIdLFToCRLFFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // The size the reader will give, by reading the file once.
  static uint64_t CRLFSize(const std::string& path);

 private:
  bool Refill();

  int fd_ = -1;
  std::string path_;
  std::string block_;
  size_t blockPosition_ = 0;
  bool lastWasCR_ = false;
  bool lfPending_ = false;
  int64_t position_ = 0;
};
