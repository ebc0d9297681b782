#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "coders/IdDecoderUUE.h"

// A whole body in uuencoding or xxencoding (Content-Transfer-Encoding
// x-uuencode, x-xxencode): what stands before the "begin" line is skipped,
// the lines up to "end" go through the line decoder, what follows "end" is
// ignored. A body without a begin line is read as encoded lines from its
// start; a missing end line is recorded.
class TIdDecoderCodedBody : public TIdDecoder {
 public:
  explicit TIdDecoderCodedBody(std::unique_ptr<TIdDecoderUUEBase> lines);

  void Decode(std::string_view in, std::string& out) override;
  void Finish(std::string& out) override;
  void Reset() override;

  static constexpr std::string_view kDefectNoBegin = "encoded body without begin line";
  static constexpr std::string_view kDefectNoEnd = "encoded body without end line";

 private:
  // Enough for a begin line with a long name; the line decoder keeps no
  // more than a line's meaningful characters anyway.
  static constexpr size_t kLongestLine = 4096;
  enum TState { esBeforeBegin, esInside, esAfterEnd };

  void Line(std::string& out);

  std::unique_ptr<TIdDecoderUUEBase> lines_;
  TState state_ = esBeforeBegin;
  std::string line_;
};
