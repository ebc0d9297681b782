#include "coders/IdCoder3to4.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/IdException.h"

namespace {

// Input read per step when encoding a stream; a multiple of 3, so every
// step but the last ends on a whole group.
constexpr int64_t kReadBlock = 3 * 1024;

uint64_t LoadBigEndian64(const unsigned char* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

}  // namespace

void TIdEncoder3to4::SetCodingTable(std::string table) {
  if (table.size() != kCodingTableSize) {
    throw std::invalid_argument("a coding table holds 64 characters");
  }
  codingTable_ = std::move(table);
  pairTable_.resize(2 * 4096);
  for (size_t value = 0; value < 4096; ++value) {
    pairTable_[2 * value] = codingTable_[value >> 6];
    pairTable_[2 * value + 1] = codingTable_[value & 63];
  }
}

void TIdEncoder3to4::CheckByteCount(int64_t byteCount) {
  if (byteCount != kAllBytes && byteCount % 3 > 0) throw EIdException("Uneven size in Encode.");
}

std::string TIdEncoder3to4::EncodeStream(TStream& source, int64_t byteCount) {
  CheckByteCount(byteCount);
  const int64_t total = BytesToEncode(source, byteCount);
  std::string result(EncodedLength(static_cast<size_t>(total)), '\0');
  char block[kReadBlock];
  size_t written = 0;
  for (int64_t done = 0; done < total;) {
    const int64_t n = std::min(total - done, kReadBlock);
    ReadExactly(source, block, n);
    EncodeBytes(block, static_cast<size_t>(n), result.data() + written);
    written += EncodedLength(static_cast<size_t>(n));
    done += n;
  }
  return result;
}

void TIdEncoder3to4::EncodeBytes(const void* bytes, size_t count, char* out) const {
  const auto* in = static_cast<const unsigned char*>(bytes);
  const char* table = codingTable_.data();
  const char* pairs = pairTable_.data();
  const size_t whole = count - count % 3;
  size_t i = 0;
  // Two groups at a time from one 8-byte load, while 8 bytes are there to
  // load: the top 48 bits of the big-endian value are four 12-bit values.
  for (; i + 8 <= count; i += 6, out += 8) {
    const uint64_t groups = LoadBigEndian64(in + i);
    std::memcpy(out, pairs + 2 * (groups >> 52), 2);
    std::memcpy(out + 2, pairs + 2 * ((groups >> 40) & 4095), 2);
    std::memcpy(out + 4, pairs + 2 * ((groups >> 28) & 4095), 2);
    std::memcpy(out + 6, pairs + 2 * ((groups >> 16) & 4095), 2);
  }
  for (; i < whole; i += 3, out += 4) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, pairs + 2 * (group >> 12), 2);
    std::memcpy(out + 2, pairs + 2 * (group & 4095), 2);
  }
  const size_t rest = count - whole;
  if (rest == 0) return;
  // The missing bytes of a short last group count as zero.
  const uint32_t b1 = in[i];
  const uint32_t b2 = rest == 2 ? in[i + 1] : 0;
  out[0] = table[b1 >> 2];
  out[1] = table[((b1 & 3) << 4) | (b2 >> 4)];
  out[2] = rest == 2 ? table[(b2 & 15) << 2] : fillChar_;
  out[3] = fillChar_;
}
