#include "coders/IdDecoderCodedBody.h"

#include <algorithm>

namespace {

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

TIdDecoderCodedBody::TIdDecoderCodedBody(std::unique_ptr<TIdDecoderUUEBase> lines)
    : lines_(std::move(lines)) {}

void TIdDecoderCodedBody::Decode(std::string_view in, std::string& out) {
  while (!in.empty()) {
    const size_t lineEnd = in.find('\n');
    const std::string_view piece = in.substr(0, lineEnd);
    line_.append(piece.substr(0, kLongestLine - std::min(line_.size(), kLongestLine)));
    if (lineEnd == std::string_view::npos) break;
    Line(out);
    in.remove_prefix(lineEnd + 1);
  }
}

void TIdDecoderCodedBody::Line(std::string& out) {
  const std::string_view line = TrimRight(line_);
  int mode = 0;
  std::string name;
  switch (state_) {
    case esBeforeBegin:
      if (ParseUUEBeginLine(line, mode, name)) {
        state_ = esInside;
        break;
      }
      // Text ahead of the block is skipped; a body that starts with
      // encoded lines has lost its begin line.
      if (!lines_->LooksEncoded(line)) break;
      AddDefect(std::string(kDefectNoBegin));
      state_ = esInside;
      [[fallthrough]];
    case esInside:
      if (line == "end") {
        state_ = esAfterEnd;
        break;
      }
      line_ += '\n';
      lines_->Decode(line_, out);
      break;
    case esAfterEnd:
      break;
  }
  line_.clear();
}

void TIdDecoderCodedBody::Finish(std::string& out) {
  if (!line_.empty()) Line(out);
  lines_->Finish(out);
  for (const std::string& defect : lines_->Defects()) AddDefect(defect);
  if (state_ == esInside) AddDefect(std::string(kDefectNoEnd));
}

void TIdDecoderCodedBody::Reset() {
  ClearDefects();
  lines_->Reset();
  state_ = esBeforeBegin;
  line_.clear();
}
