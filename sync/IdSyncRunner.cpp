/*
 * Brings mail folders on an IMAP server and in a local Maildir store into step. Run collects a
 * view of each folder from both sides, has PlanSync turn the views into one plan, and then Execute
 * works through each folder's actions, saving the folder's state as it goes. The gathering steps
 * leave their findings in TFolder (files by name, server messages by UID), and the executing steps
 * read and update the same maps. The server must be looked at before the store, since the store's
 * listing uses what the server showed to decide which files to open. The selected folder is shared
 * by all steps, so steps that use UIDs rely on EnsureSelected.
 */
#include "sync/IdSyncRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "maildir/IdMaildir.h"
#include "maildir/IdMaildirBatch.h"
#include "maildir/IdMaildirFile.h"
#include "sync/IdLineEndStreams.h"

namespace {

using TKind = TIdSyncActionKind;

// Spelled out here rather than taken from strftime or strptime, whose month names follow the
// locale; IMAP dates use the English ones.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Uploads between two saves of the state: a crash repeats at most these.
constexpr size_t kUploadsPerSave = 32;

// Message-IDs compared without any white space, whichever side unfolded.
std::string NormalMessageId(const std::string& id) {
  std::string normal;
  // An ID folded as "<abc", line break, blank, "def@host>" and one read as "<abcdef@host>" both
  // end up as the latter.
  for (const char c : id) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') normal += c;
  }
  return normal;
}

// IMAP treats INBOX without regard to case, so "Inbox" and "inbox" must lead to one store folder.
// Other names pass through unchanged.
std::string StoreName(const std::string& serverName) {
  return ::strcasecmp(serverName.c_str(), "INBOX") == 0 ? "INBOX" : serverName;
}

// Such names cannot be opened with SELECT; they merely hold a place in the folder tree, so they
// are not counted as folders on the server.
bool IsSelectable(const TIdIMAPFolder& folder) {
  return !folder.HasAttribute("\\Noselect") && !folder.HasAttribute("\\NonExistent");
}

std::string ErrorText(const std::exception& error) { return error.what(); }

// The unique part of a committed file's path.
std::string NameOfPath(const std::string& path) {
  // "/m/cur/123.host:2,S" gives "123.host". The part after ":2," changes with the flags, so
  // records hold only what stays the same across renames. A name without ":2," is kept whole, as
  // find returns npos.
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.find(":2,"));
}

// A downloaded message on its way into tmp/: CR LF made LF.
struct TDownload {
  // Stage writes into *File, so File is declared first and therefore destroyed last. Both live on
  // the heap, so moving a TDownload leaves the reference inside Stage valid.
  std::unique_ptr<TIdMaildirFile> File;
  std::unique_ptr<TIdCRLFToLFStream> Stage;
  TIdSyncFlags Flags;
};

}  // namespace

int64_t ParseIMAPDate(const std::string& date) {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  char sign = '+';
  int zone = 0;
  // The leading blank in the format skips the padding of a one-digit day, and %3s leaves room for
  // the NUL in month. All eight fields must be read, otherwise the date counts as unknown.
  if (std::sscanf(date.c_str(), " %d-%3s-%d %d:%d:%d %c%4d", &day, month, &year, &hour, &minute,
                  &second, &sign, &zone) != 8) {
    return 0;
  }
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (::strcasecmp(month, kMonths[i]) == 0) monthIndex = i;
  }
  if (monthIndex < 0 || (sign != '+' && sign != '-')) return 0;
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = monthIndex;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // The zone is read as a plain number, hours times 100 plus minutes: "+0530" becomes 530, so 5 *
  // 3600 + 30 * 60 = 19800 seconds. East of UTC is ahead, so a plus is subtracted: 02:44:25 -0700
  // becomes 09:44:25 UTC.
  const int64_t offset = (zone / 100) * 3600 + (zone % 100) * 60;
  return static_cast<int64_t>(::timegm(&tm)) - (sign == '+' ? offset : -offset);
}

// The zone is fixed at +0000 because gmtime_r breaks the time down in UTC. ParseIMAPDate turns the
// text back into the same seconds, which FindAppendedUIDs needs when it compares dates.
std::string FormatIMAPDate(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm tm = {};
  ::gmtime_r(&time, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d +0000", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Working data of one folder from gathering to the end of its actions. View is what the planner
// reads; Files and Server hold the same messages in a form the actions can look up by name or UID.
struct TIdSyncRunner::TFolder {
  TIdSyncFolderView View;
  // By unique name, without the flags. UpdateFlags changes Path and Flags here when it renames a
  // file, so that the entry goes on pointing at the real file.
  std::map<std::string, TIdStoreFile> Files;
  std::map<uint32_t, TIdServerMessage> Server;
  // The state being brought up to date as the actions are done.
  TIdSyncState State;
  // 0 when the server gave none. Stored as HighestModSeq, that 0 keeps the next sync from asking
  // for QRESYNC.
  uint64_t SelectedModSeq = 0;
  // cur/ and new/ as they were before they were listed (IdSyncStore::Stamps).
  std::pair<int64_t, int64_t> Stamps{0, 0};
  // Nothing changed on either side since the last sync: not listed, not
  // planned.
  bool Unchanged = false;
  // View.State holds no records yet (TIdSyncState::Load's headerOnly).
  bool HeaderOnly = false;
  // Gathering failed, for the reason below: the folder is reported but not planned.
  bool Failed = false;
  std::string Reason;
};

TIdSyncRunner::TIdSyncRunner(TIdIMAP4& client, TIdSyncStore& store, TIdSyncRunOptions options)
    : client_(client), store_(store), options_(std::move(options)) {}

// Defined here because folders_ owns TFolder objects, and that type is complete only in this file.
TIdSyncRunner::~TIdSyncRunner() = default;

void TIdSyncRunner::Progress(const std::string& line) const {
  if (options_.OnProgress) options_.OnProgress(line);
}

// Returned references stay valid while folders_ grows, since it holds pointers. A folder that was
// not gathered is an error and throws.
TIdSyncRunner::TFolder& TIdSyncRunner::FolderNamed(const std::string& name) {
  for (auto& folder : folders_) {
    if (folder->View.Name == name) return *folder;
  }
  throw EIdException("No folder " + name);
}

// Gathers, plans, then acts. An error in one folder ends up in its result and the next folder is
// tried, while a connection lost during gathering throws out of here before any action is done.
std::vector<TIdSyncFolderResult> TIdSyncRunner::Run() {
  known_ = store_.KnownFolders();
  GatherFolders();
  std::vector<const TIdSyncFolderView*> views;
  for (const auto& folder : folders_) {
    // A view that broke off halfway would lack messages that do exist, so a failed folder is kept
    // from the planner.
    if (!folder->Failed && !folder->Unchanged) views.push_back(&folder->View);
  }
  TIdSyncPlanOptions planOptions;
  planOptions.UIDPlus = client_.HasCapability("UIDPLUS");
  planOptions.Move = client_.HasCapability("MOVE");
  planOptions.Expunge = options_.Expunge;
  planOptions.Force = options_.Force;
  // All views go in together because a move spans two folders: an action names its target in
  // ToFolder.
  const TIdSyncPlan plan = PlanSync(views, planOptions);
  for (const auto& folder : folders_) {
    // The plan is made: the state it was made from becomes the one that
    // the actions bring up to date.
    folder->State = std::move(folder->View.State);
    // A folder's first sync: the records it gets belong to this UIDVALIDITY.
    if (folder->State.UIDValidity == 0) folder->State.UIDValidity = folder->View.UIDValidity;
  }

  // The plan has no entry for these folders, so their results are added here, ahead of the planned
  // ones.
  for (const auto& folder : folders_) {
    if (folder->Failed) results_.push_back({folder->View.Name, false, folder->Reason});
    if (folder->Unchanged) {
      results_.push_back({folder->View.Name, true, ""});
      known_.insert(folder->View.Name);
    }
  }
  bool connectionLost = false;
  for (const TIdFolderPlan& folderPlan : plan.Folders) {
    if (!folderPlan.Refused.empty()) {
      results_.push_back({folderPlan.Folder, false, folderPlan.Refused});
      continue;
    }
    if (options_.DryRun) {
      for (const TIdSyncAction& action : folderPlan.Actions) {
        if (options_.OnReport) options_.OnReport(DescribeAction(folderPlan.Folder, action));
      }
      results_.push_back({folderPlan.Folder, true, ""});
      continue;
    }
    // Each remaining folder still gets a result, so the caller can tell what was not reached.
    if (connectionLost) {
      results_.push_back({folderPlan.Folder, false, "not synced: the connection was lost"});
      continue;
    }
    TFolder& folder = FolderNamed(folderPlan.Folder);
    try {
      Execute(folder, folderPlan);
      results_.push_back({folderPlan.Folder, true, ""});
    } catch (const std::exception& error) {
      results_.push_back({folderPlan.Folder, false, ErrorText(error)});
      if (!client_.IsConnected()) connectionLost = true;
    }
  }
  // Written once, after all folders, with the names that gathering and Execute added or dropped. A
  // dry run leaves the stored list as it was.
  if (!options_.DryRun) store_.SaveKnownFolders(known_);
  return results_;
}

void TIdSyncRunner::GatherFolders() {
  std::map<std::string, bool> onServer;
  // Where hongyan-send puts its copies, the window its drafts and deleted
  // mail, whatever the folders' names: the first folder marked for each.
  static constexpr std::pair<const char*, TIdSpecialUse> kUses[] = {
      {"\\Sent", TIdSpecialUse::Sent},
      {"\\Drafts", TIdSpecialUse::Drafts},
      {"\\Trash", TIdSpecialUse::Trash}};
  std::map<TIdSpecialUse, std::string> marked;
  for (const TIdIMAPFolder& folder : client_.List()) {
    if (!IsSelectable(folder)) continue;
    const std::string name = StoreName(folder.Name);
    onServer[name] = true;
    // A refused name stays in onServer, so that it is still reported, but is not remembered as a
    // special folder.
    if (!RefusedFolderName(name).empty()) continue;
    for (const auto& [attribute, use] : kUses) {
      // emplace does not overwrite: with two folders marked \Sent, the one listed first is kept.
      if (folder.HasAttribute(attribute)) marked.emplace(use, name);
    }
  }
  if (!options_.DryRun) {
    for (const auto& [use, name] : marked) store_.SaveSpecialFolder(use, name);
  }
  std::set<std::string> names;
  for (const auto& [name, present] : onServer) names.insert(name);
  for (const std::string& name : store_.Folders()) names.insert(name);
  // Folders known from the last sync are included even when one side no longer has them; the Known
  // flag then tells a folder that was removed from one that is new.
  for (const std::string& name : known_) names.insert(name);
  if (!options_.Folders.empty()) {
    std::set<std::string> wanted;
    // The same mapping as for the server's names, so that asking for "inbox" finds INBOX. A wanted
    // name that is in none of the three sources drops out without a result.
    for (const std::string& name : options_.Folders) wanted.insert(StoreName(name));
    std::erase_if(names, [&wanted](const std::string& name) { return wanted.count(name) == 0; });
  }
  for (const std::string& name : names) {
    auto folder = std::make_unique<TFolder>();
    folder->View.Name = name;
    folder->View.OnServer = onServer.count(name) != 0;
    folder->View.Known = known_.count(name) != 0;
    if (!RefusedFolderName(name).empty()) {
      // The plan refuses it; nothing of it is read or written.
      folders_.push_back(std::move(folder));
      continue;
    }
    folder->View.InStore = store_.HasFolder(name);
    if (!folder->View.OnServer && !folder->View.InStore) {
      // The loop runs over names, a separate set, so erasing from known_ does not disturb it.
      known_.erase(name);  // gone on both sides
      continue;
    }
    try {
      if (folder->View.InStore) {
        // With QRESYNC a folder may turn out unchanged before its records
        // are needed.
        folder->HeaderOnly = folder->View.OnServer && client_.IsEnabled("QRESYNC");
        folder->View.State = TIdSyncState::Load(store_.FolderPath(name), folder->HeaderOnly);
        // Before the listing: a change made after it shows next time.
        folder->Stamps = store_.Stamps(name);
      }
      // The server comes first: GatherStoreView needs its UIDVALIDITY and the UIDs it still has.
      // An unchanged folder skips the listing of its files.
      if (folder->View.OnServer) GatherServerView(*folder);
      if (!folder->Unchanged) GatherStoreView(*folder);
    } catch (const std::exception& error) {
      folder->Failed = true;
      folder->Reason = ErrorText(error);
      // Without a connection no other folder can be looked at either, so the whole run ends here.
      // Any other error stays with this folder.
      if (!client_.IsConnected()) throw;
    }
    folders_.push_back(std::move(folder));
  }
}

// Fills folder.Server and view.Server in one of three ways: not at all when nothing changed, from
// the records plus the QRESYNC differences, or from the flags of all UIDs. Size, date and
// Message-ID are fetched only for UIDs without a usable record.
void TIdSyncRunner::GatherServerView(TFolder& folder) {
  TIdSyncFolderView& view = folder.View;
  const TIdSyncState& state = view.State;
  std::optional<TIdIMAPQResync> qresync;
  // QRESYNC asks for changes since a known point, which takes both a UIDVALIDITY and a
  // modification sequence from an earlier sync. On a first sync both are 0 and a plain SELECT is
  // made.
  const bool useQResync = client_.IsEnabled("QRESYNC") && state.UIDValidity != 0 &&
                          state.HighestModSeq != 0;
  if (useQResync) qresync = TIdIMAPQResync{state.UIDValidity, state.HighestModSeq, ""};
  Progress(view.Name + ": looking at the server");
  const TIdIMAPSelected selected = client_.Select(view.Name, options_.DryRun, qresync);
  selected_ = view.Name;
  view.UIDValidity = selected.UIDValidity;
  folder.SelectedModSeq = selected.NoModSeq ? 0 : selected.HighestModSeq;
  std::vector<uint32_t> newUIDs;
  // A stamp of 0 means none was stored, so it must not count as equal to anything.
  const bool storeUnchanged = view.InStore && state.CurStamp != 0 && state.NewStamp != 0 &&
                              folder.Stamps == std::make_pair(state.CurStamp, state.NewStamp);
  // Both sides have to be quiet: the same stamps on cur/ and new/, and a server with the same
  // UIDVALIDITY and modification sequence that reports nothing vanished or changed.
  if (useQResync && storeUnchanged && selected.UIDValidity == state.UIDValidity &&
      !selected.NoModSeq && selected.HighestModSeq == state.HighestModSeq &&
      selected.Vanished.empty() && selected.Changed.empty()) {
    folder.Unchanged = true;
    return;
  }
  if (folder.HeaderOnly) {
    // The records are needed from here on. state refers to view.State, so the code below sees the
    // records loaded here.
    view.State = TIdSyncState::Load(store_.FolderPath(view.Name));
    folder.HeaderOnly = false;
  }
  // Under another UIDVALIDITY the recorded UIDs may mean other messages, so the records are of use
  // only while it is the same. Example: records 5, 6, 7, with 6 vanished and 7 and 9 changed,
  // leave 5 with its recorded flags, 7 with the new ones, and 9 to be fetched as new.
  if (useQResync && selected.UIDValidity == state.UIDValidity) {
    // What the last sync saw, less what vanished, with what changed.
    for (const auto& [uid, record] : state.Records) {
      folder.Server[uid] = {uid, record.ServerFlags, 0, 0, ""};
    }
    for (const uint32_t uid : selected.Vanished) folder.Server.erase(uid);
    for (const TIdIMAPMessageInfo& info : selected.Changed) {
      if (state.Records.count(info.UID) == 0) {
        newUIDs.push_back(info.UID);
      } else if (info.HasFlags) {
        folder.Server[info.UID].Flags = FlagsFromIMAP(info.Flags);
      }
    }
  } else if (selected.Exists > 0) {
    // Asked only when the folder has messages, as "*" stands for the last one. Flags alone are
    // cheap for a whole folder; the costlier details follow for new UIDs only.
    for (const TIdIMAPMessageInfo& info : client_.FetchFlags("1:*")) {
      if (info.UID == 0) continue;
      // After a change of UIDVALIDITY every UID counts as new, so that each message gets the
      // details by which it can be matched with a file again.
      if (state.Records.count(info.UID) == 0 || selected.UIDValidity != state.UIDValidity) {
        newUIDs.push_back(info.UID);
      } else {
        folder.Server[info.UID] = {info.UID, FlagsFromIMAP(info.Flags), 0, 0, ""};
      }
    }
  }
  if (!newUIDs.empty()) {
    for (const TIdIMAPMessageInfo& info : client_.FetchInfo(IMAPUidSet(newUIDs))) {
      if (info.UID == 0) continue;
      folder.Server[info.UID] = {info.UID, FlagsFromIMAP(info.Flags), info.Size,
                                 ParseIMAPDate(info.InternalDate),
                                 NormalMessageId(info.MessageId)};
    }
  }
  // Copied last, when folder.Server is complete; the map gives the messages in rising UID order.
  for (const auto& [uid, message] : folder.Server) view.Server.push_back(message);
}

// Lists the files and fills in date, size and Message-ID where they can matter. Relies on
// folder.Server and view.UIDValidity as GatherServerView left them.
void TIdSyncRunner::GatherStoreView(TFolder& folder) {
  TIdSyncFolderView& view = folder.View;
  if (!view.InStore) return;
  folder.Files = store_.Files(view.Name);
  // Views of the state's names, which outlive this.
  std::set<std::string_view> known;
  std::set<std::string_view> maybeMoved;
  // The names in the records are tied to UIDs that no longer hold, so none counts as known and
  // each file is examined in full.
  const bool reset = view.OnServer && view.State.UIDValidity != view.UIDValidity;
  for (const auto& [uid, record] : view.State.Records) {
    if (reset || !view.OnServer) continue;
    known.insert(record.Name);
    // The file is recorded but its UID is gone from the server: either expunged or moved to
    // another folder, and only its details can tell which.
    if (folder.Server.count(uid) == 0) maybeMoved.insert(record.Name);
  }
  for (auto& [name, file] : folder.Files) {
    TIdStoreMessage message{name, file.Flags, 0, 0, ""};
    // Date, size and Message-ID cost a look at the file: only for files
    // the plan may match, upload or follow to another folder.
    if (known.count(name) == 0 || maybeMoved.count(name) != 0) {
      // Kept in Files as well, because Upload later sends it as the message's date.
      file.MTime = TIdSyncStore::ModificationTime(file.Path);
      message.Date = file.MTime;
      // The size with line ends as CR LF, as the server counts it, not the size on disk: each bare
      // LF adds one byte.
      message.Size = TIdLFToCRLFFileStream::CRLFSize(file.Path);
      message.MessageId = NormalMessageId(TIdSyncStore::ReadMessageId(file.Path));
    }
    view.Store.push_back(std::move(message));
  }
}

// UID commands act on whatever folder is selected, so this must come before them. It costs nothing
// when the folder is still selected; otherwise it selects it and compares UIDVALIDITY. A view
// without a UIDVALIDITY has nothing to compare.
void TIdSyncRunner::EnsureSelected(TFolder& folder) {
  if (selected_ == folder.View.Name && client_.HasSelected()) return;
  const TIdIMAPSelected selected = client_.Select(folder.View.Name);
  selected_ = folder.View.Name;
  if (folder.View.UIDValidity != 0 && folder.View.UIDValidity != selected.UIDValidity) {
    // Changed since the view was taken: nothing is done on stale UIDs.
    throw EIdException(folder.View.Name + ": the server's UIDVALIDITY changed during the sync");
  }
}

void TIdSyncRunner::SaveState(TFolder& folder) {
  // A state read without its records must never replace the whole one.
  if (folder.HeaderOnly) throw EIdException(folder.View.Name + ": its sync state is not read");
  folder.State.Save(store_.FolderPath(folder.View.Name));
}

// Carries out one folder's actions in a fixed order: the folders themselves, moves, deletions,
// flags, downloads, uploads, forgotten records. Each step saves the state for what it did, so an
// exception leaves the earlier steps recorded; the sequence number and stamps are stored only at
// the end.
void TIdSyncRunner::Execute(TFolder& folder, const TIdFolderPlan& plan) {
  const std::string& name = folder.View.Name;
  // The old records belong to another UIDVALIDITY; kept, they would tie files to the wrong
  // messages.
  if (plan.ResetState) {
    folder.State = TIdSyncState();
    folder.State.UIDValidity = folder.View.UIDValidity;
  }
  // Grouping by kind sets the order of the steps; within one kind the plan's order is kept.
  std::map<TKind, std::vector<TIdSyncAction>> byKind;
  for (const TIdSyncAction& action : plan.Actions) byKind[action.Kind].push_back(action);
  if (byKind.count(TKind::DeleteServerFolder)) {
    Progress(name + ": deleting the empty folder on the server");
    client_.Delete(name);
    known_.erase(name);
    // Going on would save a state for the folder and put its name back into known_.
    return;
  }
  if (byKind.count(TKind::DeleteStoreFolder)) {
    Progress(name + ": deleting the empty folder in the store");
    store_.RemoveEmptyFolder(name);
    known_.erase(name);
    return;
  }
  // Comes before any save, since the state file is written inside this folder.
  if (byKind.count(TKind::CreateStoreFolder)) MakeMaildir(store_.FolderPath(name));
  if (byKind.count(TKind::CreateServerFolder)) {
    Progress(name + ": creating the folder on the server");
    client_.Create(name);
    // A new folder's UIDVALIDITY is known only after selecting it. The state starts afresh with
    // it, and selected_ lets EnsureSelected skip a second SELECT.
    const TIdIMAPSelected selected = client_.Select(name);
    selected_ = name;
    folder.State = TIdSyncState();
    folder.State.UIDValidity = selected.UIDValidity;
    folder.SelectedModSeq = selected.NoModSeq ? 0 : selected.HighestModSeq;
  }
  const bool sameStamps = folder.State.CurStamp == folder.Stamps.first &&
                          folder.State.NewStamp == folder.Stamps.second;
  // Even without actions the state is written when the sequence number or a stamp has moved on;
  // otherwise the next sync would find the folder changed again.
  if (plan.Actions.empty() && folder.State.HighestModSeq == folder.SelectedModSeq &&
      folder.State.UIDValidity == folder.View.UIDValidity && sameStamps) {
    known_.insert(name);
    return;  // nothing changed: not even the state is written
  }
  if (!plan.Actions.empty()) EnsureSelected(folder);
  for (const TIdSyncAction& action : byKind[TKind::MoveOnServer]) MoveOnServer(folder, action);
  for (const TIdSyncAction& action : byKind[TKind::MoveInStore]) MoveInStore(folder, action);
  if (!plan.Actions.empty()) EnsureSelected(folder);
  DeleteFromStore(folder, byKind[TKind::DeleteFromStore]);
  DeleteOnServer(folder, byKind[TKind::DeleteOnServer]);
  // A match pairs a file and a server message that both exist already, so it needs just what a
  // flag update does: equal flags on both sides and a record.
  std::vector<TIdSyncAction> flagged = byKind[TKind::UpdateFlags];
  flagged.insert(flagged.end(), byKind[TKind::Match].begin(), byKind[TKind::Match].end());
  UpdateFlags(folder, flagged);
  Download(folder, byKind[TKind::Download]);
  Upload(folder, byKind[TKind::Upload]);
  // Only the record goes; no message is touched. The save below covers it.
  for (const TIdSyncAction& action : byKind[TKind::Forget]) folder.State.Records.erase(action.UID);
  folder.State.UIDValidity = folder.View.UIDValidity != 0 ? folder.View.UIDValidity
                                                          : folder.State.UIDValidity;
  // The modification sequence of the SELECT that saw what was synced: what
  // changed since comes next time.
  folder.State.HighestModSeq = folder.SelectedModSeq;
  // Whatever this sync changed in cur/ and new/ (or another program did)
  // changed their times since: the next sync lists them again.
  folder.State.CurStamp = folder.Stamps.first;
  folder.State.NewStamp = folder.Stamps.second;
  SaveState(folder);
  known_.insert(name);
}

// Follows on the server a message whose file now lies in another folder. MOVE does it in one
// command; without it the message is copied, marked \Deleted and, where allowed, expunged.
void TIdSyncRunner::MoveOnServer(TFolder& folder, const TIdSyncAction& action) {
  TFolder& target = FolderNamed(action.ToFolder);
  const std::string uidSet = std::to_string(action.UID);
  Progress(folder.View.Name + ": moving UID " + uidSet + " to " + action.ToFolder);
  EnsureSelected(folder);
  TIdIMAPCopyResult copied;
  bool sourceGone = false;
  if (client_.HasCapability("MOVE")) {
    copied = client_.UidMove(uidSet, action.ToFolder);
    sourceGone = true;
  } else {
    copied = client_.UidCopy(uidSet, action.ToFolder);
  }
  const TIdSyncFlags serverFlags =
      folder.Server.count(action.UID) ? folder.Server[action.UID].Flags : action.Flags;
  // The new UID is recorded only if it belongs to the UIDVALIDITY the target's state is based on,
  // and if exactly one was returned.
  if (copied.UIDValidity != 0 && copied.UIDValidity == target.State.UIDValidity &&
      copied.DestinationUIDs.size() == 1) {
    target.State.Records[copied.DestinationUIDs[0]] = {action.Name, serverFlags, action.Flags};
    // Saved before the source's record goes: a crash in between leaves the message recorded in
    // both folders rather than in neither.
    SaveState(target);
  }
  // Without COPYUID the next sync finds the copy by its Message-ID.
  if (!sourceGone) {
    client_.StoreFlags(uidSet, true, {"\\Deleted"});
    // UID EXPUNGE removes this message alone. A plain EXPUNGE takes every message marked \Deleted
    // in the folder, also those marked by other programs, so it needs the Expunge option.
    if (client_.HasCapability("UIDPLUS")) {
      client_.UidExpunge(uidSet);
      sourceGone = true;
    } else if (options_.Expunge) {
      client_.Expunge();
      sourceGone = true;
    }
  }
  if (sourceGone) {
    folder.State.Records.erase(action.UID);
  } else {
    // The message is still there, only marked. A record with no file name keeps its UID among the
    // known ones, so the next sync does not take it for a new message.
    folder.State.Records[action.UID] = {"", FlagUnion(serverFlags, "T"), ""};
  }
  SaveState(folder);
}

// The counterpart of MoveOnServer: the message already has its new UID in the other folder, and
// the file follows it. The file moves first, then the target is saved, then the source, so the
// move is recorded only once it has happened.
void TIdSyncRunner::MoveInStore(TFolder& folder, const TIdSyncAction& action) {
  TFolder& target = FolderNamed(action.ToFolder);
  Progress(folder.View.Name + ": moving " + action.Name + " to " + action.ToFolder);
  TIdSyncStore::MoveTo(folder.Files.at(action.Name), store_.FolderPath(action.ToFolder),
                       action.Flags);
  target.State.Records[action.ToUID] = {action.Name, action.Flags, action.Flags};
  SaveState(target);
  folder.State.Records.erase(action.UID);
  SaveState(folder);
}

// The files go first, then both directories are synced, and only then do the records go. Were a
// record dropped before its file, a crash could leave a file without a record, which looks like
// new mail to upload.
void TIdSyncRunner::DeleteFromStore(TFolder& folder, const std::vector<TIdSyncAction>& actions) {
  if (actions.empty()) return;
  Progress(folder.View.Name + ": removing " + std::to_string(actions.size()) +
           " messages expunged on the server");
  for (const TIdSyncAction& action : actions) TIdSyncStore::Remove(folder.Files.at(action.Name));
  const std::string path = store_.FolderPath(folder.View.Name);
  SyncFolder(path + "/cur");
  SyncFolder(path + "/new");
  for (const TIdSyncAction& action : actions) folder.State.Records.erase(action.UID);
  SaveState(folder);
}

void TIdSyncRunner::DeleteOnServer(TFolder& folder, const std::vector<TIdSyncAction>& actions) {
  if (actions.empty()) return;
  std::vector<uint32_t> uids;
  for (const TIdSyncAction& action : actions) uids.push_back(action.UID);
  const std::string uidSet = IMAPUidSet(uids);
  Progress(folder.View.Name + ": deleting " + std::to_string(uids.size()) +
           " messages removed from the store");
  client_.StoreFlags(uidSet, true, {"\\Deleted"});
  // The first action's mode is applied to the whole list, as one command covers all UIDs.
  const TIdExpungeMode mode = actions.front().Expunge;
  if (mode == TIdExpungeMode::ExpungeUIDs) {
    client_.UidExpunge(uidSet);
  } else if (mode == TIdExpungeMode::ExpungeAll) {
    client_.Expunge();
  }
  for (const TIdSyncAction& action : actions) {
    // Marked messages stay on the server, so their records stay too, without a file name and with
    // T added to the flags. Expunged ones lose their records.
    if (mode == TIdExpungeMode::MarkOnly) {
      TIdSyncRecord& record = folder.State.Records[action.UID];
      record = {"", FlagUnion(record.ServerFlags, "T"), ""};
    } else {
      folder.State.Records.erase(action.UID);
    }
  }
  SaveState(folder);
}

// Changes the server first, then the files, and records the agreed flags last. If either side
// fails, the old records remain and the difference shows up again next time.
void TIdSyncRunner::UpdateFlags(TFolder& folder, const std::vector<TIdSyncAction>& actions) {
  if (actions.empty()) return;
  Progress(folder.View.Name + ": flags of " + std::to_string(actions.size()) + " messages");
  // Messages with the same change share one command: adding S to UIDs 3 and 5 and FS to UID 9
  // takes two STORE commands, not three.
  std::map<TIdSyncFlags, std::vector<uint32_t>> adds;
  std::map<TIdSyncFlags, std::vector<uint32_t>> removes;
  for (const TIdSyncAction& action : actions) {
    if (!action.Add.empty()) adds[action.Add].push_back(action.UID);
    if (!action.Remove.empty()) removes[action.Remove].push_back(action.UID);
  }
  for (const auto& [flags, uids] : adds) client_.StoreFlags(IMAPUidSet(uids), true, IMAPFromFlags(flags));
  for (const auto& [flags, uids] : removes) {
    client_.StoreFlags(IMAPUidSet(uids), false, IMAPFromFlags(flags));
  }
  const std::string path = store_.FolderPath(folder.View.Name);
  bool renamed = false;
  bool fromNew = false;
  for (const TIdSyncAction& action : actions) {
    TIdStoreFile& file = folder.Files.at(action.Name);
    // A file that already has the right flags is not renamed and stays where it is, even in new/.
    if (file.Flags == action.Flags) continue;
    // Such a rename takes the file out of new/ and into cur/, so both directories have to be
    // synced below.
    fromNew = fromNew || file.InNew;
    file.Path = TIdSyncStore::SetFlags(path, file, action.Flags);
    file.Flags = action.Flags;
    file.InNew = false;
    renamed = true;
  }
  if (renamed) SyncFolder(path + "/cur");
  if (fromNew) SyncFolder(path + "/new");
  for (const TIdSyncAction& action : actions) {
    folder.State.Records[action.UID] = {action.Name, action.Flags, action.Flags};
  }
  SaveState(folder);
}

// Streams each body through CR LF conversion into a file in tmp/ and hands finished files to a
// batch. The batch's Commit puts them in place and calls back with their paths, and only then are
// they recorded and the state saved.
void TIdSyncRunner::Download(TFolder& folder, const std::vector<TIdSyncAction>& actions) {
  if (actions.empty()) return;
  const std::string path = store_.FolderPath(folder.View.Name);
  MakeMaildir(path);
  std::map<uint32_t, TIdSyncFlags> flagsOf;
  std::vector<uint32_t> uids;
  for (const TIdSyncAction& action : actions) {
    flagsOf[action.UID] = action.Flags;
    uids.push_back(action.UID);
  }
  TIdMaildirBatch batch(path, [this, &folder](const std::vector<TIdMaildirCommitted>& committed) {
    for (const TIdMaildirCommitted& message : committed) {
      // The key is the UID as text, as given to batch.Add below.
      const uint32_t uid = static_cast<uint32_t>(std::stoul(message.Key));
      const TIdSyncFlags flags = folder.Server.count(uid) ? folder.Server[uid].Flags : "";
      folder.State.Records[uid] = {NameOfPath(message.Path), flags, flags};
    }
    SaveState(folder);
  });
  std::map<uint32_t, TDownload> open;
  size_t done = 0;
  uint64_t bytes = 0;
  // Called when a body begins. The stage is on the heap and owned by the map entry, so the
  // returned reference holds until finished or the error path drops it.
  const auto openSink = [&](uint32_t uid, uint64_t) -> TStream& {
    TDownload& download = open[uid];
    download.File = std::make_unique<TIdMaildirFile>(path);
    download.Stage = std::make_unique<TIdCRLFToLFStream>(*download.File);
    download.Flags = flagsOf[uid];
    return *download.Stage;
  };
  const auto finished = [&](uint32_t uid) {
    // Taken out of the map at once, so that open holds only bodies still under way and clearing it
    // after an error does not touch whole messages.
    TDownload download = std::move(open.at(uid));
    open.erase(uid);
    download.Stage->Finish();
    bytes += static_cast<uint64_t>(download.Stage->Written());
    // The server's date on the file: APPEND and matching go by it.
    if (const auto message = folder.Server.find(uid);
        message != folder.Server.end() && message->second.Date != 0) {
      const timespec times[2] = {{message->second.Date, 0}, {message->second.Date, 0}};
      ::utimensat(AT_FDCWD, (path + "/tmp/" + download.File->Name()).c_str(), times, 0);
    }
    batch.Add(std::move(download.File), std::to_string(uid), download.Flags);
    ++done;
    Progress(folder.View.Name + ": " + std::to_string(done) + "/" + std::to_string(uids.size()) +
             " messages downloaded, " + std::to_string(bytes) + " bytes");
    // A full batch is committed here, which also saves the state, so an interrupted download loses
    // at most the batch in hand.
    if (batch.Full()) batch.Commit();
  };
  try {
    client_.FetchBodies(uids, openSink, finished);
  } catch (...) {
    open.clear();  // partial files leave tmp/
    // The whole messages are kept and recorded: the rerun does not fetch
    // them again.
    try {
      // An error from this commit is swallowed, so that the caller sees the first error, the one
      // that stopped the download.
      if (!batch.Empty()) batch.Commit();
    } catch (const std::exception&) {
    }
    throw;
  }
  if (!batch.Empty()) batch.Commit();
}

// Appends files to the server and records the UID each one got. Saves are spread out: with 70
// uploads that all return UIDs, the state is written after 32, after 64, and once more for the
// last 6.
void TIdSyncRunner::Upload(TFolder& folder, const std::vector<TIdSyncAction>& actions) {
  if (actions.empty()) return;
  // Read before the first APPEND: new messages get UIDs from here upward, which bounds the search
  // in FindAppendedUIDs. 0 means there is no starting point and no search.
  const uint32_t searchFrom = client_.HasSelected() ? client_.Selected().UIDNext : 0;
  std::map<std::string, TIdStoreMessage> withoutUID;
  std::map<std::string, TIdStoreMessage> messages;
  for (const TIdStoreMessage& message : folder.View.Store) messages[message.Name] = message;
  size_t done = 0;
  size_t unsaved = 0;
  for (const TIdSyncAction& action : actions) {
    const TIdStoreFile& file = folder.Files.at(action.Name);
    const TIdStoreMessage& message = messages.at(action.Name);
    TIdLFToCRLFFileStream stream(file.Path);
    // APPEND announces the length before the data, so message.Size has to be the CR LF size that
    // GatherStoreView worked out, matching what the stream delivers.
    const uint32_t uid = client_.Append(folder.View.Name, stream, message.Size,
                                        IMAPFromFlags(action.Flags), FormatIMAPDate(file.MTime));
    // A returned UID is of use only under the UIDVALIDITY the records belong to; otherwise the
    // message is left for the search below.
    if (uid != 0 && client_.AppendUIDValidity() == folder.State.UIDValidity) {
      folder.State.Records[uid] = {action.Name, action.Flags, action.Flags};
      ++unsaved;
    } else {
      withoutUID[action.Name] = message;
    }
    ++done;
    Progress(folder.View.Name + ": " + std::to_string(done) + "/" +
             std::to_string(actions.size()) + " messages uploaded");
    if (unsaved >= kUploadsPerSave) {
      SaveState(folder);
      unsaved = 0;
    }
  }
  if (unsaved > 0) SaveState(folder);
  if (!withoutUID.empty() && searchFrom != 0) FindAppendedUIDs(folder, searchFrom, withoutUID);
}

// Without APPENDUID: the new UIDs from where UIDNEXT stood before, told
// apart by Message-ID, size and date. What is not found this way is
// matched by the next sync.
void TIdSyncRunner::FindAppendedUIDs(TFolder& folder, uint32_t from,
                                     const std::map<std::string, TIdStoreMessage>& appended) {
  std::map<std::string, TIdStoreMessage> left = appended;
  const std::string range = std::to_string(from) + ":*";
  for (const TIdIMAPMessageInfo& info : client_.FetchInfo(range)) {
    // A range ending in "*" always includes the last message: with from at 120 and 119 as the
    // highest UID, "120:*" still returns 119. UIDs already in the records belong to other
    // messages.
    if (info.UID < from || folder.State.Records.count(info.UID) != 0) continue;
    const std::string id = NormalMessageId(info.MessageId);
    const int64_t date = ParseIMAPDate(info.InternalDate);
    for (auto it = left.begin(); it != left.end(); ++it) {
      const TIdStoreMessage& message = it->second;
      if (message.MessageId == id && message.Size == info.Size && message.Date == date) {
        const TIdSyncFlags flags = FlagsFromIMAP(info.Flags);
        folder.State.Records[info.UID] = {message.Name, flags, message.Flags};
        // Each file is used once, so two identical uploads get two different UIDs. The erase ends
        // the use of the iterator, hence the break.
        left.erase(it);
        break;
      }
    }
  }
  SaveState(folder);
}
