/*
 * Checks the sync planner without a server or a disk: views of folders are built in memory,
 * PlanSync turns them into a plan, and the plan is compared as lines of text. The small builders
 * give views in which both sides and the last sync's records agree, and a case then changes just
 * the part it is about. Planning cases sit in one table, where three long removal lists are filled
 * in by name before the comparison. Flag merging, flag names and folder names are tested directly
 * after it.
 */
#include "sync/IdSyncPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kValidity = 7;

// Present on both sides and at the last sync, with no messages or records. The two UIDVALIDITY
// values agree, so nothing makes the plan start the state again unless a case changes one of them.
TIdSyncFolderView Folder(const std::string& name) {
  TIdSyncFolderView view;
  view.Name = name;
  view.OnServer = view.InStore = view.Known = true;
  view.UIDValidity = kValidity;
  view.State.UIDValidity = kValidity;
  return view;
}

// The Message-ID comes before size and date here but last in the braces, where the struct has it.
// Size and date default to the same 100 and 1000 as in File, so messages differ only where a case
// says so.
TIdServerMessage Srv(uint32_t uid, const std::string& flags, const std::string& messageId = "",
                     uint64_t size = 100, int64_t date = 1000) {
  return {uid, flags, size, date, messageId};
}

TIdStoreMessage File(const std::string& name, const std::string& flags,
                     const std::string& messageId = "", uint64_t size = 100, int64_t date = 1000) {
  return {name, flags, size, date, messageId};
}

// Writes what the last sync left for a UID: its file in the store and the flags each side had
// then, which may differ. An empty name stands for a message without a file, as after a removal
// that was only marked on the server.
void Rec(TIdSyncFolderView& view, uint32_t uid, const std::string& name,
         const std::string& serverFlags, const std::string& storeFlags) {
  view.State.Records[uid] = {name, serverFlags, storeFlags};
}

// A folder where the last sync left n messages, all still on both sides.
TIdSyncFolderView Synced(const std::string& name, int n, const std::string& prefix = "m") {
  TIdSyncFolderView view = Folder(name);
  // The name carries the UID, so UID 2 is m2, and pop_back or resize takes away the highest UIDs.
  // No Message-ID is set; a case about a move on the server must add one.
  for (int i = 1; i <= n; ++i) {
    const std::string file = prefix + std::to_string(i);
    view.Server.push_back(Srv(i, "S"));
    view.Store.push_back(File(file, "S"));
    Rec(view, i, file, "S", "S");
  }
  return view;
}

// Each folder's plan as lines, "!reason" first when it is refused or held.
std::vector<std::string> Lines(const TIdSyncPlan& plan) {
  std::vector<std::string> lines;
  for (const TIdFolderPlan& folder : plan.Folders) {
    // A refused folder's actions would still be listed below, so a case that expects the reason
    // alone also proves that the plan does nothing there.
    if (!folder.Refused.empty()) lines.push_back(folder.Folder + ": !" + folder.Refused);
    if (folder.ResetState) lines.push_back(folder.Folder + ": (state started again)");
    for (const TIdSyncAction& action : folder.Actions) {
      lines.push_back(DescribeAction(folder.Folder, action));
    }
  }
  return lines;
}

struct TPlanCase {
  const char* Name;
  std::vector<TIdSyncFolderView> Folders;
  TIdSyncPlanOptions Options;
  std::vector<std::string> Expected;
};

// Works on its own copy, so a changed view can be written inside the table. The plain function
// pointer takes only lambdas that capture nothing.
TIdSyncFolderView With(TIdSyncFolderView view, void (*change)(TIdSyncFolderView&)) {
  change(view);
  return view;
}

std::vector<TPlanCase> PlanCases() {
  const TIdSyncPlanOptions plain;
  TIdSyncPlanOptions uidplus;
  uidplus.UIDPlus = true;
  TIdSyncPlanOptions expunge;
  expunge.Expunge = true;
  TIdSyncPlanOptions force;
  force.Force = true;
  return {
      {"nothing changed", {Synced("INBOX", 3)}, plain, {}},
      {"new on the server",
       {With(Synced("INBOX", 1), [](TIdSyncFolderView& v) { v.Server.push_back(Srv(5, "FS")); })},
       plain,
       {"INBOX: download UID 5 (flags FS)"}},
      {"new in the store",
       {With(Synced("INBOX", 1), [](TIdSyncFolderView& v) { v.Store.push_back(File("sent", "S")); })},
       plain,
       {"INBOX: upload sent (flags S)"}},
      {"flag added on the server",
       {With(Synced("INBOX", 1), [](TIdSyncFolderView& v) { v.Server[0].Flags = "FS"; })},
       plain,
       {"INBOX: flags of UID 1 become FS"}},
      {"flag removed in the store",
       {With(Synced("INBOX", 1), [](TIdSyncFolderView& v) { v.Store[0].Flags = ""; })},
       plain,
       {"INBOX: flags of UID 1 become none"}},
      {"both changed: additions kept, a removal undone by the other side's addition",
       {With(Folder("INBOX"),
             [](TIdSyncFolderView& v) {
               // F is new on the server and D in the store. The store removed R and S, but the
               // server added R since the last sync, so only S goes: DFR.
               v.Server.push_back(Srv(1, "FRS"));  // +F +R
               v.Store.push_back(File("a", "D"));  // +D -R -S
               Rec(v, 1, "a", "S", "RS");
             })},
       plain,
       {"INBOX: flags of UID 1 become DFR"}},
      {"expunged on the server",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Server.pop_back(); })},
       plain,
       {"INBOX: remove m2 (UID 2 expunged on the server)"}},
      {"removed from the store, without UIDPLUS: only marked",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Store.pop_back(); })},
       plain,
       {"INBOX: mark UID 2 \\Deleted (m2 removed from the store)"}},
      {"removed from the store, UIDPLUS: expunged",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Store.pop_back(); })},
       uidplus,
       {"INBOX: expunge UID 2 (m2 removed from the store)"}},
      {"removed from the store, --expunge without UIDPLUS",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Store.pop_back(); })},
       expunge,
       {"INBOX: expunge UID 2 (m2 removed from the store)"}},
      {"gone on both sides",
       {With(Synced("INBOX", 2),
             [](TIdSyncFolderView& v) {
               v.Server.pop_back();
               v.Store.pop_back();
             })},
       plain,
       {"INBOX: forget UID 2 (gone on both sides)"}},
      {"marked on the server after a removal: neither downloaded nor deleted",
       {With(Folder("INBOX"),
             [](TIdSyncFolderView& v) {
               // The flags are still the recorded ST and the record has no file name. This is what
               // tells the message from a new one to download and from a fresh removal to send.
               v.Server.push_back(Srv(4, "ST"));
               Rec(v, 4, "", "ST", "");
             })},
       plain,
       {}},
      {"the mark taken away on the server: downloaded again",
       {With(Folder("INBOX"),
             [](TIdSyncFolderView& v) {
               v.Server.push_back(Srv(4, "S"));
               Rec(v, 4, "", "ST", "");
             })},
       plain,
       {"INBOX: download UID 4 (flags S)"}},
      {"the marked message expunged by someone",
       {With(Folder("INBOX"), [](TIdSyncFolderView& v) { Rec(v, 4, "", "ST", ""); })},
       plain,
       {"INBOX: forget UID 4 (gone on both sides)"}},
      {"safety valve: 21 of 40 removed in the store",
       {With(Synced("INBOX", 40), [](TIdSyncFolderView& v) { v.Store.resize(19); })},
       uidplus,
       {"INBOX: !would delete 21 of 40 messages on the server; nothing changed (--force deletes "
        "them)"}},
      {"safety valve: 21 of 40 expunged on the server, with a new message",
       {With(Synced("INBOX", 40),
             [](TIdSyncFolderView& v) {
               // UIDs 20 to 40 are missing, 21 of 40, which is more than 20 and more than half.
               // The whole folder is held, so UID 99 is not downloaded either.
               v.Server.resize(19);
               v.Server.push_back(Srv(99, ""));
             })},
       plain,
       {"INBOX: !would delete 21 of 40 messages in the store; nothing changed (--force deletes "
        "them)"}},
      {"exactly half is not more than half",
       {With(Synced("INBOX", 42), [](TIdSyncFolderView& v) { v.Server.resize(21); })},
       plain,
       {}},  // filled in below: 21 removals
      {"20 is not more than 20",
       {With(Synced("INBOX", 30), [](TIdSyncFolderView& v) { v.Server.resize(10); })},
       plain,
       {}},  // filled in below: 20 removals
      {"UIDVALIDITY changed: matched again, nothing deleted",
       {With(Folder("INBOX"),
             [](TIdSyncFolderView& v) {
               // The state still says 7, so the recorded UIDs 1 and 2 no longer mean anything.
               // Taken at their word they would read as expunged, and a and b would be removed
               // from the store.
               v.UIDValidity = 8;
               Rec(v, 1, "a", "S", "S");
               Rec(v, 2, "b", "S", "S");
               // Pairs with file a by Message-ID, size 300 and date 5000. The flags, S here and FS
               // there, do not stand in the way.
               v.Server.push_back(Srv(10, "S", "<a@x>", 300, 5000));
               v.Server.push_back(Srv(11, "", "<n@x>", 300, 5000));
               v.Store.push_back(File("a", "FS", "<a@x>", 300, 5000));
               v.Store.push_back(File("b", "S", "<b@x>", 200, 5000));
               // Same Message-ID, other size: another message.
               v.Store.push_back(File("c", "", "<n@x>", 301, 5000));
             })},
       plain,
       {"INBOX: (state started again)", "INBOX: UID 10 is a", "INBOX: download UID 11 (flags none)",
        "INBOX: upload b (flags S)", "INBOX: upload c (flags none)"}},
      {"first sync over a filled store: the same message matched, not copied",
       {With(Folder("INBOX"),
             [](TIdSyncFolderView& v) {
               // With nothing recorded, only the messages themselves can show that UID 1 and file
               // a are the same; unmatched, it would be copied in both directions.
               v.State = {};
               v.Known = false;
               v.Server.push_back(Srv(1, "S", "<a@x>", 300, 5000));
               v.Store.push_back(File("a", "F", "<a@x>", 300, 5000));
               v.Store.push_back(File("b", "F", "<a@x>", 300, 6000));  // other date
             })},
       plain,
       {"INBOX: UID 1 is a", "INBOX: upload b (flags F)"}},
      {"moved in the store: moved on the server, not uploaded",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Store.pop_back(); }),
        With(Folder("Archive"), [](TIdSyncFolderView& v) { v.Store.push_back(File("m2", "FS")); })},
       plain,
       {"INBOX: move UID 2 to Archive on the server"}},
      {"moved on the server: moved in the store, not downloaded",
       {With(Synced("INBOX", 2),
             [](TIdSyncFolderView& v) {
               // The moved message has a new UID, 30 instead of 2, so the Message-ID has to link
               // the two. Size and date already agree through the defaults.
               v.Server.pop_back();
               v.Store.back().MessageId = "<m2@x>";
             }),
        With(Folder("Archive"),
             [](TIdSyncFolderView& v) { v.Server.push_back(Srv(30, "S", "<m2@x>")); })},
       plain,
       {"INBOX: move m2 to Archive in the store"}},
      {"a message without Message-ID is no move",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Server.pop_back(); }),
        With(Folder("Archive"), [](TIdSyncFolderView& v) { v.Server.push_back(Srv(30, "S")); })},
       plain,
       {"INBOX: remove m2 (UID 2 expunged on the server)", "Archive: download UID 30 (flags S)"}},
      {"no move into a held folder",
       {With(Synced("INBOX", 2), [](TIdSyncFolderView& v) { v.Store.pop_back(); }),
        With(Synced("Archive", 30, "a"),
             [](TIdSyncFolderView& v) {
               // Files a1 to a5 stay, so 25 of 30 are gone and Archive is held. The move of m2
               // cannot be made then, and INBOX must not delete UID 2 instead: it has no line at
               // all.
               v.Store.resize(5);
               v.Store.push_back(File("m2", "S"));
             })},
       plain,
       {"Archive: !would delete 25 of 30 messages on the server; nothing changed (--force deletes "
        "them)"}},
      {"deleted on the server, empty in the store: deleted in the store",
       {With(Folder("Old"), [](TIdSyncFolderView& v) { v.OnServer = false; })},
       plain,
       {"Old: delete the empty folder in the store"}},
      {"deleted on the server, messages in the store: made again",
       {With(Synced("Old", 1),
             [](TIdSyncFolderView& v) {
               // The record of UID 1 is still there and alone would say that m1 was expunged.
               // Starting the state again drops it, so m1 is uploaded.
               v.OnServer = false;
               v.Server.clear();
             })},
       plain,
       {"Old: (state started again)", "Old: create the folder on the server",
        "Old: upload m1 (flags S)"}},
      {"deleted in the store, empty on the server: deleted on the server",
       {With(Folder("Old"), [](TIdSyncFolderView& v) { v.InStore = false; })},
       plain,
       {"Old: delete the empty folder on the server"}},
      {"INBOX deleted in the store: made again, never deleted on the server",
       {With(Folder("INBOX"), [](TIdSyncFolderView& v) { v.InStore = false; })},
       plain,
       {"INBOX: (state started again)", "INBOX: create the folder in the store"}},
      {"deleted in the store, messages on the server: made again",
       {With(Folder("Old"),
             [](TIdSyncFolderView& v) {
               // Known stays true, so the folder was deleted in the store and is not new. The
               // message on the server is what brings it back instead of deleting it there.
               v.InStore = false;
               v.State = {};
               v.Server.push_back(Srv(3, "S"));
             })},
       plain,
       {"Old: (state started again)", "Old: create the folder in the store",
        "Old: download UID 3 (flags S)"}},
      {"a new folder on the server",
       {With(Folder("台北/新"),
             [](TIdSyncFolderView& v) {
               v.InStore = v.Known = false;
               v.State = {};
               v.Server.push_back(Srv(1, ""));
             })},
       plain,
       {"台北/新: (state started again)", "台北/新: create the folder in the store",
        "台北/新: download UID 1 (flags none)"}},
      {"a name that would leave the account's folder is refused, the rest syncs",
       {With(Folder("../../etc"), [](TIdSyncFolderView& v) { v.Server.push_back(Srv(1, "")); }),
        With(Synced("INBOX", 1), [](TIdSyncFolderView& v) { v.Server.push_back(Srv(2, "")); })},
       plain,
       {"../../etc: !\"..\" in the folder name", "INBOX: download UID 2 (flags none)"}},
      {"--force goes past the valve",
       {With(Synced("INBOX", 22), [](TIdSyncFolderView& v) { v.Server.clear(); })},
       force,
       {}},  // filled in below: 22 removals
  };
}

std::vector<std::string> Removals(const std::string& folder, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) {
    lines.push_back(folder + ": remove m" + std::to_string(i) + " (UID " + std::to_string(i) +
                    " expunged on the server)");
  }
  return lines;
}

TEST(IdSyncPlan, Cases) {
  for (TPlanCase& c : PlanCases()) {
    const std::string name = c.Name;
    // Found by the row's name, so a renamed row keeps its empty list and fails. Removing 21 of 42
    // is exactly half; removing 20 of 30 is more than half but not more than 20. The valve needs
    // both limits passed, so both plans go through.
    if (name == "exactly half is not more than half") c.Expected = Removals("INBOX", 22, 42);
    if (name == "20 is not more than 20") c.Expected = Removals("INBOX", 11, 30);
    if (name == "--force goes past the valve") c.Expected = Removals("INBOX", 1, 22);
    // All folders of a case go into one call, since a move shows only when two folders are seen
    // together.
    EXPECT_EQ(Lines(PlanSync(c.Folders, c.Options)), c.Expected) << c.Name;
  }
}

// The text lines show only the merged flags. Here the server has FRS and shall have DFR, so D is
// added and S removed, while F and R appear in neither.
TEST(IdSyncPlan, FlagActionsCarryWhatToAddAndRemoveOnTheServer) {
  TIdSyncFolderView view = Folder("INBOX");
  view.Server.push_back(Srv(1, "FRS"));
  view.Store.push_back(File("a", "D"));
  Rec(view, 1, "a", "S", "RS");
  const TIdSyncPlan plan = PlanSync({view}, {});
  ASSERT_EQ(plan.Folders.at(0).Actions.size(), 1u);
  const TIdSyncAction& action = plan.Folders[0].Actions[0];
  EXPECT_EQ(action.Add, "D");
  EXPECT_EQ(action.Remove, "S");
  EXPECT_EQ(action.Flags, "DFR");
}

TEST(IdSyncPlan, MergeFlags) {
  struct TCase {
    const char* ServerNow;
    const char* ServerLast;
    const char* StoreNow;
    const char* StoreLast;
    const char* Merged;
  };
  // Each side is judged against its own last flags. For F/S and ST/S the server added F and
  // removed S and the store added T, which gives FT. In the last row neither side changed
  // anything, so the old difference over S is settled by keeping it.
  const TCase cases[] = {
      {"S", "S", "S", "S", "S"},
      {"FS", "S", "S", "S", "FS"},  // added on the server
      {"", "S", "S", "S", ""},      // removed on the server
      {"S", "", "", "", "S"},       // added on the server, store untouched
      {"F", "S", "ST", "S", "FT"},  // each side's additions on both, S removed
      {"", "S", "FS", "S", "F"},    // removed on one side, kept untouched on the other
      {"S", "", "S", "", "S"},      // added on both
      {"", "S", "", "S", ""},       // removed on both
      {"RS", "S", "", "S", "R"},    // S removed in the store, R added on the server
      {"S", "S", "", "", "S"},      // the sides disagreed before: nothing is removed
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MergeFlags(c.ServerNow, c.ServerLast, c.StoreNow, c.StoreLast), c.Merged)
        << c.ServerNow << "/" << c.ServerLast << " " << c.StoreNow << "/" << c.StoreLast;
  }
}

TEST(IdSyncPlan, FlagNames) {
  EXPECT_EQ(FlagsFromIMAP({"\\Seen", "\\ANSWERED", "$Junk", "\\Deleted", "\\Recent"}), "RST");
  EXPECT_EQ(IMAPFromFlags("DFRST"),
            (std::vector<std::string>{"\\Draft", "\\Flagged", "\\Answered", "\\Seen", "\\Deleted"}));
  // Sorted, the second S dropped, and a and x left out as they are no flag letters. In this form
  // equal flags are equal strings.
  EXPECT_EQ(NormalFlags("SFaxS"), "FS");
}

TEST(IdSyncPlan, RefusedFolderNames) {
  // A name becomes a path below the account folder, so absolute names, empty, "." or ".." parts
  // and a NUL are refused. Below another folder, cur and new would fall on that folder's own
  // Maildir directories; tmp at the top is allowed. The NUL case gives its length, 3, because a
  // string made from the literal alone would end after a.
  const std::pair<std::string, bool> cases[] = {
      {"INBOX", true},        {"台北", true},        {"Lists/dev", true},
      {"tmp", true},          {"a b", true},         {"..", false},
      {"a/../b", false},      {"/etc", false},       {"a//b", false},
      {"a/", false},          {"", false},           {std::string("a\0b", 3), false},
      {"Lists/cur", false},   {"x/new/y", false},    {".hongyan-sync-state", false},
      {"./a", false},
  };
  for (const auto& [name, allowed] : cases) {
    EXPECT_EQ(RefusedFolderName(name).empty(), allowed) << name;
  }
}

}  // namespace
