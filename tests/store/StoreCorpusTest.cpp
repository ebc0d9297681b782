// Search over a store written by Python's email package in the charsets
// Chinese, Japanese, Korean and Western mail comes in: every query kind
// finds exactly the messages the corpus script worked out from what it
// wrote, and every file is found by its folder and its Message-ID.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "store/IdMailStore.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the corpus script once for the whole suite and keeps its folder and its JSON account in
// static members. Each test opens a store of its own on that folder, updates it, and compares what
// searches return with the account. The tests share the files, so a test that changed them would
// disturb the others.
class StoreCorpusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    // The script gets the folder to fill as its argument and prints the expected results as JSON
    // on standard output.
    const TPythonResult run =
        RunPython(ReadFileBytes(std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../store/store_corpus.py"),
                  "", {dir_->Path()});
    // A failed assertion returns from here with corpus_ still null, which the delete in
    // TearDownTestSuite accepts.
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    corpus_ = new nlohmann::json(nlohmann::json::parse(run.Output));
  }
  static void TearDownTestSuite() {
    delete corpus_;
    delete dir_;
  }

  // Gives paths relative to the store's folder, the form the script uses. As a set it drops
  // repeated hits, so a message returned twice does not show here.
  std::set<std::string> Found(const TMailStore& store, const std::string& query) {
    std::set<std::string> paths;
    for (const TMailSummary& message : store.Search(query)) {
      paths.insert(message.Path.substr(dir_->Path().size() + 1));
    }
    return paths;
  }

  static TTempDir* dir_;
  static nlohmann::json* corpus_;
};

// The paths of one set missing from the other, one per line.
std::string Difference(const std::set<std::string>& from, const std::set<std::string>& other) {
  std::string text;
  for (const std::string& path : from) {
    if (other.count(path) == 0) text += path + "\n";
  }
  return text;
}

TTempDir* StoreCorpusTest::dir_ = nullptr;
nlohmann::json* StoreCorpusTest::corpus_ = nullptr;

TEST_F(StoreCorpusTest, EveryQueryFindsExactlyTheMessagesThatHoldItsTerms) {
  // In POSIX zone strings the sign counts westwards, so CST-8 is eight hours ahead of UTC. The
  // zone is set before the store is made and, being declared first, is put back after the store is
  // gone.
  const TLocalTimeZone zone("CST-8");
  TMailStore store(dir_->Path());
  const TIdUpdateCounts counts = store.Update();
  EXPECT_EQ(counts.Added, static_cast<int64_t>((*corpus_)["messages"].size()));
  for (const nlohmann::json& query : (*corpus_)["queries"]) {
    const std::string text = query["query"];
    SCOPED_TRACE(text);
    const std::set<std::string> expected = query["expected"].get<std::set<std::string>>();
    const std::set<std::string> found = Found(store, text);
    // The two differences are checked apart, so that a failure names the missing paths and the
    // surplus ones separately.
    EXPECT_EQ(Difference(expected, found), "") << "not found";
    EXPECT_EQ(Difference(found, expected), "") << "found wrongly";
    // Count works without the set that Found builds, so it also has to agree on the plain number
    // of matches.
    EXPECT_EQ(store.Count(text), static_cast<int64_t>(expected.size()));
  }
}

TEST_F(StoreCorpusTest, EveryFileIsFoundByItsFolderAndItsMessageId) {
  TMailStore store(dir_->Path());
  store.Update();
  for (const nlohmann::json& message : (*corpus_)["messages"]) {
    const std::string path = message["path"];
    SCOPED_TRACE(path);
    // The folder is what stands before the subdirectory: a/INBOX/cur/1 gives a/INBOX. Paths
    // without /cur/ are cut at /new/.
    const std::string folder = path.substr(0, path.find("/cur/") != std::string::npos
                                                  ? path.find("/cur/")
                                                  : path.find("/new/"));
    // A folder may hold other messages too, so only membership is checked here, while the search
    // by Message-ID must return this one file and nothing else.
    EXPECT_EQ(Found(store, "folder:\"" + folder + "\"").count(path), 1u);
    if (!message["message_id"].is_null()) {
      EXPECT_EQ(Found(store, "id:" + message["message_id"].get<std::string>()),
                std::set<std::string>{path});
    }
  }
}

TEST_F(StoreCorpusTest, ThreadsHoldTheirRepliesAndSubjectsJoinOnlyMessagesWithoutReferences) {
  TMailStore store(dir_->Path());
  store.Update();
  // Holds the thread of every group seen so far; the insert below fails when two groups ended up
  // in one thread.
  std::set<int64_t> threads;
  for (const nlohmann::json& group : (*corpus_)["threads"]) {
    const std::set<std::string> expected = group.get<std::set<std::string>>();
    ASSERT_FALSE(expected.empty());
    // Two rfind calls drop the file name and the subdirectory. In a/INBOX/cur/1 the last slash is
    // at 11 and the one before it at 7, which leaves a/INBOX. The search then yields the summary
    // that carries the thread number.
    std::vector<TMailSummary> first = store.Search("folder:\"" +
        expected.begin()->substr(0, expected.begin()->rfind('/', expected.begin()->rfind('/') - 1)) +
        "\"");
    int64_t thread = 0;
    for (const TMailSummary& message : first) {
      if (message.Path == dir_->Path() + "/" + *expected.begin()) thread = message.ThreadId;
    }
    // Still 0 when the group's first file was not among the results, and there is then no thread
    // to search for.
    ASSERT_NE(thread, 0);
    EXPECT_TRUE(threads.insert(thread).second) << "a thread of its own";
    // The search names no folder, so replies filed elsewhere are found as well.
    const std::set<std::string> found = Found(store, "thread:" + std::to_string(thread));
    EXPECT_EQ(Difference(expected, found), "") << "not in the thread";
    EXPECT_EQ(Difference(found, expected), "") << "in the thread wrongly";
  }
}

TEST_F(StoreCorpusTest, MislabelledAndUnlabelledTextIsReadInTheCharsetItIsIn) {
  TMailStore store(dir_->Path());
  store.Update();
  for (const char* id : {"nolabel-big5@corpus", "utf8label-big5@corpus", "asciilabel-gbk@corpus",
                         "unknown-gbk@corpus"}) {
    SCOPED_TRACE(id);
    const std::vector<TMailSummary> found = store.Search(std::string("id:") + id);
    ASSERT_EQ(found.size(), 1u);
    bool said = false;
    // One defect naming either charset family is enough, and the match is case-sensitive.
    for (const std::string& defect : found[0].Defects) {
      said = said || defect.find("big5") != std::string::npos ||
             defect.find("gb") != std::string::npos;
    }
    EXPECT_TRUE(said) << "the chosen charset is recorded";
    // Accepts the traditional or the simplified spelling. When the traditional one is present the
    // expression is 0, which differs from npos and passes; otherwise the result of looking for the
    // simplified one decides.
    EXPECT_NE(found[0].Snippet.find("請查收") == std::string::npos
                  ? found[0].Snippet.find("请查收")
                  : 0,
              std::string::npos)
        << found[0].Snippet;
  }
}

}  // namespace
