#pragma once

#include <unistd.h>

// An open file descriptor, closed when it goes; -1 holds none.
class TIdFileDescriptor {
 public:
  explicit TIdFileDescriptor(int fd) : fd_(fd) {}
  ~TIdFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TIdFileDescriptor(const TIdFileDescriptor&) = delete;
  TIdFileDescriptor& operator=(const TIdFileDescriptor&) = delete;

  int Get() const { return fd_; }
  // Handed over to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};
