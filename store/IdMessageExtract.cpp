/*
 * Turns one message, from a file or from memory, into the fields and search texts the index keeps.
 * Both entry points set size and time first, feed the bytes to a TMessageReader-style parser with
 * the same charset guesser, and let Fill copy the result over. The file variant also checks that
 * the file stayed the same while it was read, and reports through its status why a message was not
 * taken. The time must be set before Fill runs, as it replaces a missing date.
 */
#include "store/IdMessageExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "reader/IdCharsetDecoder.h"
#include "store/IdFileDescriptor.h"
#include "store/IdCharsetGuess.h"
#include "store/IdSearchTokenizer.h"
#include "store/IdHtmlText.h"

namespace {

constexpr size_t kSnippetBytes = 200;

// UTF-8 text cut to at most bytes, never inside a character.
std::string CutUtf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  // text[end] is the first byte left out. While it continues a character, the cut moves back to
  // where that character starts: "aé" is 61 C3 A9, and a cut at 2 moves to 1 and leaves "a".
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// The start of the text, its runs of blanks and line breaks made one space.
std::string Snippet(std::string_view text) {
  std::string snippet;
  bool blank = false;
  for (char c : text) {
    // Collects slightly more than is kept, so CutUtf8 can see the byte after the limit and tell
    // whether a character would be split.
    if (snippet.size() >= kSnippetBytes + 4) break;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A blank is only remembered here and written before the next visible character, so the
      // snippet neither starts nor ends with one.
      blank = !snippet.empty();
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (blank) snippet += ' ';
    blank = false;
    snippet += c;
  }
  return CutUtf8(snippet, kSnippetBytes);
}

std::string AddressText(const std::vector<TIdReadAddress>& addresses) {
  std::string text;
  for (const TIdReadAddress& address : addresses) {
    if (!text.empty()) text += kSearchItemSeparator;
    text += address.Name;
    text += ' ';
    text += address.Address;
  }
  return text;
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last: 1970-01-01 becomes year 1969, day 306, in all 719468 days, and subtracting 719468
// gives 0.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Division rounds towards zero, so negative years are shifted to round down instead.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Reads exactly count digits. On false, value may hold a partial number and must not be used.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Expects Mtime to be set already, and Defects to hold what the caller noted.
void Fill(const TIdReadResult& result, TIdExtractedMessage& out) {
  out.MessageId = result.MessageId;
  const std::vector<std::string> inReplyTo = MessageIdList(result.InReplyTo);
  if (!inReplyTo.empty()) out.InReplyTo = ValidUtf8(inReplyTo.front());
  for (const std::string& id : MessageIdList(result.References)) {
    out.References.push_back(ValidUtf8(id));
  }
  // A failed parse leaves out.Date alone, so the file's time is put in for an unreadable date just
  // as for a missing one.
  if (!result.Date.empty() && !Rfc3339Seconds(result.Date, out.Date)) out.Date = out.Mtime;
  if (result.Date.empty()) out.Date = out.Mtime;
  if (!result.From.empty()) {
    out.FromName = result.From.front().Name;
    out.FromAddress = result.From.front().Address;
  }
  out.To = result.To;
  out.Cc = result.Cc;
  out.Subject = result.Subject;
  for (const TIdReadAttachment& attachment : result.Attachments) {
    out.Attachments.push_back(attachment.Name);
  }
  out.FromText = AddressText(result.From);
  out.ToText = AddressText(result.To);
  out.CcText = AddressText(result.Cc);
  // The order of the parts decides: HTML is skipped only once a part of another type has come
  // before it. HTML that comes first is kept, and a plain part after it is added too.
  bool havePlain = false;
  for (const TIdReadText& text : result.Texts) {
    const bool html = text.ContentType == "text/html";
    // An alternative's HTML twin says the same again: searched once.
    if (html && havePlain) continue;
    havePlain = havePlain || !html;
    if (!out.Body.empty()) out.Body += kSearchItemSeparator;
    out.Body += html ? HtmlToText(text.Text) : text.Text;
  }
  out.Snippet = Snippet(out.Body);
  // Appended, not assigned, to keep the note about a shortened read.
  out.Defects.insert(out.Defects.end(), result.Defects.begin(), result.Defects.end());
}

}  // namespace

TIdExtractStatus ExtractMessage(const std::string& path, TIdExtractedMessage& extracted) {
  extracted = {};
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The fstat below then turns both away.
  const TIdFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Get() < 0) return errno == ENOENT ? TIdExtractStatus::Vanished : TIdExtractStatus::NotAFile;
  struct stat before {};
  if (fstat(file.Get(), &before) != 0 || !S_ISREG(before.st_mode)) return TIdExtractStatus::NotAFile;
  extracted.Size = before.st_size;
  extracted.Mtime = before.st_mtim.tv_sec;

  // Only the result is kept: no text is converted for a model.
  TIdMessageReader reader;
  reader.SetCharsetGuesser(GuessCharset);
  std::vector<char> block(64 * 1024);
  int64_t total = 0;
  // The limit is tested before each read, so short reads can take the total past it by less than
  // one block.
  while (total < kMaxIndexedBytes) {
    const ssize_t count = read(file.Get(), block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    // What came before a failed read is no whole message to index.
    if (count < 0) return TIdExtractStatus::Unreadable;
    if (count == 0) break;
    total += count;
    reader.Feed(std::string_view(block.data(), static_cast<size_t>(count)));
  }
  reader.Finish();
  struct stat after {};
  // A file written to meanwhile could give a mix of old and new content, so the result is dropped.
  // Times are compared down to the nanosecond to catch quick rewrites of equal size.
  if (fstat(file.Get(), &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return TIdExtractStatus::Changed;
  }
  // The size is known to be unchanged here, so a smaller total means that the limit ended the
  // loop.
  if (total < before.st_size) {
    extracted.Defects.push_back("only the first " + std::to_string(total) + " bytes indexed");
  }
  Fill(reader.Result(), extracted);
  return TIdExtractStatus::Read;
}

void ExtractMessageText(std::string_view bytes, int64_t fileTime, TIdExtractedMessage& extracted) {
  extracted = {};
  extracted.Size = static_cast<int64_t>(bytes.size());
  extracted.Mtime = fileTime;
  // Only the result is kept: no text is converted for a model.
  TIdMessageReader reader;
  reader.SetCharsetGuesser(GuessCharset);
  reader.Feed(bytes);
  reader.Finish();
  Fill(reader.Result(), extracted);
}

std::vector<std::string> MessageIdList(std::string_view value) {
  std::vector<std::string> ids;
  size_t at = 0;
  // Text outside brackets is ignored and an unclosed "<" ends the list. Blanks inside are removed,
  // as a folded header can split an identifier: "<a@x> and <b @y>" gives "a@x" and "b@y".
  while ((at = value.find('<', at)) != std::string_view::npos) {
    const size_t end = value.find('>', at + 1);
    if (end == std::string_view::npos) break;
    std::string id;
    for (char c : value.substr(at + 1, end - at - 1)) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') id += c;
    }
    if (!id.empty()) ids.push_back(std::move(id));
    at = end + 1;
  }
  return ids;
}

bool Rfc3339Seconds(std::string_view text, int64_t& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
      offsetMinutes = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  int sign = 1;
  // The offset's sign stands right after the seconds, at index 19. Without one there the time is
  // taken as UTC.
  if (text.size() >= 25 && (text[19] == '+' || text[19] == '-')) {
    if (!Digits(text, 20, 2, offsetHours) || !Digits(text, 23, 2, offsetMinutes)) return false;
    sign = text[19] == '-' ? -1 : 1;
  }
  // The offset is subtracted to get UTC: 2026-12-15T09:05:03+08:00 is 01:05:03 UTC, or 1797296703.
  // seconds is written only on success.
  seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
            hour * 3600 + minute * 60 + second - sign * (offsetHours * 3600 + offsetMinutes * 60);
  return true;
}
