#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What threading needs of a message. Message-IDs may be given with or
// without their angle brackets.
struct TIdThreadMessage {
  int64_t Id = 0;
  std::string MessageId;
  std::string InReplyTo;
  std::vector<std::string> References;  // oldest first, as the header has them
  std::string Subject;
  int64_t Date = 0;
};

struct TIdThreadLink {
  int64_t Id = 0;
  int64_t ThreadId = 0;  // the smallest message id of the thread
  int64_t ParentId = 0;  // the message shown above this one, 0 for none
  bool operator==(const TIdThreadLink&) const = default;
};

// A Message-ID as threads compare it: blanks and one pair of angle
// brackets removed.
std::string ThreadMessageId(std::string_view id);

// Groups messages into threads, one link per message in the order given.
//
// Messages are linked by Message-ID, In-Reply-To and References: a
// message's parent is the one its In-Reply-To names (else its last
// reference), the references before it are linked in their order where
// nothing said otherwise before, and a Message-ID that no message here
// has stands for its missing message, so replies to it still share a
// thread. A link that would close a loop is left out; a message whose
// Message-ID another message already has is shown below that one. Then a
// message without any reference joins the thread whose first message has
// the same subject once reply and forward prefixes are removed (as below
// it if it is a reply and that one is not). Messages are taken oldest
// first, so the result does not depend on the order they are given in.
std::vector<TIdThreadLink> ThreadMessages(const std::vector<TIdThreadMessage>& messages);

// Threading a batch of new messages into an index already threaded: the
// batch and every message of every thread it touches, threaded again
// together, give what threading everything would. A batch touches a thread
// when one of the thread's messages has a Message-ID among Ids, names one
// of OwnIds in its In-Reply-To or References, or has a base subject
// (BaseSubject) among Subjects.
struct TIdThreadLookup {
  std::vector<std::string> Ids;       // the batch's own and referenced ids
  std::vector<std::string> OwnIds;    // the batch's own ids
  std::vector<std::string> Subjects;  // the batch's base subjects
};
TIdThreadLookup ThreadLookup(const std::vector<TIdThreadMessage>& batch);
