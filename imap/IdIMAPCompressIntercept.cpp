/*
 * Turns a connection's byte stream into raw deflate on sending and back into text on receiving,
 * with one zlib state per direction kept for the object's life. Each call therefore continues the
 * last one, so bytes must pass through in order and none may be skipped. A receive yields one
 * bounded step of text; the caller drains the rest with InflateMore while HasMore is true. Both
 * directions share one output block, so they must not run at the same time.
 */
#include "imap/IdIMAPCompressIntercept.h"

#include <memory>

namespace {

// Raw deflate, as COMPRESS=DEFLATE (RFC 4978) asks: no zlib header.
constexpr int kRawWindowBits = -15;
constexpr size_t kBlock = 65536;

std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

}  // namespace

TIdIMAPCompressIntercept::TIdIMAPCompressIntercept() {
  if (inflateInit2(&inflater_, kRawWindowBits) != Z_OK) {
    throw EIdIMAPCompressError("zlib could not start inflating.");
  }
  if (deflateInit2(&deflater_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // The destructor does not run when a constructor throws, so the inflater is released here.
    inflateEnd(&inflater_);
    throw EIdIMAPCompressError("zlib could not start deflating.");
  }
}

TIdIMAPCompressIntercept::~TIdIMAPCompressIntercept() {
  inflateEnd(&inflater_);
  deflateEnd(&deflater_);
}

std::string TIdIMAPCompressIntercept::Inflate(std::string_view compressed) {
  if (ended_ && !compressed.empty()) {
    throw EIdIMAPCompressError("The server sent bytes after ending its compressed stream.");
  }
  // Used input is dropped only when all of it is used or new bytes are to be appended. Plain
  // InflateMore calls just move heldPosition_, without shifting the buffer each time.
  if (heldPosition_ == held_.size()) {
    held_.clear();
    heldPosition_ = 0;
  } else if (!compressed.empty()) {
    held_.erase(0, heldPosition_);
    heldPosition_ = 0;
  }
  // Input zlib takes whole in one step is not copied.
  const bool fromHeld = !held_.empty();
  if (fromHeld) held_.append(compressed);
  const std::string_view input =
      fromHeld ? std::string_view(held_).substr(heldPosition_) : compressed;
  inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  inflater_.avail_in = static_cast<uInt>(input.size());
  std::string plain;
  outputFull_ = false;
  if (ended_) return plain;
  // A full output block may leave more in zlib: go on until one is not
  // full, or the step's bound is reached.
  do {
    // Checked before each block: four full blocks of 65536 make 262144, and a fifth is left for
    // the next call.
    if (plain.size() >= kMaxInflatedStep) {
      outputFull_ = true;
      break;
    }
    // One output block for the stage's life: a small receive costs no
    // fresh 64 KiB.
    if (!outBlock_) outBlock_ = std::make_unique_for_overwrite<char[]>(kBlock);
    inflater_.next_out = reinterpret_cast<Bytef*>(outBlock_.get());
    inflater_.avail_out = static_cast<uInt>(kBlock);
    const int status = inflate(&inflater_, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only means no progress was possible, as when the last block was filled exactly
    // as the input ran out.
    if (status != Z_OK && status != Z_BUF_ERROR && status != Z_STREAM_END) {
      throw EIdIMAPCompressError("The server's compressed stream is broken.");
    }
    plain.append(outBlock_.get(), kBlock - inflater_.avail_out);
    // The server finishes its stream as it closes the session (after BYE).
    if (status == Z_STREAM_END) {
      ended_ = true;
      if (inflater_.avail_in > 0) {
        throw EIdIMAPCompressError("The server sent bytes after ending its compressed stream.");
      }
      break;
    }
  } while (inflater_.avail_out == 0);
  // With 1000 bytes given and 300 unused, a held buffer moves its position to 700, while a fresh
  // receive copies just its last 300 bytes.
  const size_t left = inflater_.avail_in;
  if (fromHeld) {
    heldPosition_ = held_.size() - left;
  } else if (left > 0) {
    held_.assign(compressed.substr(compressed.size() - left));
    heldPosition_ = 0;
  }
  return plain;
}

std::string TIdIMAPCompressIntercept::Deflate(std::string_view plain) {
  std::string compressed;
  deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  deflater_.avail_in = static_cast<uInt>(plain.size());
  if (!outBlock_) outBlock_ = std::make_unique_for_overwrite<char[]>(kBlock);
  char* block = outBlock_.get();
  do {
    deflater_.next_out = reinterpret_cast<Bytef*>(block);
    deflater_.avail_out = static_cast<uInt>(kBlock);
    // A full block may mean the flush is unfinished, so the loop repeats it; a repeat with nothing
    // left adds zero bytes.
    if (deflate(&deflater_, Z_SYNC_FLUSH) == Z_STREAM_ERROR) {
      throw EIdIMAPCompressError("zlib could not compress a command.");
    }
    compressed.append(block, kBlock - deflater_.avail_out);
  } while (deflater_.avail_out == 0);
  return compressed;
}

void TIdIMAPCompressIntercept::Replace(TStream& stream, const std::string& bytes) {
  stream.SetSize(0);
  stream.SetPosition(0);
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

void TIdIMAPCompressIntercept::InterceptReceive(TStream& stream) {
  // Chained first here and last in InterceptSend, so the chained stage handles compressed bytes
  // both ways.
  ChainReceive(stream);
  Replace(stream, Inflate(ReadAll(stream)));
}

void TIdIMAPCompressIntercept::InterceptSend(TStream& stream) {
  Replace(stream, Deflate(ReadAll(stream)));
  ChainSend(stream);
}
