#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coders/IdCoder.h"

// The scheme shared by Base64, UUE and XXE: each group of three bytes gives
// four characters of a 64-character table; the characters a short last
// group leaves unfilled become FillChar.
class TIdEncoder3to4 : public TIdEncoder {
 public:
  static constexpr int kCodingTableSize = 64;

  // A byteCount that is neither kAllBytes nor a multiple of 3 raises
  // EIdException "Uneven size in Encode." before anything is read, so a
  // source encoded piece by piece never has a fill character mid-stream.
  std::string EncodeStream(TStream& source, int64_t byteCount) override;

  // Writes the encoding of count bytes to out, which must hold
  // EncodedLength(count) characters.
  void EncodeBytes(const void* bytes, size_t count, char* out) const;
  static constexpr size_t EncodedLength(size_t count) { return (count + 2) / 3 * 4; }

  const std::string& CodingTable() const { return codingTable_; }
  char FillChar() const { return fillChar_; }
  void SetFillChar(char fillChar) { fillChar_ = fillChar; }

 protected:
  // Only the concrete encoders, which set a table, can be made.
  TIdEncoder3to4() = default;
  // table must hold kCodingTableSize characters.
  void SetCodingTable(std::string table);
  static void CheckByteCount(int64_t byteCount);

 private:
  std::string codingTable_;
  // The two characters of every 12-bit value, so that a group of three
  // bytes takes two table reads instead of four.
  std::vector<char> pairTable_;
  char fillChar_ = '\0';
};
