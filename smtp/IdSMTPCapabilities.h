#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/StringList.h"

// What a server announced in its EHLO reply: each extension keyword (upper
// case) with its parameters, as given. The old form "AUTH=LOGIN" counts as
// "AUTH LOGIN"; a keyword announced twice keeps each parameter once.
class TIdSMTPCapabilities {
 public:
  // Replaces what was held with the extensions of the reply's text lines.
  void Parse(const TStringList& replyText);
  void Clear() { keywords_.clear(); }

  bool Has(std::string_view keyword) const;
  // The keyword's parameters; empty when it was not announced.
  const std::vector<std::string>& Parameters(std::string_view keyword) const;
  // The SIZE limit in bytes: no value without SIZE, 0 when SIZE names no
  // fixed limit (or names none that can be read).
  std::optional<int64_t> SizeLimit() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> keywords_;
};
