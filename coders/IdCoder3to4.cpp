#include "coders/IdCoder3to4.h"

#include <algorithm>
#include <stdexcept>

#include "platform/IdException.h"

namespace {

// Input read per step when encoding a stream; a multiple of 3, so every
// step but the last ends on a whole group.
constexpr int64_t kReadBlock = 3 * 1024;

}  // namespace

void TIdEncoder3to4::SetCodingTable(std::string table) {
  if (table.size() != kCodingTableSize) {
    throw std::invalid_argument("a coding table holds 64 characters");
  }
  codingTable_ = std::move(table);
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
  const size_t whole = count - count % 3;
  size_t i = 0;
  for (; i < whole; i += 3, out += 4) {
    const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = table[group >> 18];
    out[1] = table[(group >> 12) & 63];
    out[2] = table[(group >> 6) & 63];
    out[3] = table[group & 63];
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
