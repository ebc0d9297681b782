/*
 * Builds threads from Message-IDs, references and subjects. Run takes the messages oldest first;
 * Link gives each a container and hangs it below the container of the id it answers, making empty
 * containers for ids not seen yet. JoinBySubject then joins threads that begin without a reference
 * to one of the same subject, and Links turns the containers into thread and parent ids. The steps
 * share containers_, a forest of parent indexes without loops. ThreadLookup collects the keys by
 * which the threads that a new batch touches can be found.
 */
#include "store/IdThreader.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>

#include "store/IdSubject.h"

namespace {

constexpr int kNone = -1;

// A place in a thread: a message, or a Message-ID that was referred to by
// a message not here.
struct TContainer {
  // An index into messages_, or kNone while the id is only referred to.
  int Message = kNone;
  // An index into containers_, which stays good when the vector grows; kNone for a root.
  int Parent = kNone;
};

// Meant for a single Run, as containers_ and byId_ are not cleared at its start. The messages are
// held by reference and must outlive it.
class TThreader {
 public:
  explicit TThreader(const std::vector<TIdThreadMessage>& messages) : messages_(messages) {}

  std::vector<TIdThreadLink> Run() {
    std::vector<int> order(messages_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int a, int b) { return Earlier(a, b); });
    containerOf_.assign(messages_.size(), kNone);
    refless_.assign(messages_.size(), false);
    // Roots are settled only when every message is linked, so joining by subject has to wait until
    // then.
    for (const int message : order) Link(message);
    JoinBySubject(order);
    return Links();
  }

 private:
  bool Earlier(int a, int b) const {
    const TIdThreadMessage& x = messages_[a];
    const TIdThreadMessage& y = messages_[b];
    // Equal dates are ordered by Id, so with distinct Ids the order given does not matter.
    return x.Date != y.Date ? x.Date < y.Date : x.Id < y.Id;
  }

  int NewContainer() {
    containers_.push_back({});
    return static_cast<int>(containers_.size()) - 1;
  }

  // An unknown id gets an empty container, which Link fills if the message turns up later.
  int ContainerFor(const std::string& id) {
    const auto found = byId_.find(id);
    if (found != byId_.end()) return found->second;
    const int container = NewContainer();
    byId_.emplace(id, container);
    return container;
  }

  // Whether ancestor is container or stands above it.
  bool IsAncestor(int ancestor, int container) const {
    // The walk ends because no link is made that would close a loop.
    for (int at = container; at != kNone; at = containers_[at].Parent) {
      if (at == ancestor) return true;
    }
    return false;
  }

  // The ids a message refers to, oldest first, its parent last.
  std::vector<std::string> Chain(const TIdThreadMessage& message, const std::string& own) const {
    std::vector<std::string> chain;
    // Starting with its own id keeps a message from becoming its own ancestor. Of a repeated
    // reference, the first place counts.
    std::set<std::string> seen = {own};
    for (const std::string& reference : message.References) {
      std::string id = ThreadMessageId(reference);
      if (!id.empty() && seen.insert(id).second) chain.push_back(std::move(id));
    }
    const std::string inReplyTo = ThreadMessageId(message.InReplyTo);
    if (!inReplyTo.empty() && inReplyTo != own) {
      // The In-Reply-To id moves to the end, where the parent is expected: References a, b, c with
      // In-Reply-To b give a, c, b.
      std::erase(chain, inReplyTo);
      chain.push_back(inReplyTo);
    }
    return chain;
  }

  void Link(int message) {
    const std::string own = ThreadMessageId(messages_[message].MessageId);
    int container = kNone;
    int original = kNone;
    if (!own.empty()) {
      container = ContainerFor(own);
      if (containers_[container].Message != kNone) {
        original = container;
        // The id is taken, so this copy gets a container that byId_ does not know. Replies to the
        // id keep finding the first message.
        container = NewContainer();
      }
    } else {
      container = NewContainer();
    }
    containers_[container].Message = message;
    containerOf_[message] = container;

    const std::vector<std::string> chain = Chain(messages_[message], own);
    for (size_t i = 1; i < chain.size(); ++i) {
      const int parent = ContainerFor(chain[i - 1]);
      const int child = ContainerFor(chain[i]);
      // The first link made for a container stands here; a later message's references do not move
      // it, nor may they close a loop.
      if (containers_[child].Parent == kNone && !IsAncestor(child, parent)) {
        containers_[child].Parent = parent;
      }
    }
    refless_[message] = chain.empty();
    // A duplicate goes below the original only if it refers to nothing; otherwise its own
    // references decide.
    const int parent = !chain.empty() ? ContainerFor(chain.back()) : original;
    // What a message says of its own parent outweighs what others said.
    if (parent != kNone && !IsAncestor(container, parent)) containers_[container].Parent = parent;
  }

  int Root(int container) const {
    while (containers_[container].Parent != kNone) container = containers_[container].Parent;
    return container;
  }

  // Joins the threads whose first message has no reference into the
  // thread of the same base subject.
  void JoinBySubject(const std::vector<int>& order) {
    // The first message of each root's thread: the root's own, or the
    // oldest for a root that stands for a missing message.
    std::map<int, int> firstOfRoot;
    // The order is oldest first and emplace keeps the first entry, so each root gets the oldest
    // message of its thread.
    for (const int message : order) firstOfRoot.emplace(Root(containerOf_[message]), message);
    for (auto& [root, first] : firstOfRoot) {
      // A root's own message counts as first even when a reply carries an earlier date.
      if (containers_[root].Message != kNone) first = containers_[root].Message;
    }

    struct TCandidate {
      int Root;
      int First;
      bool Refless;
      bool Reply;
    };
    std::map<std::string, std::vector<TCandidate>> bySubject;
    for (const auto& [root, first] : firstOfRoot) {
      bool reply = false;
      std::string subject = BaseSubject(messages_[first].Subject, &reply);
      if (subject.empty()) continue;
      // A root standing for a missing message is never refless, since some message referred to it.
      const bool refless = containers_[root].Message == first && refless_[first];
      bySubject[std::move(subject)].push_back({root, first, refless, reply});
    }
    joinedTo_.clear();
    for (auto& [subject, candidates] : bySubject) {
      if (candidates.size() < 2) continue;
      // The thread of the original (not a reply), else the oldest, takes
      // in those without references.
      const auto better = [this](const TCandidate& a, const TCandidate& b) {
        // Originals sort before replies, whatever their dates; the older wins within each kind.
        if (a.Reply != b.Reply) return !a.Reply;
        return Earlier(a.First, b.First);
      };
      const TCandidate owner = *std::min_element(candidates.begin(), candidates.end(), better);
      for (const TCandidate& candidate : candidates) {
        // Threads that start from a reference stay apart, even with the same subject.
        if (candidate.Root == owner.Root || !candidate.Refless) continue;
        // A root has one subject and the owner itself is never joined, so joinedTo_ leads to the
        // final root in one step.
        joinedTo_[candidate.Root] = owner.Root;
        // With "週報" and "Re: 週報", both without references, the reply is placed below the original.
        // Two messages both titled "週報" share a thread, but neither becomes the other's parent.
        if (candidate.Reply && !owner.Reply && containers_[owner.Root].Message != kNone) {
          containers_[candidate.Root].Parent = owner.Root;
        }
      }
    }
  }

  int ThreadRoot(int container) const {
    const int root = Root(container);
    const auto joined = joinedTo_.find(root);
    return joined == joinedTo_.end() ? root : joined->second;
  }

  // Passes over containers of missing messages, so a reply to one is shown below the nearest
  // ancestor that is here, or gets 0.
  int64_t ParentOf(int container) const {
    for (int at = containers_[container].Parent; at != kNone; at = containers_[at].Parent) {
      if (containers_[at].Message != kNone) return messages_[containers_[at].Message].Id;
    }
    return 0;
  }

  std::vector<TIdThreadLink> Links() const {
    // A thread's smallest id may belong to its last message, so a full pass comes before any link
    // is written.
    std::unordered_map<int, int64_t> smallest;
    for (size_t message = 0; message < messages_.size(); ++message) {
      const int root = ThreadRoot(containerOf_[message]);
      const int64_t id = messages_[message].Id;
      const auto [at, added] = smallest.emplace(root, id);
      if (!added) at->second = std::min(at->second, id);
    }
    std::vector<TIdThreadLink> links;
    links.reserve(messages_.size());
    for (size_t message = 0; message < messages_.size(); ++message) {
      const int container = containerOf_[message];
      links.push_back(
          {messages_[message].Id, smallest.at(ThreadRoot(container)), ParentOf(container)});
    }
    return links;
  }

  const std::vector<TIdThreadMessage>& messages_;
  std::vector<TContainer> containers_;
  // Leads from a cleaned Message-ID to its container; messages without an id and duplicates are
  // not in it.
  std::unordered_map<std::string, int> byId_;
  // The container of each message, by its index in messages_.
  std::vector<int> containerOf_;
  std::vector<bool> refless_;
  std::map<int, int> joinedTo_;
};

}  // namespace

// Only one pair of brackets goes, and blanks inside it stay: "<<a>>" becomes "<a>". "<>" becomes
// empty, which the callers treat as no id.
std::string ThreadMessageId(std::string_view id) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!id.empty() && isBlank(id.front())) id.remove_prefix(1);
  while (!id.empty() && isBlank(id.back())) id.remove_suffix(1);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

std::vector<TIdThreadLink> ThreadMessages(const std::vector<TIdThreadMessage>& messages) {
  return TThreader(messages).Run();
}

// The sets drop repeated keys and leave each list sorted. A message's own id goes into both Ids
// and OwnIds, and empty ids and subjects are left out.
TIdThreadLookup ThreadLookup(const std::vector<TIdThreadMessage>& batch) {
  std::set<std::string> ids, ownIds, subjects;
  for (const TIdThreadMessage& message : batch) {
    if (std::string own = ThreadMessageId(message.MessageId); !own.empty()) {
      ids.insert(own);
      ownIds.insert(std::move(own));
    }
    for (const std::string& reference : message.References) {
      if (std::string id = ThreadMessageId(reference); !id.empty()) ids.insert(std::move(id));
    }
    if (std::string id = ThreadMessageId(message.InReplyTo); !id.empty()) {
      ids.insert(std::move(id));
    }
    if (std::string subject = BaseSubject(message.Subject); !subject.empty()) {
      subjects.insert(std::move(subject));
    }
  }
  return {
      {ids.begin(), ids.end()}, {ownIds.begin(), ownIds.end()}, {subjects.begin(), subjects.end()}};
}
