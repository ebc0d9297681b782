/*
 * Holds lines in a vector and converts them to and from one text. Text ends each line with CR LF,
 * and SetText splits at CR LF, LF or CR, so lines that contain no CR or LF survive the round trip.
 * Indexed access and changes go through CheckIndex before the vector is touched.
 */
#include "platform/StringList.h"

#include "platform/IdException.h"

void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit) {
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  }
}

const std::string& TStringList::Get(int index) const {
  CheckIndex(index, Count());
  return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string line) {
  CheckIndex(index, Count());
  lines_[static_cast<size_t>(index)] = std::move(line);
}

int TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
  // The limit is one higher than elsewhere, so an index equal to Count() appends.
  CheckIndex(index, Count() + 1);
  lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  lines_.erase(lines_.begin() + index);
}

void TStringList::Assign(const TStringList& other) {
  if (&other != this) lines_ = other.lines_;
}

void TStringList::AddStrings(const TStringList& other) {
  if (&other == this) {
    // A vector must not insert a range of its own elements, so a list added to itself is copied
    // first.
    const std::vector<std::string> copy = lines_;
    lines_.insert(lines_.end(), copy.begin(), copy.end());
  } else {
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
  }
}

int TStringList::IndexOf(const std::string& text) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == text) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Text() const {
  size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines_.emplace_back(text, start, end - start);
    // CR and LF are skipped in this order, so CR LF counts as one break while LF CR counts as two.
    // "a\r\n\nb" gives "a", "" and "b"; a break at the very end adds no empty line.
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    start = end;
  }
}
