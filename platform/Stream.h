#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream with a size, a position, read, write and seek.
class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes into buffer; returns how many were read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Read exactly count bytes, or raise EReadError "Stream read error".
  void ReadBuffer(void* buffer, int64_t count);
  // Write exactly count bytes, or raise EWriteError "Stream write error".
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteText(const std::string& text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }

  // Copies count bytes from source (all of it from its start when count is
  // 0) in large blocks; returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable block of memory with a size and a position.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;
  void Clear();

  // The first byte of the block; valid until the next write or resize.
  char* Memory() { return data_.data(); }
  const char* Memory() const { return data_.data(); }
  const std::string& Bytes() const { return data_; }
  std::string TakeBytes();

 private:
  std::string data_;
  int64_t position_ = 0;
};

// File access modes of TFileStream.
enum class TFileMode {
  fmOpenReadShared,  // open for reading; others may still read and write
  fmCreate,          // create or truncate, open for writing
};

// A stream over an open file. Opening raises EFOpenError
// "Cannot open file \"<path>\". <reason>" (EFCreateError "Cannot create
// file ..." for fmCreate).
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  const std::string& FileName() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};
