/*
 * Passes messages to a Python script and turns its tab-separated lines back into structures. Each
 * message travels as one line of hex and the texts return in hex, so line breaks and tabs inside a
 * mail cannot break the framing. A "message" line selects the reading that the records after it
 * fill.
 */
#include "tests/support/GMimeReader.h"

#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast a char above 127 could be negative and index before the table; byte 0xE9
    // gives "e9".
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// "4d61" gives "Ma". An odd last digit is dropped, and a pair that starts with no hex digit makes
// stoi throw.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// Returns at least one field, even for an empty line, so callers may read fields[0]. Empty fields
// between two tabs are kept.
std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

void AddRecord(TGMimeReading& reading, const std::vector<std::string>& fields) {
  const std::string& kind = fields[0];
  // A field missing at the end of a line reads as empty text.
  const auto field = [&](size_t index) {
    return index < fields.size() ? Unhex(fields[index]) : std::string();
  };
  if (kind == "subject") {
    reading.Subject = field(1);
  } else if (kind == "organization") {
    reading.Organization = field(1);
  } else if (kind == "address") {
    reading.Addresses.push_back({field(1), field(2), field(3)});
  } else if (kind == "text") {
    reading.Texts.push_back(field(1));
  } else if (kind == "filename") {
    reading.FileNames.push_back(field(1));
  } else if (kind == "warning") {
    // The warning code arrives as plain text; only the item after it is hex.
    reading.Warnings.push_back(fields.at(1) + " " + field(2));
  } else if (kind == "error") {
    reading.Error = field(1);
  }
}

}  // namespace

std::vector<std::string> TGMimeReading::Names(const std::string& header) const {
  std::vector<std::string> names;
  for (const TGMimeAddress& address : Addresses) {
    if (address.Header == header) names.push_back(address.Name);
  }
  return names;
}

std::vector<TGMimeReadings> ReadWithGMime(const std::vector<std::string>& messages) {
  std::string input;
  for (const std::string& message : messages) input += Hex(message) + "\n";
  const TPythonResult result = RunPython(ReadFileBytes(SupportFile("gmime_reader.py")), input);
  std::vector<TGMimeReadings> readings;
  TGMimeReading* current = nullptr;
  std::istringstream lines(result.Output);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> fields = SplitAtTabs(line);
    if (fields[0] == "message") {
      // The loose reading opens a new entry and the strict one joins it, so loose has to come
      // first. The pointer is set anew right after the vector may have moved its elements.
      if (fields.at(1) == "loose") readings.emplace_back();
      current = fields.at(1) == "loose" ? &readings.back().Loose : &readings.back().Strict;
    } else if (current != nullptr) {
      AddRecord(*current, fields);
    }
  }
  // On failure every entry carries the error and the size still matches the input, which the
  // single-message overload needs for front().
  if (result.ExitCode != 0 || readings.size() != messages.size()) {
    readings.resize(messages.size());
    for (TGMimeReadings& reading : readings) {
      reading.Loose.Error = reading.Strict.Error = "GMime reader failed: " + result.Errors;
    }
  }
  return readings;
}

TGMimeReadings ReadWithGMime(const std::string& message) {
  return ReadWithGMime(std::vector<std::string>{message}).front();
}
