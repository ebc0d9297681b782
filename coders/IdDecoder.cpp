/*
 * Runs a whole text through Reset, Decode and Finish, and keeps the defect list free of
 * duplicates.
 */
#include "coders/IdDecoder.h"

#include <algorithm>

std::string TIdDecoder::DecodeText(std::string_view in) {
  Reset();
  std::string out;
  Decode(in, out);
  Finish(out);
  return out;
}

void TIdDecoder::AddDefect(std::string text) {
  if (std::find(defects_.begin(), defects_.end(), text) == defects_.end())
    defects_.push_back(std::move(text));
}
