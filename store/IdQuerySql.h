#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/IdQuery.h"

// A value bound to the next "?" of a compiled query.
using TIdSqlValue = std::variant<int64_t, std::string>;

// The condition of "SELECT ... FROM messages m WHERE <Where>", its values
// to be bound in order. Nothing of the query stands in Where itself.
struct TIdSqlQuery {
  std::string Where;
  std::vector<TIdSqlValue> Values;
};

// Compiles a parsed query for the index's tables: messages (as m) and the
// full-text table search, whose rowid is m.id. Text terms become one
// full-text match for every group of them that is joined by AND or OR;
// each term is quoted for the full-text query language, so that it is
// only ever text to look for.
TIdSqlQuery CompileQuerySql(const TIdQueryNode& query);

// ParseQuery and CompileQuerySql; raises EIdQueryError.
TIdSqlQuery CompileQuerySql(std::string_view query);

// A text term as a full-text query: the text quoted (a phrase of its
// tokens), in the term's column, with its last token a prefix for word*.
std::string FullTextTerm(const TIdQueryNode& term);
