#pragma once

#include <string>
#include <string_view>

// The text a reader sees in an HTML part, for search and snippets: tags
// and comments removed, scripts, styles and the title left out, entities
// decoded, blanks made single spaces (kept as they are inside <pre>), and
// a line break wherever a block (paragraph, heading, list item, table row,
// <br>) ends a line. html is UTF-8, whatever its <meta> says; bytes that
// are not UTF-8 become U+FFFD. Broken HTML gives the text it holds.
std::string HtmlToText(std::string_view html);
