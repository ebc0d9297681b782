/*
 * Checks how ThreadMessages groups mail into threads and picks parents. Small hand-written
 * mailboxes are threaded and their links compared as text, in the given order and reversed. The
 * last test covers mail that arrives in batches: it threads part of a mailbox, uses ThreadLookup
 * to find the threads a batch touches, threads those again with the batch, and expects the same
 * links as from threading everything at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/IdSubject.h"
#include "store/IdThreader.h"

namespace {

using TMessages = std::vector<TIdThreadMessage>;

// A date of 0 means none was given and becomes id * 100, so message 3 gets 300 and higher ids are
// later unless a test sets its own dates.
TIdThreadMessage Message(int64_t id, std::string messageId, std::string inReplyTo,
                         std::vector<std::string> references, std::string subject,
                         int64_t date = 0) {
  return {id,
          std::move(messageId),
          std::move(inReplyTo),
          std::move(references),
          std::move(subject),
          date == 0 ? id * 100 : date};
}

// "id:thread/parent" for each message, by id.
std::string Describe(std::vector<TIdThreadLink> links) {
  // Sorts its own copy, so the caller's links keep their order. Sorting by id makes the text the
  // same for whatever order the messages were given in.
  std::sort(links.begin(), links.end(),
            [](const TIdThreadLink& a, const TIdThreadLink& b) { return a.Id < b.Id; });
  std::string text;
  for (const TIdThreadLink& link : links) {
    if (!text.empty()) text += ' ';
    // A parent of 0 marks a message with no parent. In the cases below the thread number is the
    // lowest id in the thread, not the root's: "5:5/6 6:5/0" has root 6 in thread 5.
    text += std::to_string(link.Id) + ":" + std::to_string(link.ThreadId) + "/" +
            std::to_string(link.ParentId);
  }
  return text;
}

TEST(ThreaderTest, ThreadsByReferencesAndSubjects) {
  // An absent parent still holds its place in the chain. In the In-Reply-To case message 3 gives
  // the chain <a@x>, <b@x>; <b@x> is absent, so messages 3 and 4 both hang on message 1, the
  // nearest ancestor present. In a loop one link has to go: in the longer one, 1 under 3 and 2
  // under 1 stay, and 3 becomes the root.
  const struct {
    const char* what;
    TMessages messages;
    // Joining by subject gives a parent to a message with a prefix. In "1:1/0 2:1/1 3:1/0" message
    // 3 repeats the subject without one, so it shares the thread but has no parent. A message with
    // references is not moved by its subject, even when they lead nowhere.
    std::string links;
  } cases[] = {
      {"a chain",
       {Message(1, "<a@x>", "", {}, "週報"), Message(2, "<b@x>", "<a@x>", {}, "Re: 週報"),
        Message(3, "<c@x>", "<b@x>", {"<a@x>", "<b@x>"}, "Re: 週報")},
       "1:1/0 2:1/1 3:1/2"},
      {"brackets and blanks do not matter",
       {Message(1, " <a@x> ", "", {}, "x"), Message(2, "b@x", "a@x", {}, "y")},
       "1:1/0 2:1/1"},
      {"a missing parent holds its replies together",
       {Message(1, "<b@x>", "", {"<a@x>"}, "Re: x"), Message(2, "<c@x>", "", {"<a@x>"}, "Re: y"),
        Message(3, "<d@x>", "<c@x>", {"<a@x>", "<c@x>"}, "Re: y")},
       "1:1/0 2:1/0 3:1/2"},
      {"missing messages in the middle",
       {Message(1, "<a@x>", "", {}, "x"),
        Message(2, "<d@x>", "", {"<a@x>", "<b@x>", "<c@x>"}, "z")},
       "1:1/0 2:1/1"},
      {"references out of order",
       {Message(1, "<a@x>", "", {}, "x"), Message(2, "<b@x>", "<a@x>", {"<a@x>"}, "x"),
        Message(3, "<c@x>", "<b@x>", {"<b@x>", "<a@x>"}, "x")},
       "1:1/0 2:1/1 3:1/2"},
      {"an In-Reply-To missing from References comes after them",
       {Message(1, "<a@x>", "", {}, "x"), Message(3, "<c@x>", "<b@x>", {"<a@x>"}, "z"),
        Message(4, "<d@x>", "<b@x>", {}, "z")},
       "1:1/0 3:1/1 4:1/1"},
      {"a loop of references",
       {Message(1, "<a@x>", "", {"<b@x>"}, "x"), Message(2, "<b@x>", "", {"<a@x>"}, "y")},
       "1:1/2 2:1/0"},
      {"a longer loop",
       {Message(1, "<a@x>", "<c@x>", {}, "x"), Message(2, "<b@x>", "<a@x>", {}, "x"),
        Message(3, "<c@x>", "<b@x>", {}, "x")},
       "1:1/3 2:1/1 3:1/0"},
      {"a message referring to itself", {Message(1, "<a@x>", "<a@x>", {"<a@x>"}, "x")}, "1:1/0"},
      {"a duplicate Message-ID",
       {Message(1, "<a@x>", "", {}, "x"), Message(2, "<a@x>", "", {}, "x"),
        Message(3, "<b@x>", "<a@x>", {}, "Re: x")},
       "1:1/0 2:1/1 3:1/1"},
      {"no Message-ID",
       {Message(1, "", "", {}, "x"), Message(2, "", "", {}, "y"),
        Message(3, "", "<z@x>", {}, "Re: q"), Message(4, "<d@x>", "<z@x>", {}, "Re: q")},
       "1:1/0 2:2/0 3:3/0 4:3/0"},
      {"subjects join messages without references",
       {Message(1, "<a@x>", "", {}, "週報"), Message(2, "<b@x>", "", {}, "回覆：週報"),
        Message(3, "<c@x>", "", {}, "週報"), Message(4, "<d@x>", "", {}, "Re[2]: 回复: 週報"),
        Message(5, "<e@x>", "", {}, "週報 2")},
       "1:1/0 2:1/1 3:1/0 4:1/1 5:5/0"},
      {"messages with references are not joined by their subject",
       {Message(1, "<a@x>", "", {}, "週報"), Message(2, "<b@x>", "<zz@x>", {}, "Re: 週報"),
        Message(3, "<c@x>", "<yy@x>", {}, "Re: 週報")},
       "1:1/0 2:2/0 3:3/0"},
      {"a message without references joins a thread that has them",
       {Message(1, "<a@x>", "", {}, "Report"), Message(2, "<b@x>", "<a@x>", {}, "Re: Report"),
        Message(3, "<c@x>", "", {}, "Fwd: Report"), Message(4, "<d@x>", "<zz@x>", {}, "Report")},
       "1:1/0 2:1/1 3:1/1 4:4/0"},
      {"the original comes after its reply",
       {Message(5, "<a@x>", "", {}, "Re: 會議", 100), Message(6, "<b@x>", "", {}, "會議", 200)},
       "5:5/6 6:5/0"},
      {"a thread's first message is its root, whatever its date",
       {Message(1, "<a@x>", "", {}, "x", 500), Message(2, "<b@x>", "<a@x>", {}, "Re: x", 100),
        Message(3, "<c@x>", "", {}, "Re: x", 900)},
       "1:1/0 2:1/1 3:1/1"},
      {"empty subjects join nothing",
       {Message(1, "<a@x>", "", {}, "Re:"), Message(2, "<b@x>", "", {}, "Re: "),
        Message(3, "<c@x>", "", {}, "")},
       "1:1/0 2:2/0 3:3/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ThreadMessages(c.messages)), c.links) << c.what;
    // The order messages are given in changes nothing.
    TMessages reversed(c.messages.rbegin(), c.messages.rend());
    EXPECT_EQ(Describe(ThreadMessages(reversed)), c.links) << c.what << ", reversed";
  }
}

TEST(ThreaderTest, LinksComeInTheOrderGiven) {
  // The reply stands before its original, so links sorted by id or by parent would fail.
  // TouchedThreads relies on this order when it pairs links[i] with existing[i].
  const TMessages messages = {Message(7, "<b@x>", "<a@x>", {}, "Re: x"),
                              Message(3, "<a@x>", "", {}, "x")};
  const std::vector<TIdThreadLink> links = ThreadMessages(messages);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (TIdThreadLink{7, 3, 3}));
  EXPECT_EQ(links[1], (TIdThreadLink{3, 3, 0}));
}

// A mailbox of threads that meet in every way: replies, missing parents,
// out of order references, subjects, duplicates.
TMessages Mailbox() {
  // Message 8 is the parent that 4 and 5 refer to, 1 and 11 share an id, and 10 names messages of
  // two different subjects. Depending on the split, a batch can thus bring a parent, a duplicate
  // or a link between threads.
  return {
      Message(1, "<a@x>", "", {}, "週報"),
      Message(2, "<b@x>", "<a@x>", {"<a@x>"}, "Re: 週報"),
      Message(3, "<c@x>", "", {}, "回覆：週報"),
      Message(4, "<d@x>", "<m@x>", {"<m@x>"}, "Re: 缺了"),
      Message(5, "<e@x>", "<m@x>", {"<m@x>"}, "Re: 缺了"),
      Message(6, "<f@x>", "", {}, "Other"),
      Message(7, "<g@x>", "<f@x>", {"<f@x>"}, "Re: Other"),
      Message(8, "<m@x>", "", {}, "缺了"),
      Message(9, "<h@x>", "", {}, "Lonely"),
      Message(10, "<i@x>", "<h@x>", {"<g@x>", "<h@x>"}, "Re: Lonely"),
      Message(11, "<a@x>", "", {}, "週報"),
      Message(12, "<j@x>", "", {}, "Fwd: Other"),
      Message(13, "<k@x>", "", {}, "Re: 另一個"),
      Message(14, "<l@x>", "", {}, "另一個"),
      // An original whose own parent is missing takes in a reply without
      // references.
      Message(15, "<n@x>", "", {}, "Re: 季報"),
      Message(16, "<o@x>", "<gone@x>", {}, "季報"),
  };
}

// The threads of existing that the batch touches, found as an index would
// from the lookup: by Message-ID, by references to the batch's own ids,
// by base subject.
std::set<int64_t> TouchedThreads(const TMessages& existing, const std::vector<TIdThreadLink>& links,
                                 const TMessages& batch) {
  const TIdThreadLookup lookup = ThreadLookup(batch);
  const auto contains = [](const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  std::set<int64_t> threads;
  for (size_t i = 0; i < existing.size(); ++i) {
    const TIdThreadMessage& message = existing[i];
    // Ids is matched against the message's own id and OwnIds against the ids it refers to, so an
    // older reply whose parent arrives with the batch is found too. ThreadMessageId puts the ids
    // in one form, as brackets and blanks do not matter.
    bool touched = contains(lookup.Ids, ThreadMessageId(message.MessageId)) ||
                   contains(lookup.OwnIds, ThreadMessageId(message.InReplyTo)) ||
                   contains(lookup.Subjects, BaseSubject(message.Subject));
    for (const std::string& reference : message.References) {
      touched = touched || contains(lookup.OwnIds, ThreadMessageId(reference));
    }
    // One touched message brings in its whole thread, because a new link can change the parents or
    // the thread number of the others.
    if (touched) threads.insert(links[i].ThreadId);
  }
  return threads;
}

TEST(ThreaderTest, ABatchThreadedWithTheThreadsItTouchesMatchesThreadingAll) {
  const TMessages all = Mailbox();
  const std::map<int64_t, TIdThreadLink> expected = [&] {
    std::map<int64_t, TIdThreadLink> byId;
    for (const TIdThreadLink& link : ThreadMessages(all)) byId[link.Id] = link;
    return byId;
  }();
  // A fixed seed gives the same splits on each run, so a failure can be repeated.
  std::mt19937 random(25);
  for (int round = 0; round < 200; ++round) {
    TMessages existing, batch;
    // About one message in three goes to the batch; the rest stand for mail that is already
    // threaded.
    for (const TIdThreadMessage& message : all) {
      (random() % 3 == 0 ? batch : existing).push_back(message);
    }
    const std::vector<TIdThreadLink> existingLinks = ThreadMessages(existing);
    const std::set<int64_t> touched = TouchedThreads(existing, existingLinks, batch);
    TMessages again = batch;
    std::map<int64_t, TIdThreadLink> result;
    for (size_t i = 0; i < existing.size(); ++i) {
      // Untouched threads keep their old links. If the lookup missed a thread that the batch
      // changes, those stale links would stay in result and differ from expected.
      if (touched.count(existingLinks[i].ThreadId)) {
        again.push_back(existing[i]);
      } else {
        result[existing[i].Id] = existingLinks[i];
      }
    }
    // The messages in again are the batch and the touched threads, so no id written here was
    // already set by the loop above.
    for (const TIdThreadLink& link : ThreadMessages(again)) result[link.Id] = link;
    std::string batchIds;
    for (const TIdThreadMessage& message : batch) batchIds += std::to_string(message.Id) + " ";
    // Stops at the first split that differs and prints the ids of its batch, which are enough to
    // rebuild it.
    ASSERT_EQ(result, expected) << "batch " << batchIds;
  }
}

}  // namespace
