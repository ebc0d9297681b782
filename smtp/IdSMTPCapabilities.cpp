/*
 * Turns EHLO reply lines into a map from keyword to parameters and answers lookups from it.
 * Keywords are upper-cased both when stored and when looked up, so their case does not matter;
 * parameters keep theirs. Parse starts from an empty map, so nothing from an earlier reply
 * survives.
 */
#include "smtp/IdSMTPCapabilities.h"

#include <algorithm>
#include <charconv>

#include "platform/SysUtils.h"

namespace {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    const size_t blank = text.find(' ', start);
    const size_t stop = blank == std::string_view::npos ? text.size() : blank;
    // Two blanks in a row make stop equal start, so no empty word is added.
    if (stop > start) words.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return words;
}

}  // namespace

void TIdSMTPCapabilities::Parse(const TStringList& replyText) {
  keywords_.clear();
  for (const std::string& line : replyText) {
    std::string text = line;
    // "AUTH=LOGIN PLAIN" is the form some older clients needed: the same
    // announcement as "AUTH LOGIN PLAIN".
    if (text.size() > 5 && SameText(std::string_view(text).substr(0, 5), "AUTH=")) text[4] = ' ';
    std::vector<std::string> words = Words(text);
    if (words.empty()) continue;
    // Creates the entry even without parameters, which is what lets Has find a bare keyword. "AUTH
    // LOGIN PLAIN" followed by "AUTH=LOGIN" leaves LOGIN, PLAIN.
    std::vector<std::string>& parameters = keywords_[UpperCase(words.front())];
    for (size_t i = 1; i < words.size(); ++i) {
      if (std::find(parameters.begin(), parameters.end(), words[i]) == parameters.end()) {
        parameters.push_back(words[i]);
      }
    }
  }
}

bool TIdSMTPCapabilities::Has(std::string_view keyword) const {
  return keywords_.find(UpperCase(keyword)) != keywords_.end();
}

const std::vector<std::string>& TIdSMTPCapabilities::Parameters(std::string_view keyword) const {
  static const std::vector<std::string> kNone;
  const auto found = keywords_.find(UpperCase(keyword));
  return found == keywords_.end() ? kNone : found->second;
}

std::optional<int64_t> TIdSMTPCapabilities::SizeLimit() const {
  if (!Has("SIZE")) return std::nullopt;
  const std::vector<std::string>& parameters = Parameters("SIZE");
  int64_t limit = 0;
  if (parameters.empty()) return 0;
  const std::string& text = parameters.front();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // The whole parameter must be a number: "100M" stops at the M and gives 0, as does one too big
  // for 64 bits.
  if (error != std::errc() || end != text.data() + text.size() || limit < 0) return 0;
  return limit;
}
