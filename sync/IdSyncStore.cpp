/*
 * Presents one account's directory tree as Maildir folders and carries out the file operations of
 * a sync on it. The object holds just the root path: every query reads the disk anew, so nothing
 * cached can go stale between calls. Directory names are filtered, split into unique name and
 * flags, and handed out as file records, which the rename, move and remove operations take back.
 * Those records hold paths, so one is out of date once its file has been renamed. Failing system
 * calls in the changing operations raise EIdMaildirError, while things already gone are mostly
 * taken as done.
 */
#include "sync/IdSyncStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <strings.h>

#include "maildir/IdMaildir.h"
#include "sync/IdSyncPlan.h"
#include "sync/IdSyncState.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// The names in a folder but hidden ones; with onlyFiles, only regular
// files (the type from the folder itself where the file system gives it,
// so a folder of many messages costs no stat each).
std::vector<std::string> Entries(const std::string& path, bool onlyFiles = false) {
  // A missing folder counts as empty, so a Maildir without new/ still lists; other failures to
  // open raise. Hidden names are skipped, which keeps the sync's own dot files out of both folder
  // and message lists.
  std::vector<std::string> names;
  TDir dir(::opendir(path.c_str()));
  if (!dir) {
    if (errno == ENOENT) return names;
    throw EIdMaildirError(MaildirSystemError("Cannot read the folder", path, errno));
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    if (onlyFiles && entry->d_type != DT_REG) {
      struct stat info;
      // Only DT_UNKNOWN leads to a stat; a type that is known and not a regular file, such as a
      // directory or a symbolic link, is dropped at once.
      if (entry->d_type != DT_UNKNOWN ||
          ::stat((path + "/" + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        continue;
      }
    }
    names.emplace_back(entry->d_name);
  }
  return names;
}

// "unique:2,FS" -> "unique" and "FS".
void SplitInfo(const std::string& fileName, std::string& name, TIdSyncFlags& flags) {
  // Without ":2," find gives npos, and substr(0, npos) is then the whole name. The 3 skips the
  // marker itself.
  const size_t info = fileName.find(":2,");
  name = fileName.substr(0, info);
  flags = info == std::string::npos ? TIdSyncFlags() : NormalFlags(fileName.substr(info + 3));
}

// The account's folder, made private when it is new.
void MakeRoot(const std::string& root) {
  std::error_code error;
  // create_directories returns true only when it made the directory, so the permissions of an
  // account folder that was there before are left as they are.
  if (std::filesystem::create_directories(root, error)) {
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, error);
  }
  if (error) throw EIdMaildirError(MaildirSystemError("Cannot create the folder", root, error.value()));
}

void RemoveIfThere(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw EIdMaildirError(MaildirSystemError("Cannot remove", path, errno));
  }
}

}  // namespace

TIdSyncStore::TIdSyncStore(std::string accountFolder) : root_(std::move(accountFolder)) {}

// Collects folders depth first, a parent before its children. A directory without cur/ is not
// listed but still descended into, so "Lists/dev" is found even when "Lists" is a plain directory.
// The root itself is never a folder, as it has no relative name.
void TIdSyncStore::Walk(const std::string& relative, std::vector<std::string>& folders) const {
  const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
  const bool isMaildir = !relative.empty() && IsDirectory(path + "/cur");
  if (isMaildir) folders.push_back(relative);
  for (const std::string& name : Entries(path)) {
    // These three names are skipped only inside a Maildir; below a plain directory a folder may be
    // called "new".
    if (isMaildir && (name == "cur" || name == "new" || name == "tmp")) continue;
    const std::string child = relative.empty() ? name : relative + "/" + name;
    if (IsDirectory(root_ + "/" + child)) Walk(child, folders);
  }
}

std::vector<std::string> TIdSyncStore::Folders() const {
  std::vector<std::string> folders;
  if (IsDirectory(root_)) Walk("", folders);
  return folders;
}

bool TIdSyncStore::HasFolder(const std::string& folder) const {
  return IsDirectory(FolderPath(folder) + "/cur");
}

std::map<std::string, TIdStoreFile> TIdSyncStore::Files(const std::string& folder) const {
  std::map<std::string, TIdStoreFile> files;
  // The order matters: cur/ comes last and insert_or_assign overwrites, so when a unique name is
  // in both, the file in cur/ is the one reported.
  for (const char* sub : {"new", "cur"}) {
    const std::string dir = FolderPath(folder) + "/" + sub;
    for (const std::string& fileName : Entries(dir, true)) {
      TIdStoreFile file;
      SplitInfo(fileName, file.Name, file.Flags);
      file.Path = dir + "/" + fileName;
      file.InNew = std::strcmp(sub, "new") == 0;
      if (file.InNew) file.Flags.clear();
      // The key is copied first because the record that holds it is moved from in the same call.
      std::string name = file.Name;
      files.insert_or_assign(std::move(name), std::move(file));
    }
  }
  return files;
}

std::set<std::string> TIdSyncStore::KnownFolders() const {
  std::set<std::string> folders;
  std::ifstream file(root_ + "/" + kKnownFoldersFile, std::ios::binary);
  std::string line;
  // A file that cannot be opened fails the first getline, so an account never synced gives an
  // empty set.
  while (std::getline(file, line)) {
    if (!line.empty()) folders.insert(line);
  }
  return folders;
}

void TIdSyncStore::SaveKnownFolders(const std::set<std::string>& folders) const {
  std::string text;
  // Folder names hold no line break (RefusedFolderName), so one a line.
  for (const std::string& folder : folders) text += folder + "\n";
  MakeRoot(root_);
  WriteSyncFile(root_, kKnownFoldersFile, text);
}

std::string TIdSyncStore::SpecialFolder(TIdSpecialUse use) const {
  const std::string recorded = ReadSpecialUseFolder(root_, use);
  return recorded.empty() ? SpecialUseDefaultFolder(use) : recorded;
}

void TIdSyncStore::SaveSpecialFolder(TIdSpecialUse use, const std::string& folder) const {
  // An unchanged name returns before anything is written or the root is created.
  if (folder == ReadSpecialUseFolder(root_, use)) return;
  MakeRoot(root_);
  RecordSpecialUseFolder(root_, use, folder);
}

std::string TIdSyncStore::SetFlags(const std::string& folderPath, const TIdStoreFile& file,
                                   const TIdSyncFlags& flags) {
  // The target is in cur/ whatever the flags, so a file from new/ moves there even when it gets
  // none. A file whose name already fits is left untouched.
  const std::string target = folderPath + "/cur/" + file.Name + MaildirInfo(flags);
  if (target == file.Path) return target;
  if (::rename(file.Path.c_str(), target.c_str()) != 0) {
    throw EIdMaildirError(MaildirSystemError("Cannot rename", file.Path, errno));
  }
  return target;
}

std::string TIdSyncStore::MoveTo(const TIdStoreFile& file, const std::string& toFolderPath,
                                 const TIdSyncFlags& flags) {
  // Creates the target first, since rename needs its cur/ to exist. The unique name is kept and
  // only the info part is built anew.
  MakeMaildir(toFolderPath);
  const std::string target = toFolderPath + "/cur/" + file.Name + MaildirInfo(flags);
  if (::rename(file.Path.c_str(), target.c_str()) != 0) {
    throw EIdMaildirError(MaildirSystemError("Cannot move", file.Path, errno));
  }
  // The new name first: a crash between the two syncs leaves the message
  // in both folders at worst, never in none.
  SyncFolder(toFolderPath + "/cur");
  // The source directory is the path cut at its last slash: "A/new/x" gives "A/new".
  SyncFolder(file.Path.substr(0, file.Path.rfind('/')));
  return target;
}

void TIdSyncStore::Remove(const TIdStoreFile& file) { RemoveIfThere(file.Path); }

void TIdSyncStore::RemoveEmptyFolder(const std::string& folder) const {
  const std::string path = FolderPath(folder);
  // The state file goes first, because the folder could not be removed while it is inside. rmdir
  // refuses a directory that holds anything, so a message still present raises an error instead of
  // being deleted.
  RemoveIfThere(path + "/" + TIdSyncState::kFileName);
  for (const char* sub : {"/cur", "/new", "/tmp"}) {
    if (::rmdir((path + sub).c_str()) != 0 && errno != ENOENT) {
      throw EIdMaildirError(MaildirSystemError("Cannot remove the folder", path + sub, errno));
    }
  }
  // A folder that still holds sub-folders stays, as their parent.
  if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
    throw EIdMaildirError(MaildirSystemError("Cannot remove the folder", path, errno));
  }
  // Syncs the parent, which holds the entry that was removed.
  SyncFolder(path.substr(0, path.rfind('/')));
}

std::pair<int64_t, int64_t> TIdSyncStore::Stamps(const std::string& folder) const {
  const auto stamp = [](const std::string& path) -> int64_t {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return 0;
    const int64_t changed = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                            info.st_mtim.tv_nsec;
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // Changed at 10.0 s and asked at 11.5 s gives 0; asked at 12.0 s it gives the stamp. A time in
    // the future makes the difference negative and also gives 0.
    return nowNs - changed < 2000000000 ? 0 : changed;
  };
  return {stamp(FolderPath(folder) + "/cur"), stamp(FolderPath(folder) + "/new")};
}

int64_t TIdSyncStore::ModificationTime(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : 0;
}

std::string TIdSyncStore::ReadMessageId(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::string value;
  bool inMessageId = false;
  // Reads up to the first blank line, so the body is not searched. A value folded onto the next
  // line, "Message-ID:" then " <a@b>", is joined by the continuation branch and returned as
  // "<a@b>".
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (inMessageId) value += line;
      continue;
    }
    // A new header line ends the value, so the first Message-ID wins when there are several.
    if (inMessageId) break;
    if (line.size() >= 11 && ::strncasecmp(line.c_str(), "Message-ID:", 11) == 0) {
      inMessageId = true;
      value = line.substr(11);
    }
  }
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = value.find_last_not_of(" \t");
  std::string trimmed;
  // Unfolded: the folding white space inside goes.
  for (const char c : value.substr(first, last - first + 1)) {
    if (c != '\t' && c != ' ') trimmed += c;
  }
  return trimmed;
}
