#pragma once

#include <string>
#include <vector>

// An ordered list of lines (byte strings). Bodies, text parts, reply texts
// and header lists are string lists. Index errors raise EStringListError
// "List index out of bounds (<index>)".
class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;
  TStringList(TStringList&&) noexcept = default;
  TStringList& operator=(TStringList&&) noexcept = default;

  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }

  // Checked access.
  const std::string& Get(int index) const;
  const std::string& operator[](int index) const { return Get(index); }
  void Put(int index, std::string line);

  int Add(std::string line);
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear() { lines_.clear(); }

  // Copy: this list becomes a copy of other.
  void Assign(const TStringList& other);
  // Append: other's lines are added at the end.
  void AddStrings(const TStringList& other);

  // Index of the first line equal to text, or -1.
  int IndexOf(const std::string& text) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of text, split at CR LF, LF or CR.
  void SetText(const std::string& text);

  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

  bool operator==(const TStringList& other) const { return lines_ == other.lines_; }

 private:
  void CheckIndex(int index, int limit) const;

  std::vector<std::string> lines_;
};
