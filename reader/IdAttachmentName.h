#pragma once

#include <string>
#include <string_view>

#include "platform/IdException.h"

// Raised when the folder cannot be opened or a file cannot be created in it.
HONGYAN_DECLARE_EXCEPTION(EIdAttachmentSaveError, EIdException);

// A name of a received attachment made safe as a file name: control
// characters removed, "/" and "\" made "_", runs of dots made one dot (no
// ".." anywhere), leading dots and blanks stripped, at most maxBytes bytes
// with the extension kept (never cutting a UTF-8 character); the empty
// result becomes "attachment-<number>".
std::string SafeAttachmentName(std::string_view name, int number, size_t maxBytes = 255);

// name with "-<counter>" before its extension ("report.pdf", 2 ->
// "report-2.pdf"), still at most maxBytes bytes.
std::string NumberedAttachmentName(std::string_view name, int counter, size_t maxBytes = 255);

// A folder that attachments are saved into. Files are created only inside
// it, relative to the folder opened once, exclusively: an existing file or
// link of the same name is never opened; the name gets a counter instead.
class TIdAttachmentFolder {
 public:
  // Raises EIdAttachmentSaveError when path is not a folder that can be
  // opened.
  explicit TIdAttachmentFolder(const std::string& path);
  ~TIdAttachmentFolder();
  TIdAttachmentFolder(const TIdAttachmentFolder&) = delete;
  TIdAttachmentFolder& operator=(const TIdAttachmentFolder&) = delete;

  const std::string& Path() const { return path_; }

  // Creates a new file for the attachment called name (made safe with
  // number as its fallback) and returns its open descriptor, the caller's
  // to close; savedName receives the name the file got. Raises
  // EIdAttachmentSaveError when no file can be created.
  int CreateFile(std::string_view name, int number, std::string& savedName);

 private:
  std::string path_;
  int folder_ = -1;
};
