/*
 * Turns up to 63 source bytes into one line: a length character, then the 3-to-4 groups.
 */
#include "coders/IdCoderUUE.h"

#include "platform/IdException.h"
#include "platform/SysUtils.h"

std::string TIdEncoderUUEBase::EncodeStream(TStream& source, int64_t byteCount) {
  CheckByteCount(byteCount);
  const int64_t count = BytesToEncode(source, byteCount);
  // Checked before reading, so the source keeps its position and the fixed buffer cannot overflow.
  if (count > kMaxLineBytes) {
    throw EIdException(
        Format("Too many bytes for one encoded line: %d (at most 63)", {IntToStr(count)}));
  }
  char bytes[kMaxLineBytes];
  ReadExactly(source, bytes, count);
  const auto n = static_cast<size_t>(count);
  std::string line(EncodedLineLength(n), '\0');
  EncodeLine(bytes, n, line.data());
  return line;
}

void TIdEncoderUUEBase::EncodeLine(const void* bytes, size_t count, char* out) const {
  // The count is itself a table index: 45 bytes give value 45, "M" in UUE, then 60 characters.
  out[0] = CodingTable()[count];
  EncodeBytes(bytes, count, out + 1);
}

TIdEncoderUUE::TIdEncoderUUE() {
  std::string table(kCodingTableSize, '\0');
  table[0] = '`';
  for (int value = 1; value < kCodingTableSize; ++value)
    table[value] = static_cast<char>(value + 32);
  SetCodingTable(std::move(table));
  // Fill equals value 0, so only the length character tells padding from data.
  SetFillChar(CodingTable()[0]);
}
