#include "sync/IdSyncStore.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

// The Message-ID a move or a match goes by, however the header is folded.
TEST(IdSyncStore, ReadMessageIdFindsTheIdHoweverItIsWritten) {
  const struct {
    const char* Text;
    const char* Id;
  } kCases[] = {
      {"Message-ID: <a@x>\n\nbody\n", "<a@x>"},
      {"Subject: s\r\nmessage-id:<b@x>\r\n\r\n", "<b@x>"},
      {"Message-ID:\n <c@x>\n\n", "<c@x>"},
      {"Message-ID:\r\n\t<d@\r\n x>\r\nTo: t\r\n\r\n", "<d@x>"},
      {"Subject: s\n\nMessage-ID: <in body>\n", ""},
      {"", ""},
  };
  TTempDir dir;
  for (const auto& test : kCases) {
    WriteFileBytes(dir.File("m"), test.Text);
    EXPECT_EQ(TIdSyncStore::ReadMessageId(dir.File("m")), test.Id) << test.Text;
  }
}

}  // namespace
