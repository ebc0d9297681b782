#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "coders/IdCoder.h"
#include "net/IdComponent.h"
#include "platform/Stream.h"

class TIdMessage;

// Turns the whole content of an attachment into the lines that stand in
// the message text, framing included.
class TIdMessageEncoder : public TIdComponent {
 public:
  TIdMessageEncoder() = default;

  // Writes the encoded form of the whole source, from its start, into
  // dest. The source must report its size and allow seeking and reading.
  virtual void EncodeContent(TStream& source, TStream& dest) = 0;

  // Encodes the file at path into dest. The file is opened for reading with
  // others still allowed to read and write it, and closed again also when
  // encoding fails; a file that cannot be opened raises EFOpenError before
  // anything is written.
  void EncodeFile(const std::string& path, TStream& dest);

  const std::string& Filename() const { return filename_; }
  void SetFilename(std::string filename) { filename_ = std::move(filename); }
  int PermissionCode() const { return permissionCode_; }
  void SetPermissionCode(int permissionCode) { permissionCode_ = permissionCode; }

 protected:
  // Writes size bytes of source as lines of lineBytes bytes each (the last
  // one shorter), each followed by CR LF. encodeLine(bytes, count, out)
  // puts the characters of one line, at most maxLineChars, at out and
  // returns how many it put. The source is read and the lines are written
  // in blocks of many lines, so a large source costs neither its size in
  // memory nor a call per line.
  template <class TEncodeLine>
  static void EncodeLines(TStream& source, TStream& dest, int64_t size, int64_t lineBytes,
                          size_t maxLineChars, TEncodeLine encodeLine);

 private:
  std::string filename_;
  int permissionCode_ = 660;
};

template <class TEncodeLine>
void TIdMessageEncoder::EncodeLines(TStream& source, TStream& dest, int64_t size, int64_t lineBytes,
                                    size_t maxLineChars, TEncodeLine encodeLine) {
  if (size <= 0) return;
  constexpr int64_t kLinesPerBlock = 1024;
  const int64_t blockBytes = lineBytes * kLinesPerBlock;
  const auto in = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(blockBytes));
  const auto out = std::make_unique_for_overwrite<char[]>((maxLineChars + 2) * kLinesPerBlock);
  for (int64_t offset = 0; offset < size;) {
    const int64_t inBlock = std::min(size - offset, blockBytes);
    ReadExactly(source, in.get(), inBlock);
    size_t length = 0;
    for (int64_t line = 0; line < inBlock; line += lineBytes) {
      const auto count = static_cast<size_t>(std::min(inBlock - line, lineBytes));
      length += encodeLine(in.get() + line, count, out.get() + length);
      out[length++] = '\r';
      out[length++] = '\n';
    }
    dest.WriteBuffer(out.get(), static_cast<int64_t>(length));
    offset += inBlock;
  }
}

// A class reference: makes a new encoder of the class it names, with no
// owner.
using TIdMessageEncoderClass = std::unique_ptr<TIdMessageEncoder> (*)();

template <class T>
std::unique_ptr<TIdMessageEncoder> MessageEncoderClassOf() {
  return std::make_unique<T>();
}

// A registry entry: names the encoder class to make for an attachment and,
// for MIME, chooses the message's multipart content type.
class TIdMessageEncoderInfo {
 public:
  virtual ~TIdMessageEncoderInfo() = default;
  TIdMessageEncoderInfo(const TIdMessageEncoderInfo&) = delete;
  TIdMessageEncoderInfo& operator=(const TIdMessageEncoderInfo&) = delete;

  // Does nothing here; the MIME entry overrides it.
  virtual void SetMultipartContentType(TIdMessage& message);

  TIdMessageEncoderClass PartEncoderClass() const { return partEncoderClass_; }
  std::unique_ptr<TIdMessageEncoder> CreatePartEncoder() const { return partEncoderClass_(); }

 protected:
  explicit TIdMessageEncoderInfo(TIdMessageEncoderClass partEncoderClass)
      : partEncoderClass_(partEncoderClass) {}

 private:
  TIdMessageEncoderClass partEncoderClass_;
};

// The process-wide registry of message part encoders, looked up by name
// without regard to case. It owns its entries until the process ends.
class TIdMessageEncoderList {
 public:
  TIdMessageEncoderList() = delete;

  // Appends the entry; a name registered before is appended again, and
  // lookups find the first.
  static void RegisterMessageEncoder(std::string name, std::unique_ptr<TIdMessageEncoderInfo> info);

  // The first entry registered under name, which stays owned by the
  // registry. Raises EIdException "Message encoder not found: <name>".
  static TIdMessageEncoderInfo& FindMessageEncoder(std::string_view name);
};

// Registers "MIME", "UUE" and "XXE". Front ends call it at program start;
// the registry calls it too before its first use, and only the first call
// registers anything. (Registration from static initialisers would be lost
// when the linker drops unreferenced objects of the static library.)
void RegisterMessageEncoders();
