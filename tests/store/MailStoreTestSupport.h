#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "maildir/IdMaildir.h"
#include "tests/support/TestSupport.h"

// A message file of a few header lines, with a Message-ID when id is given.
inline std::string SimpleMessage(const std::string& subject, const std::string& id = "",
                                 const std::string& extraHeaders = "",
                                 const std::string& body = "Hello.\n") {
  std::string text = "From: Alice <alice@example.org>\nTo: bob@example.org\n";
  text += "Subject: " + subject + "\nDate: Tue, 15 Dec 2026 09:05:03 +0800\n";
  if (!id.empty()) text += "Message-ID: <" + id + ">\n";
  text += extraHeaders + "\n" + body;
  return text;
}

// Writes bytes as subdir/fileName of the Maildir folder (made when missing)
// below the store root; returns the file's path.
inline std::string PutMessage(const std::string& root, const std::string& folder,
                              const std::string& subdir, const std::string& fileName,
                              const std::string& bytes) {
  MakeMaildir(root + "/" + folder);
  const std::string path = root + "/" + folder + "/" + subdir + "/" + fileName;
  WriteFileBytes(path, bytes);
  return path;
}

inline bool FileExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}
