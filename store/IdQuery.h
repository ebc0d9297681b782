#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IdException.h"

// A query that cannot be read: the message names the place (the
// character, counted from 1) and what was expected there, as in "Bad query
// at character 5: expected a search term".
class EIdQueryError : public EIdException {
 public:
  EIdQueryError(size_t character, const std::string& expected);
  // The character of the query the error is at, from 1; one past the end
  // when the query stopped too early.
  size_t Character() const { return character_; }

 private:
  size_t character_;
};

enum class TIdQueryKind {
  All,   // And of no terms: the empty query
  And,   // Children
  Or,    // Children
  Not,   // Children[0]
  Text,  // Field, Text, Prefix
  Flag,  // Flag
  HasAttachment,
  Folder,     // Text: the folder and its subfolders
  MessageId,  // Text, without angle brackets
  Thread,     // Number
  DateRange,  // [DateFrom, DateUntil) in unix seconds
};

// Where a text term is looked for; Any is every column.
enum class TIdQueryField { Any, From, To, Cc, Subject, Body, Filename };

enum class TIdQueryFlag { Unread, Flagged, Replied, Draft };

struct TIdQueryNode {
  TIdQueryKind Kind = TIdQueryKind::All;
  std::vector<TIdQueryNode> Children;
  TIdQueryField Field = TIdQueryField::Any;
  std::string Text;
  bool Prefix = false;  // word*: the last word is a prefix
  TIdQueryFlag Flag = TIdQueryFlag::Unread;
  int64_t Number = 0;
  int64_t DateFrom = INT64_MIN;
  int64_t DateUntil = INT64_MAX;
  size_t Character = 0;  // where the term starts in the query, from 1

  bool operator==(const TIdQueryNode&) const = default;
};

// Parses a search query:
//   words and "a phrase"        all of them (AND is the default)
//   a OR b, -a, NOT a, ( ... )  alternatives, exclusion, grouping
//   word*                       words beginning with word
//   from: to: cc: subject: body: filename:   a word or phrase in that part
//   folder:NAME                 the folder and its subfolders
//   id:MESSAGE-ID  thread:N
//   is:unread is:flagged is:replied is:draft  has:attachment
//   after:YYYY-MM-DD (that day included)  before:YYYY-MM-DD (excluded)
//   date:YYYY-MM-DD..YYYY-MM-DD (both included), date:YYYY-MM-DD
// Days are those of the process's local time zone. A word that is not one
// of these fields is text (an address such as "mailto:a@b" included).
// The empty query is All. Raises EIdQueryError.
TIdQueryNode ParseQuery(std::string_view query);
