#pragma once

// Shared by the decoder fuzz targets: decoding cut into blocks at points the
// input chooses, so that the state a decoder keeps between blocks is tried
// at every place libFuzzer can reach.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coders/IdDecoder.h"
#include "fuzz/FuzzSupport.h"

struct TDecoded {
  std::string Bytes;
  std::vector<std::string> Defects;
  bool operator==(const TDecoded&) const = default;
};

// Decodes text in blocks ending at cuts (ascending, at most text.size()).
inline TDecoded DecodeInBlocks(TIdDecoder& decoder, std::string_view text,
                               const std::vector<size_t>& cuts) {
  decoder.Reset();
  TDecoded decoded;
  size_t start = 0;
  for (const size_t cut : cuts) {
    decoder.Decode(text.substr(start, cut - start), decoded.Bytes);
    start = cut;
  }
  decoder.Decode(text.substr(start), decoded.Bytes);
  decoder.Finish(decoded.Bytes);
  decoded.Defects = decoder.Defects();
  return decoded;
}

// Up to three places to cut a text, chosen by the input before the text is
// taken from it; Cuts gives them for a text of a given size.
class TCutChoice {
 public:
  explicit TCutChoice(TFuzzInput& input) : places_(input.Choice(4)) {
    for (size_t& place : places_) place = input.Number16();
  }

  std::vector<size_t> Cuts(size_t size) const {
    std::vector<size_t> cuts;
    for (const size_t place : places_) cuts.push_back(place % (size + 1));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
  }

 private:
  std::vector<size_t> places_;
};

inline std::string Describe(const TDecoded& decoded) {
  std::string text = "[" + Escaped(decoded.Bytes) + "]";
  for (const std::string& defect : decoded.Defects) text += " {" + defect + "}";
  return text;
}

// Decoded whole, in the chosen blocks and (when short) one byte at a time,
// text gives the same bytes and defects.
inline TDecoded CheckSplitsAgree(TIdDecoder& decoder, std::string_view text,
                                 const TCutChoice& choice) {
  const TDecoded whole = DecodeInBlocks(decoder, text, {});
  const TDecoded split = DecodeInBlocks(decoder, text, choice.Cuts(text.size()));
  FUZZ_CHECK(split == whole, "whole " + Describe(whole) + "\nsplit " + Describe(split));
  if (text.size() <= 512) {
    std::vector<size_t> everyByte(text.size());
    for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = i;
    const TDecoded bytewise = DecodeInBlocks(decoder, text, everyByte);
    FUZZ_CHECK(bytewise == whole, "whole " + Describe(whole) + "\nbytewise " + Describe(bytewise));
  }
  return whole;
}
