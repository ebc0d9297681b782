/*
 * Loads a stored message for viewing and writes its attachments to a folder. Both paths read the
 * whole file into memory, feed it to the message reader and receive decoded attachments through a
 * sink: one sink keeps images in a map, the other writes files. When a charset is given, the
 * labels of text parts are rewritten in a copy of the bytes before the reader sees them. Failed
 * open, read and write calls here raise EMessageFileError.
 */
#include "mailbox/MessageContent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

#include "reader/IdAttachmentName.h"
#include "store/IdCharsetGuess.h"

namespace fs = std::filesystem;

namespace {

// Where a Maildir message whose file is gone went: marking it read (the
// window does so as it opens it) or another program moves it from new/ to
// cur/ or changes the flags after its ':', and the name before the ':'
// stays. Empty when its folder holds no file of that name.
std::string RenamedMaildirFile(const std::string& path) {
  const fs::path file(path);
  const fs::path sub = file.parent_path().filename();
  if (sub != "cur" && sub != "new") return {};
  const std::string name = file.filename().string();
  // Without a ':' find gives npos and the whole name is taken. For "123.host:2,S" unique is
  // "123.host".
  const std::string unique = name.substr(0, name.find(':'));
  for (const char* each : {"cur", "new"}) {
    // A folder that cannot be listed sets error and ends its own loop; the other folder is still
    // tried.
    std::error_code error;
    for (fs::directory_iterator entry(file.parent_path().parent_path() / each, error), end;
         !error && entry != end; entry.increment(error)) {
      const std::string other = entry->path().filename().string();
      // The ':' is part of the comparison so that "123.host" does not match "123.hostname:2,S".
      if (other == unique || other.rfind(unique + ":", 0) == 0) return entry->path().string();
    }
  }
  return {};
}

// Opens a message file, following it to its new name when it was renamed
// after its path was looked up.
int OpenMessageFile(const std::string& path) {
  std::string current = path;
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(current.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    // Saved at once, as the directory search below may overwrite errno.
    const int error = errno;
    // Only a missing file is looked for again, at most three times, so one that keeps moving ends
    // in an error after the fourth open. The error names the path first asked for.
    const std::string moved = error == ENOENT && attempt < 3 ? RenamedMaildirFile(current) : "";
    if (moved.empty()) throw EMessageFileError("無法開啟郵件檔案「" + path + "」：" + std::strerror(error));
    current = moved;
  }
}

std::string ReadFile(const std::string& path) {
  const int fd = OpenMessageFile(path);
  std::string bytes;
  char block[64 * 1024];
  while (true) {
    const ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // close may change errno, so it is saved first.
      const int error = errno;
      ::close(fd);
      throw EMessageFileError("無法讀取郵件檔案「" + path + "」：" + std::strerror(error));
    }
    if (count == 0) break;
    bytes.append(block, static_cast<size_t>(count));
  }
  ::close(fd);
  return bytes;
}

TIdReadResult ReadBytes(std::string_view bytes, const std::string& charset,
                        TIdAttachmentSink* sink) {
  TIdMessageReader reader(sink);
  if (charset.empty()) {
    reader.SetCharsetGuesser(GuessCharset);
  } else {
    // The guesser answers the given charset whatever the bytes are; the lambda holds its own copy
    // of the name.
    reader.SetCharsetGuesser([charset](std::string_view) { return charset; });
  }
  reader.Feed(bytes);
  reader.Finish();
  return reader.Result();
}

// A text part's Content-Type field, unfolded, with its charset set.
std::string Relabelled(const std::string& field, std::string_view charset) {
  static const std::regex type("^content-type[ \\t]*:[ \\t]*text/", std::regex::icase);
  // Other types, multipart with its boundary among them, come back unchanged.
  if (!std::regex_search(field, type)) return field;
  // The field still holds its folds, so line breaks may stand between ";" and charset. The value
  // is either quoted or runs to the next ";", blank or line break, which leaves whatever follows
  // in place.
  static const std::regex parameter("(;[ \\t\\r\\n]*)charset[ \\t]*=[ \\t]*(\"[^\"]*\"|[^; \\t\\r\\n]*)",
                                    std::regex::icase);
  const std::string value = "$1charset=\"" + std::string(charset) + "\"";
  if (std::regex_search(field, parameter)) return std::regex_replace(field, parameter, value);
  std::string line = field;
  // The new parameter goes in before the line end: with big5, "Content-Type: text/plain" and its
  // CR LF become "Content-Type: text/plain; charset="big5"" and the same CR LF.
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  line.insert(end, "; charset=\"" + std::string(charset) + "\"");
  return line;
}

// prefix has to be given in lower case, as only the line's letters are lowered.
bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  }
  return true;
}

// Writes the wanted attachments into the folder as the reader decodes them.
class TFolderSink : public TIdAttachmentSink {
 public:
  TFolderSink(const std::string& folder, int only) : folder_(folder), only_(only) {}
  // Closes the file left open when an exception ends the reading between BeginAttachment and
  // EndAttachment.
  ~TFolderSink() override { CloseFile(); }

  void BeginAttachment(const TIdReadAttachment& attachment) override {
    ++index_;
    // An unwanted attachment leaves fd_ at -1, which makes WriteAttachment drop its bytes.
    if (only_ >= 0 && index_ != only_) return;
    std::string saved;
    // index_ counts from 0, but the folder is given a number counted from 1. saved receives the
    // name actually used, so the path is built from it and not from attachment.Name.
    fd_ = folder_.CreateFile(attachment.Name, index_ + 1, saved);
    Paths.push_back(folder_.Path() + "/" + saved);
  }
  void WriteAttachment(std::string_view bytes) override {
    // write may take fewer bytes than offered, so the rest is offered again until none is left.
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) throw EMessageFileError(std::string("無法寫入附件：") + std::strerror(errno));
      bytes.remove_prefix(static_cast<size_t>(count));
    }
  }
  void EndAttachment(const TIdReadAttachment&) override { CloseFile(); }

  std::vector<std::string> Paths;

 private:
  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  TIdAttachmentFolder folder_;
  int only_;
  // Counts unwanted attachments too, so that it can be compared with only_.
  int index_ = -1;
  int fd_ = -1;
};

// Keeps the bytes of the image parts that HTML may name by Content-ID.
class TImageSink : public TIdAttachmentSink {
 public:
  explicit TImageSink(std::map<std::string, std::string>& images) : images_(images) {}

  void BeginAttachment(const TIdReadAttachment& attachment) override {
    // When two image parts share a Content-ID, the first one stored wins.
    keeping_ = !attachment.ContentId.empty() && attachment.ContentType.rfind("image/", 0) == 0 &&
               images_.find(attachment.ContentId) == images_.end();
    bytes_.clear();
  }
  void WriteAttachment(std::string_view bytes) override {
    if (!keeping_) return;
    // An image that would pass the limit is dropped whole, not cut. Its bytes do not count in
    // kept_, so with 30 MiB kept a 3 MiB image is left out while a later one of 1 MiB still fits.
    if (kept_ + bytes_.size() + bytes.size() > kImagesKept) {
      keeping_ = false;
      bytes_.clear();
      return;
    }
    bytes_.append(bytes);
  }
  void EndAttachment(const TIdReadAttachment& attachment) override {
    if (!keeping_) return;
    keeping_ = false;
    kept_ += bytes_.size();
    images_.emplace(attachment.ContentId, std::move(bytes_));
    // bytes_ was moved from; clear gives it a known state again.
    bytes_.clear();
  }

 private:
  std::map<std::string, std::string>& images_;
  bool keeping_ = false;
  std::string bytes_;
  size_t kept_ = 0;
};

}  // namespace

std::string RelabelTextCharset(std::string_view raw, std::string_view charset) {
  std::string out;
  out.reserve(raw.size() + 64);
  bool inHeader = true;
  std::string field;  // a Content-Type field being gathered with its folded lines
  size_t at = 0;
  auto flushField = [&] {
    if (!field.empty()) out += Relabelled(field, charset);
    field.clear();
  };
  while (at < raw.size()) {
    size_t end = raw.find('\n', at);
    // A line keeps its LF, and a last line without one runs to the end of raw, so no byte is lost
    // between lines.
    end = end == std::string_view::npos ? raw.size() : end + 1;
    const std::string_view line = raw.substr(at, end - at);
    at = end;
    const bool blank = line == "\n" || line == "\r\n";
    // line holds at least one byte here, so line[0] is valid. The field is held back until a line
    // that is no continuation shows it to be complete.
    if (!field.empty() && inHeader && !blank && (line[0] == ' ' || line[0] == '\t')) {
      field += line;
      continue;
    }
    flushField();
    if (inHeader && blank) {
      inHeader = false;
    } else if (!inHeader && line.substr(0, 2) == "--") {
      inHeader = true;  // a part's own header follows its boundary
      out += line;
      continue;
    } else if (inHeader && StartsWithNoCase(line, "content-type")) {
      field = line;
      continue;
    }
    out += line;
  }
  // The input may end while a Content-Type field is still held back.
  flushField();
  return out;
}

TMessageContent ReadMessageFile(const std::string& path, const std::string& charset) {
  TMessageContent content;
  std::string bytes = ReadFile(path);
  TImageSink images(content.Images);
  content.Result =
      charset.empty() ? ReadBytes(bytes, charset, &images)
                      : ReadBytes(RelabelTextCharset(bytes, charset), charset, &images);
  // The raw text is cut only after the reader has had the whole file, and it comes from the stored
  // bytes, not from the relabelled copy.
  content.RawCut = bytes.size() > kRawShown;
  if (content.RawCut) bytes.resize(kRawShown);
  content.Raw = std::move(bytes);
  return content;
}

std::vector<std::string> SaveAttachments(const std::string& path, const std::string& folder,
                                         int only) {
  const std::string bytes = ReadFile(path);
  // An index past the last attachment matches none and gives an empty list.
  TFolderSink sink(folder, only);
  ReadBytes(bytes, {}, &sink);
  return sink.Paths;
}
