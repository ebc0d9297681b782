#include "store/IdHtmlText.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](const char* candidate) { return std::strcmp(name, candidate) == 0; });
}

// Elements whose content is not text a reader sees.
bool IsHidden(const char* name) {
  return IsOneOf(name, {"script", "style", "template", "title", "noembed", "noframes"});
}

// Elements that stand on lines of their own.
bool IsBlock(const char* name) {
  return IsOneOf(
      name,
      {"address", "article", "aside", "blockquote", "body",    "caption", "center",   "dd",
       "details", "dialog",  "dir",   "div",        "dl",      "dt",      "fieldset", "figcaption",
       "figure",  "footer",  "form",  "h1",         "h2",      "h3",      "h4",       "h5",
       "h6",      "header",  "hr",    "html",       "legend",  "li",      "main",     "menu",
       "nav",     "ol",      "p",     "pre",        "section", "summary", "table",    "tbody",
       "tfoot",   "thead",   "tr",    "ul"});
}

bool IsCell(const char* name) {
  return IsOneOf(name, {"td", "th"});
}

// Gathers the text: blanks collapsed, line breaks where blocks end.
class TTextBuilder {
 public:
  void Start(const char* name) {
    if (IsHidden(name)) ++hidden_;
    if (std::strcmp(name, "pre") == 0) ++pre_;
    if (std::strcmp(name, "br") == 0) {
      LineBreak(true);
    } else if (IsBlock(name)) {
      LineBreak(false);
    } else if (IsCell(name)) {
      space_ = true;
    }
  }

  void End(const char* name) {
    if (IsHidden(name) && hidden_ > 0) --hidden_;
    if (std::strcmp(name, "pre") == 0 && pre_ > 0) --pre_;
    if (IsBlock(name)) LineBreak(false);
    if (IsCell(name)) space_ = true;
  }

  void Text(std::string_view text) {
    if (hidden_ > 0) return;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (pre_ > 0 && (c == '\n' || c == '\r')) {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        LineBreak(true);
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (pre_ > 0) {
          Put(c);
        } else {
          space_ = true;
        }
      } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
        ++i;  // no-break space
        if (pre_ > 0) {
          Put(' ');
        } else {
          space_ = true;
        }
      } else {
        Put(c);
      }
    }
  }

  std::string Take() { return std::move(text_); }

 private:
  // A line break: a block's asks for the line to end, <br> (forced) for
  // one more, but never more than one empty line.
  void LineBreak(bool forced) {
    if (text_.empty()) return;
    if (forced) {
      breaks_ = std::min(breaks_ + 1, 2);
    } else {
      breaks_ = std::max(breaks_, 1);
    }
    space_ = false;
  }

  void Put(char c) {
    if (breaks_ > 0) {
      text_.append(static_cast<size_t>(breaks_), '\n');
      breaks_ = 0;
      space_ = false;
    } else if (space_ && !text_.empty()) {
      text_ += ' ';
    }
    space_ = false;
    text_ += c;
  }

  std::string text_;
  int hidden_ = 0;
  int pre_ = 0;
  int breaks_ = 0;
  bool space_ = false;
};

TTextBuilder& Builder(void* context) {
  const auto* parser = static_cast<htmlParserCtxtPtr>(context);
  return *static_cast<TTextBuilder*>(parser->_private);
}

void OnStart(void* context, const xmlChar* name, const xmlChar**) {
  Builder(context).Start(reinterpret_cast<const char*>(name));
}

void OnEnd(void* context, const xmlChar* name) {
  Builder(context).End(reinterpret_cast<const char*>(name));
}

void OnText(void* context, const xmlChar* text, int length) {
  Builder(context).Text(
      std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(length)));
}

// html with every byte that is not UTF-8 replaced, and NUL made a blank:
// the parser stops at either.
std::string CleanUtf8(std::string_view html) {
  std::string clean;
  clean.reserve(html.size());
  const auto length = static_cast<int64_t>(html.size());
  for (int64_t index = 0; index < length;) {
    const int64_t begin = index;
    UChar32 c = 0;
    int32_t step = 0;
    const auto window = static_cast<int32_t>(std::min<int64_t>(length - index, 4));
    U8_NEXT(html.data() + index, step, window, c);
    index += step;
    if (c < 0) {
      clean += "\xEF\xBF\xBD";
    } else if (c == 0) {
      clean += ' ';
    } else {
      clean.append(html.data() + begin, static_cast<size_t>(index - begin));
    }
  }
  return clean;
}

struct TParserFree {
  void operator()(htmlParserCtxtPtr parser) const {
    if (parser->myDoc) xmlFreeDoc(parser->myDoc);
    htmlFreeParserCtxt(parser);
  }
};

}  // namespace

std::string HtmlToText(std::string_view html) {
  // Set up once before any parse: parses then run on any thread.
  static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialized;
  const std::string clean = CleanUtf8(html);
  htmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.startElement = OnStart;
  handler.endElement = OnEnd;
  handler.characters = OnText;
  handler.ignorableWhitespace = OnText;
  handler.cdataBlock = OnText;
  TTextBuilder builder;
  const std::unique_ptr<htmlParserCtxt, TParserFree> parser(
      htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
  if (!parser) return {};
  parser->_private = &builder;
  htmlCtxtUseOptions(parser.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                       HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  // Opened in a body: an end tag before any element would otherwise make
  // the parser drop all that follows it.
  static constexpr char kBody[] = "<body>";
  htmlParseChunk(parser.get(), kBody, sizeof kBody - 1, 0);
  // Fed in pieces, as the parser counts in int.
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < clean.size(); at += kPiece) {
    const size_t length = std::min(kPiece, clean.size() - at);
    htmlParseChunk(parser.get(), clean.data() + at, static_cast<int>(length), 0);
  }
  htmlParseChunk(parser.get(), nullptr, 0, 1);
  return builder.Take();
}
