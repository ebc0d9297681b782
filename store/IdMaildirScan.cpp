/*
 * Finds the Maildir folders below a root, lists the entries of their cur/ and new/, and takes file
 * names apart into a unique name and an info that joined again give the file name. The walk goes
 * down recursively and uses lstat, so a symbolic link never counts as a folder. Directories that
 * cannot be opened are passed over without an error, since another program may remove them at any
 * moment. No state is kept between calls.
 */
#include "store/IdMaildirScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsMaildir(const std::string& path) {
  return IsDirectory(path + "/cur") && IsDirectory(path + "/new") && IsDirectory(path + "/tmp");
}

// The type of an entry, asking the file system only when readdir does not say.
unsigned char EntryType(const std::string& parent, const dirent& entry) {
  // Some file systems leave d_type unknown, so callers must not read it directly. When lstat fails
  // too, the answer stays DT_UNKNOWN: FindBelow then does not descend, while ListMaildir still
  // lists the name.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat info {};
  if (lstat((parent + "/" + entry.d_name).c_str(), &info) != 0) return DT_UNKNOWN;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  if (S_ISREG(info.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

void FindBelow(const std::string& root, const std::string& relative, int depth,
               std::vector<std::string>& found) {
  // Deeper than any real folder tree: a bound, not a limit users meet.
  if (depth > 64) return;
  const std::string path = relative.empty() ? root : root + "/" + relative;
  // The root has an empty relative path and is never reported itself.
  const bool maildir = !relative.empty() && IsMaildir(path);
  if (maildir) found.push_back(relative);
  TDir dir(opendir(path.c_str()));
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (relative.empty() && name == ".hongyan") continue;
    // Folders nested inside a Maildir are still walked; only its own three subfolders are left
    // out.
    if (maildir && (name == "cur" || name == "new" || name == "tmp")) continue;
    if (EntryType(path, *entry) != DT_DIR) continue;
    FindBelow(root, relative.empty() ? std::string(name) : relative + "/" + std::string(name),
              depth + 1, found);
  }
}

// Nanoseconds since the epoch, or -1 on failure: 1700000000 s and 5 ns give 1700000000000000005.
int64_t DirectoryTime(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

std::vector<std::string> FindMaildirs(const std::string& root) {
  std::vector<std::string> found;
  FindBelow(root, "", 0, found);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<TIdMaildirEntry> ListMaildir(const std::string& folderPath) {
  std::vector<TIdMaildirEntry> entries;
  for (const char* subdir : {"cur", "new"}) {
    const std::string path = folderPath + "/" + subdir;
    TDir dir(opendir(path.c_str()));
    if (!dir) continue;
    while (const dirent* entry = readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      const unsigned char type = EntryType(path, *entry);
      // Only directories are dropped here; a link or device is still listed, and ExtractMessage
      // refuses what is not a regular file.
      if (type == DT_DIR) continue;
      TIdMaildirEntry item;
      item.Subdir = subdir;
      SplitMaildirName(entry->d_name, item.Name, item.Info);
      entries.push_back(std::move(item));
    }
  }
  return entries;
}

TIdMaildirTime MaildirTime(const std::string& folderPath) {
  const int64_t cur = DirectoryTime(folderPath + "/cur");
  const int64_t fresh = DirectoryTime(folderPath + "/new");
  if (cur < 0 || fresh < 0) return {};
  // A later time on either directory raises the sum, so one number shows a change in both. Two
  // times of about 1.7e18 add up to 3.4e18, which fits an int64_t.
  return {cur + fresh, std::max(cur, fresh)};
}

void SplitMaildirName(std::string_view fileName, std::string& name, std::string& info) {
  const size_t colon = fileName.find(':');
  if (colon == std::string_view::npos) {
    name = fileName;
    info.clear();
  } else {
    name = fileName.substr(0, colon);
    // The info keeps its colon, because MaildirFilePath joins name and info without adding one.
    info = fileName.substr(colon);
  }
}

std::string MaildirFlags(std::string_view info) {
  if (info.substr(0, 3) != ":2,") return {};
  std::string flags;
  for (char letter : info.substr(3)) {
    // Lowercase letters and repeats are dropped: ":2,SaRS" gives "RS".
    if (letter >= 'A' && letter <= 'Z' && flags.find(letter) == std::string::npos) {
      flags += letter;
    }
  }
  std::sort(flags.begin(), flags.end());
  return flags;
}

std::string MaildirFilePath(const std::string& folderPath, std::string_view subdir,
                            std::string_view name, std::string_view info) {
  std::string path = folderPath;
  path += '/';
  path += subdir;
  path += '/';
  path += name;
  path += info;
  return path;
}
