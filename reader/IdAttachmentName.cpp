#include "reader/IdAttachmentName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool IsControl(std::string_view text, size_t index, size_t& length) {
  const auto byte = static_cast<unsigned char>(text[index]);
  length = 1;
  if (byte < 0x20 || byte == 0x7F) return true;
  // C1 controls written in UTF-8: C2 80 to C2 9F.
  if (byte == 0xC2 && index + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[index + 1]);
    if (next >= 0x80 && next <= 0x9F) {
      length = 2;
      return true;
    }
  }
  return false;
}

// The longest prefix of text of at most maxBytes bytes that does not end
// inside a UTF-8 sequence.
std::string_view CutAtCharacter(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Splits at the last dot that is not the first character: "a.tar.gz" ->
// "a.tar" + ".gz".
size_t ExtensionStart(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string FitWithExtension(std::string_view stem, std::string_view extension, size_t maxBytes) {
  // An extension that leaves no room for a stem is cut like the rest.
  if (extension.size() >= maxBytes / 2) {
    return std::string(CutAtCharacter(std::string(stem) + std::string(extension), maxBytes));
  }
  return std::string(CutAtCharacter(stem, maxBytes - extension.size())) + std::string(extension);
}

}  // namespace

std::string SafeAttachmentName(std::string_view name, int number, size_t maxBytes) {
  std::string cleaned;
  for (size_t index = 0; index < name.size();) {
    size_t length = 1;
    if (IsControl(name, index, length)) {
      index += length;
      continue;
    }
    const char c = name[index++];
    if (c == '/' || c == '\\') {
      cleaned += '_';
    } else if (c == '.' && !cleaned.empty() && cleaned.back() == '.') {
      continue;
    } else {
      cleaned += c;
    }
  }
  const size_t start = cleaned.find_first_not_of(". \t");
  cleaned = start == std::string::npos ? std::string() : cleaned.substr(start);
  if (cleaned.empty()) return "attachment-" + std::to_string(number);
  const size_t extension = ExtensionStart(cleaned);
  return FitWithExtension(std::string_view(cleaned).substr(0, extension),
                          std::string_view(cleaned).substr(extension), maxBytes);
}

std::string NumberedAttachmentName(std::string_view name, int counter, size_t maxBytes) {
  const size_t extension = ExtensionStart(name);
  const std::string suffix = "-" + std::to_string(counter);
  std::string_view stem = name.substr(0, extension);
  const std::string_view ext = name.substr(extension);
  const std::string tail = suffix + std::string(ext);
  if (tail.size() >= maxBytes) return std::string(CutAtCharacter(tail, maxBytes));
  return std::string(CutAtCharacter(stem, maxBytes - tail.size())) + tail;
}

TIdAttachmentFolder::TIdAttachmentFolder(const std::string& path) : path_(path) {
  folder_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    throw EIdAttachmentSaveError("Cannot open folder \"" + path + "\". " + std::strerror(errno));
  }
}

TIdAttachmentFolder::~TIdAttachmentFolder() {
  if (folder_ >= 0) close(folder_);
}

int TIdAttachmentFolder::CreateFile(std::string_view name, int number, std::string& savedName) {
  const std::string safe = SafeAttachmentName(name, number);
  constexpr int kMaxTries = 10000;
  for (int counter = 1; counter <= kMaxTries; ++counter) {
    const std::string candidate = counter == 1 ? safe : NumberedAttachmentName(safe, counter);
    // The name holds no "/", and the file is opened relative to the folder:
    // it can only land inside it. O_EXCL with O_NOFOLLOW never opens an
    // existing file or a link planted under that name.
    const int fd = openat(folder_, candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      savedName = candidate;
      return fd;
    }
    if (errno != EEXIST && errno != ELOOP) {
      throw EIdAttachmentSaveError("Cannot create file \"" + path_ + "/" + candidate + "\". " +
                                   std::strerror(errno));
    }
  }
  throw EIdAttachmentSaveError("Cannot create a file for \"" + safe + "\" in \"" + path_ + "\"");
}
