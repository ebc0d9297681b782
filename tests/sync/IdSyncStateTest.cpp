#include "sync/IdSyncState.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(IdSyncState, NoFileIsAnEmptyState) {
  TTempDir dir;
  const TIdSyncState state = TIdSyncState::Load(dir.Path());
  EXPECT_EQ(state.UIDValidity, 0u);
  EXPECT_TRUE(state.Records.empty());
}

TEST(IdSyncState, SavedStateReadsBackWithAnyFileName) {
  TTempDir dir;
  TIdSyncState state;
  state.UIDValidity = 4294967295u;
  state.HighestModSeq = 18446744073709551615ull;
  state.CurStamp = 1767100000123456789;
  state.NewStamp = 1767100000987654321;
  state.Records[1] = {"1700000000.M1P2Q3.host,S=12", "S", "FS"};
  state.Records[2] = {"name with space\nand line%", "", "T"};
  state.Records[3] = {"", "ST", ""};  // removed from the store, marked on the server
  state.Records[4] = {"-", "", ""};
  state.Save(dir.Path());
  EXPECT_EQ(TIdSyncState::Load(dir.Path()), state);
  const TIdSyncState header = TIdSyncState::Load(dir.Path(), true);
  EXPECT_EQ(header.UIDValidity, state.UIDValidity);
  EXPECT_EQ(header.HighestModSeq, state.HighestModSeq);
  EXPECT_EQ(header.CurStamp, state.CurStamp);
  EXPECT_TRUE(header.Records.empty());
  // Replacing leaves no temporary file behind.
  state.Records.erase(2);
  state.Save(dir.Path());
  EXPECT_EQ(TIdSyncState::Load(dir.Path()), state);
  struct stat info;
  EXPECT_NE(::stat(dir.File(std::string(TIdSyncState::kFileName) + ".new").c_str(), &info), 0);
}

TEST(IdSyncState, DamagedFileIsAnErrorNamingTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"something else\n", ":1:"},
      {"hongyan-sync-state 1\nuidvalidity x\n", ":2:"},
      {"hongyan-sync-state 1\nuidvalidity 3\n5 S S\n", ":3:"},
      {"hongyan-sync-state 1\n0 S S a\n", ":2:"},
      {"hongyan-sync-state 1\n5 S S a%4\n", ":2:"},
  };
  for (const auto& [text, where] : cases) {
    TTempDir dir;
    WriteFileBytes(dir.File(TIdSyncState::kFileName), text);
    try {
      TIdSyncState::Load(dir.Path());
      ADD_FAILURE() << text;
    } catch (const EIdSyncStateError& error) {
      EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
  }
}

}  // namespace
