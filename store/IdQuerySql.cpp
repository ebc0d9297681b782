/*
 * Turns a parsed search query into an SQL condition with "?" placeholders and the list of values
 * to bind to them. The compiler walks the tree and, where text terms stand together under AND or
 * OR, has FullText gather them into one full-text expression; what cannot be said that way becomes
 * plain SQL. Placeholders and values are paired by position alone, so a value must be bound in the
 * order its "?" appears in the finished condition.
 */
#include "store/IdQuerySql.h"

#include <optional>

namespace {

// Any yields an empty name, which FullTextTerm takes to mean no column filter.
std::string_view ColumnOf(TIdQueryField field) {
  switch (field) {
    case TIdQueryField::From:
      return "from_";
    case TIdQueryField::To:
      return "to_";
    case TIdQueryField::Cc:
      return "cc";
    case TIdQueryField::Subject:
      return "subject";
    case TIdQueryField::Body:
      return "body";
    case TIdQueryField::Filename:
      return "filename";
    case TIdQueryField::Any:
      break;
  }
  return {};
}

// text as a full-text string: quotes doubled, and control characters
// (separators to the tokenizer all the same) made blanks, so that a NUL
// cannot end the string early.
std::string QuotedText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would pass as
    // below 0x20; as unsigned values they are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      quoted += "\"\"";
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

bool IsNegatedText(const TIdQueryNode& node);

// The node as one full-text expression, when it is made of text terms
// alone and is not a bare exclusion (which the full-text language cannot
// say on its own).
std::optional<std::string> FullText(const TIdQueryNode& node) {
  switch (node.Kind) {
    case TIdQueryKind::Text:
      return FullTextTerm(node);
    case TIdQueryKind::Or: {
      std::string expression;
      for (const TIdQueryNode& child : node.Children) {
        const auto part = FullText(child);
        // One child that is not text rules out the whole group: "a OR is:unread" has no full-text
        // form, and the caller falls back to SQL.
        if (!part) return std::nullopt;
        expression += expression.empty() ? "(" : " OR ";
        expression += *part;
      }
      return expression + ")";
    }
    case TIdQueryKind::And: {
      std::string positive;
      std::string negative;
      for (const TIdQueryNode& child : node.Children) {
        // Tested first, because FullText gives nothing for a Not node and the conjunction would be
        // given up. Exclusions are kept apart, as NOT needs an expression on its left.
        if (IsNegatedText(child)) {
          negative += " NOT " + *FullText(child.Children.front());
        } else if (const auto part = FullText(child)) {
          positive += positive.empty() ? "(" : " AND ";
          positive += *part;
        } else {
          return std::nullopt;
        }
      }
      if (positive.empty()) return std::nullopt;
      // The parenthesis opened in positive is closed here: a, b and -c give (("a" AND "b") NOT
      // "c").
      return "(" + positive + ")" + negative + ")";
    }
    default:
      return std::nullopt;
  }
}

// Calls FullText, which calls back here for the children of an And. A true result is what allows
// callers to dereference FullText of the excluded child without a check.
bool IsNegatedText(const TIdQueryNode& node) {
  return node.Kind == TIdQueryKind::Not && FullText(node.Children.front()).has_value();
}

class TCompiler {
 public:
  TIdSqlQuery Compile(const TIdQueryNode& node) {
    TIdSqlQuery query;
    // Sql fills values_ as it builds the text, so it has to run before they are moved out.
    query.Where = Sql(node);
    query.Values = std::move(values_);
    return query;
  }

 private:
  // Stores a value and returns its placeholder. C++ does not fix the order in which the operands
  // of + are evaluated, so two calls in one expression could swap their values; keep to one per
  // statement.
  std::string Bind(int64_t value) {
    values_.emplace_back(std::in_place_type<int64_t>, value);
    return "?";
  }
  std::string Bind(std::string value) {
    values_.emplace_back(std::in_place_type<std::string>, std::move(value));
    return "?";
  }

  std::string Match(const std::string& expression, bool in) {
    return std::string("m.id ") + (in ? "IN" : "NOT IN") +
           " (SELECT rowid FROM search WHERE search MATCH " + Bind(expression) + ")";
  }

  std::string Sql(const TIdQueryNode& node) {
    switch (node.Kind) {
      case TIdQueryKind::All:
        return "1";
      case TIdQueryKind::Text:
        return Match(FullTextTerm(node), true);
      case TIdQueryKind::And:
        return Conjunction(node);
      case TIdQueryKind::Or:
        return Alternatives(node);
      case TIdQueryKind::Not:
        return Exclusion(node.Children.front());
      case TIdQueryKind::Flag:
        return Flag(node.Flag);
      case TIdQueryKind::HasAttachment:
        return "m.has_attachment = 1";
      case TIdQueryKind::Folder:
        return Folder(node.Text);
      case TIdQueryKind::MessageId:
        return MessageId(node.Text);
      case TIdQueryKind::Thread:
        // IS gives false rather than NULL for a message without a thread, so excluding a thread
        // keeps that message.
        return "m.thread_id IS " + Bind(node.Number);
      case TIdQueryKind::DateRange:
        return DateRange(node);
    }
    return "0";
  }

  static std::string Flag(TIdQueryFlag flag) {
    switch (flag) {
      case TIdQueryFlag::Unread:
        return "m.unread = 1";
      case TIdQueryFlag::Flagged:
        return "instr(m.flags, 'F') > 0";
      case TIdQueryFlag::Replied:
        return "instr(m.flags, 'R') > 0";
      case TIdQueryFlag::Draft:
        return "instr(m.flags, 'D') > 0";
    }
    return "0";
  }

  // Values are bound in the order the statements below run.

  // The folder itself, or a name below it: "a/" <= name < "a0", as "0"
  // follows "/".
  std::string Folder(const std::string& folder) {
    // For "work" the range runs from "work/" up to "work0": "work/2024" is inside, "workshop" is
    // not. Comparing instead of using LIKE leaves "%" and "_" in a name without special meaning.
    std::string sql = "(m.folder = " + Bind(folder);
    sql += " OR (m.folder >= " + Bind(folder + "/");
    sql += " AND m.folder < " + Bind(folder + "0");
    return sql + "))";
  }

  // With or without angle brackets, as the index may keep it; IS is never
  // NULL, so excluding an id keeps the messages that have none.
  std::string MessageId(const std::string& id) {
    std::string sql = "(m.message_id IS " + Bind(id);
    sql += " OR m.message_id IS " + Bind("<" + id + ">");
    return sql + ")";
  }

  std::string DateRange(const TIdQueryNode& node) {
    // A missing date makes the condition false, not NULL, so NOT around it keeps undated messages.
    // The extreme int64_t values stand for an open end and bind nothing.
    std::string sql = "(m.date IS NOT NULL";
    if (node.DateFrom != INT64_MIN) sql += " AND m.date >= " + Bind(node.DateFrom);
    if (node.DateUntil != INT64_MAX) sql += " AND m.date < " + Bind(node.DateUntil);
    return sql + ")";
  }

  // Excluded text becomes a NOT IN match; a group that mixes text with other conditions has its
  // SQL negated as a whole.
  std::string Exclusion(const TIdQueryNode& node) {
    if (const auto expression = FullText(node)) return Match(*expression, false);
    return "NOT (" + Sql(node) + ")";
  }

  // The text terms of a conjunction are one match (exclusions of text
  // after NOT); the rest are conditions of their own.
  std::string Conjunction(const TIdQueryNode& node) {
    // For foo -bar -baz is:unread, positive is "foo" and negative is "bar" OR "baz". They become
    // the single match ("foo") NOT ("bar" OR "baz"), and m.unread = 1 is joined to it with AND.
    std::string positive;
    std::string negative;
    std::vector<const TIdQueryNode*> others;
    for (const TIdQueryNode& child : node.Children) {
      if (IsNegatedText(child)) {
        negative += negative.empty() ? "" : " OR ";
        negative += *FullText(child.Children.front());
      } else if (const auto part = FullText(child)) {
        positive += positive.empty() ? "" : " AND ";
        positive += *part;
      } else {
        others.push_back(&child);
      }
    }
    std::vector<std::string> conditions;
    if (!positive.empty()) {
      conditions.push_back(
          Match(negative.empty() ? positive : "(" + positive + ") NOT (" + negative + ")", true));
    } else if (!negative.empty()) {
      // With exclusions alone, as in -a -b, a message must match none of them, so the match for
      // "a" OR "b" is negated.
      conditions.push_back(Match(negative, false));
    }
    // Compiled after the match, so that their values follow its value even when these terms came
    // first in the query.
    for (const TIdQueryNode* other : others) conditions.push_back(Sql(*other));
    return Joined(conditions, " AND ");
  }

  std::string Alternatives(const TIdQueryNode& node) {
    std::string text;
    std::vector<const TIdQueryNode*> others;
    for (const TIdQueryNode& child : node.Children) {
      if (const auto part = FullText(child)) {
        text += text.empty() ? "" : " OR ";
        text += *part;
      } else {
        // An exclusion lands here too: a OR -b becomes a match for a, then a separate NOT IN for
        // b.
        others.push_back(&child);
      }
    }
    std::vector<std::string> conditions;
    if (!text.empty()) conditions.push_back(Match(text, true));
    for (const TIdQueryNode* other : others) conditions.push_back(Sql(*other));
    return Joined(conditions, " OR ");
  }

  // The parentheses keep a list of alternatives together when it becomes one condition of an
  // enclosing AND.
  static std::string Joined(const std::vector<std::string>& conditions, std::string_view joint) {
    if (conditions.size() == 1) return conditions.front();
    std::string sql = "(";
    for (size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) sql += joint;
      sql += conditions[i];
    }
    return sql + ")";
  }

  std::vector<TIdSqlValue> values_;
};

}  // namespace

std::string FullTextTerm(const TIdQueryNode& term) {
  std::string expression;
  const std::string_view column = ColumnOf(term.Field);
  expression += QuotedText(term.Text);
  // The star must stay outside the quotes; inside them it would be part of the text.
  if (term.Prefix) expression += " *";
  if (column.empty()) return expression;
  // The outer parentheses hold the column filter to this term when others are joined to it, as in
  // ({subject} : "foo" *).
  return "({" + std::string(column) + "} : " + expression + ")";
}

TIdSqlQuery CompileQuerySql(const TIdQueryNode& query) {
  return TCompiler().Compile(query);
}

TIdSqlQuery CompileQuerySql(std::string_view query) {
  return CompileQuerySql(ParseQuery(query));
}
