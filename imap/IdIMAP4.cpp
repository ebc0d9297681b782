/*
 * Runs the client side of an IMAP session: it connects, logs in, sends tagged commands and turns
 * responses into folders, messages and UIDs. Command methods check their arguments and go through
 * Run, or RunWithLiterals when raw bytes follow; both wait for their tag in AwaitTagged. Input
 * passes from ReceiveBlock into pending_, then through the parser, and Dispatch offers each
 * untagged response to the command's handler before HandleCommonUntagged. Response codes land in
 * shared members, which a command clears before it runs and reads afterwards. Guarded closes the
 * connection on failures that may leave the dialogue out of step. Connect must come first.
 */
#include "imap/IdIMAP4.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "imap/IdIMAPCompressIntercept.h"
#include "imap/IdIMAPResponseParser.h"
#include "imap/IdIMAPUTF7.h"
#include "platform/SysUtils.h"
#include "sasl/IdSASL.h"

namespace {

constexpr int kDefaultPort = 143;
// The port registered for IMAP with TLS from the first byte. UsesImplicitTLS passes it on beside
// the policy and the port in use, and Connect takes the TLS mode from the answer.
constexpr int kImplicitTLSPort = 993;
// Most bytes one receive takes: a message arrives in few large reads.
constexpr int kReceiveSize = 131072;
constexpr int kDefaultReadTimeout = 60000;
// LITERAL- lets a client send literals of at most this size without
// waiting for the server's go-ahead.
constexpr uint64_t kLiteralMinusLimit = 4096;

// A text shorter than the prefix just compares unequal: substr cuts the count down to what is
// there and throws only for a start beyond the end, which 0 never is.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The result is a view into text, so it must not outlive it. For "UID FETCH 4:6" it gives "UID",
// which is how a refusal names the command when the server sends no text of its own.
std::string_view FirstWord(std::string_view text) {
  const size_t blank = text.find(' ');
  return blank == std::string_view::npos ? text : text.substr(0, blank);
}

// The exception is not one of the types that Guarded lets pass, so a malformed answer inside a
// command also closes the connection: after it nobody knows where the next response starts.
[[noreturn]] void Malformed(const std::string& what) {
  throw EIdIMAPProtocolError("Malformed IMAP response: expected " + what + ".");
}

// Refuses a value that does not fit instead of cutting it. 4294967296 would become 0, and 0 stands
// for "no UID" or "not known yet" in this code.
uint32_t ToUInt32(uint64_t value, const char* what) {
  if (value > UINT32_MAX) Malformed(std::string(what) + " below 2^32");
  return static_cast<uint32_t>(value);
}

// Turns the parser's syntax error into the protocol error that the rest of this code raises, so a
// caller has one type to catch for a bad answer.
uint64_t NumberOf(const TIdIMAPValue& value, const char* what) {
  try {
    return value.Number(what);
  } catch (const EIdIMAPSyntaxError& error) {
    throw EIdIMAPProtocolError(error.what());
  }
}

// The whole text must be the number. from_chars stops at the first character that is no digit, so
// for "12x" end falls short of the text's end and the value is refused; a number above 2^64-1
// comes back as an error code. The message quotes at most 40 characters of what the server sent.
uint64_t ParseNumberText(std::string_view text, const char* what) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    Malformed(std::string("a number for ") + what + ", not \"" + std::string(text.substr(0, 40)) +
              "\"");
  }
  return value;
}

// A line break ends an IMAP command, so one inside an argument would make the server read the rest
// as a command of its own. SendCommandLine runs this on every command line it writes;
// RunWithLiterals runs it on the text before each literal.
void CheckCommandText(std::string_view command) {
  // The length 3 is given because the set holds a NUL: without it the view would end before that
  // character and NUL would not be looked for.
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EIdCommandInjection("An IMAP command holds a line break or NUL; nothing was sent.");
  }
}

// A set of UIDs as commands take it: numbers, ranges, commas, '*'.
void CheckUidSet(std::string_view set) {
  // Only digits, ':', ',' and '*' get through, so no blank or parenthesis can turn the set into
  // further arguments. An empty set is refused too, which is what IMAPUidSet makes of an empty
  // list. Beyond the characters and the two ends, the server judges the set.
  bool valid = !set.empty() && set.front() != ',' && set.back() != ',' && set.back() != ':';
  for (const char c : set) {
    if (!((c >= '0' && c <= '9') || c == ':' || c == ',' || c == '*')) valid = false;
  }
  if (!valid) {
    throw EIdIMAPArgumentError("\"" + std::string(set.substr(0, 40)) +
                               "\" is not a UID set; nothing was sent.");
  }
}

// A flag as it goes into a list: an atom, or a system flag "\Name".
void CheckFlag(std::string_view flag) {
  bool valid = !flag.empty() && flag != "\\";
  for (size_t i = 0; i < flag.size(); ++i) {
    const auto c = static_cast<unsigned char>(flag[i]);
    // Control characters, the blank, DEL and bytes above it cannot stand in an atom, nor can the
    // listed characters, which have a meaning of their own in the protocol. A parenthesis, for
    // example, would close the flag list early.
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("(){%*\"]").find(static_cast<char>(c)) != std::string_view::npos) {
      valid = false;
    }
    // The backslash may only open a system flag: "\Seen" passes, "a\b" does not.
    if (c == '\\' && i != 0) valid = false;
  }
  if (!valid) {
    throw EIdIMAPArgumentError("\"" + std::string(flag.substr(0, 40)) +
                               "\" cannot be an IMAP flag; nothing was sent.");
  }
}

// An empty vector gives "()". Every flag is checked while the list is built, thus before the
// command that holds it goes out.
std::string FlagList(const std::vector<std::string>& flags) {
  std::string list = "(";
  for (const std::string& flag : flags) {
    CheckFlag(flag);
    // The size is 1 while only the parenthesis is there, so the first flag gets no blank before
    // it.
    if (list.size() > 1) list += ' ';
    list += flag;
  }
  return list + ")";
}

// "dd-Mon-yyyy hh:mm:ss +zzzz", the day maybe space-padded.
void CheckInternalDate(std::string_view date) {
  // Counts 11 for the day, 1 blank, 8 for the time, 1 blank and 5 for the zone: "17-Jul-2021
  // 02:44:25 +0200" has 26. The loop then looks only at the kind of each character, which keeps
  // out the quote that would end the quoted string AppendArguments puts around the date.
  bool valid = date.size() == 26;
  for (const char c : date) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != ' ' && c != ':' && c != '-' && c != '+') {
      valid = false;
    }
  }
  if (!valid) {
    throw EIdIMAPArgumentError("\"" + std::string(date.substr(0, 40)) +
                               "\" is not an IMAP date-time; nothing was sent.");
  }
}

// INBOX is the one folder name that IMAP compares without regard to case.
bool IsInbox(std::string_view name) {
  return SameText(name, "INBOX");
}

// Text counts as UTF-8 when IMAPUTF7Encode accepts it; the encoded result is thrown away.
bool IsUTF8(std::string_view text) {
  try {
    IMAPUTF7Encode(text);
    return true;
  } catch (const EIdIMAPUTF7Error&) {
    return false;
  }
}

// The Message-ID field of a header block, unfolded and trimmed.
std::string MessageIdOf(std::string_view header) {
  size_t position = 0;
  while (position < header.size()) {
    size_t end = header.find('\n', position);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(position, end - position);
    // The first such field wins. 11 is the length of "message-id:", so the value starts right
    // behind the colon.
    if (line.size() >= 11 && SameText(line.substr(0, 11), "message-id:")) {
      std::string value(line.substr(11));
      size_t next = end + 1;
      // A line that starts with a blank or tab continues the field above it. Some mailers put the
      // whole id there: "Message-ID:", a line break, then " <a@b>".
      while (next < header.size() && (header[next] == ' ' || header[next] == '\t')) {
        size_t lineEnd = header.find('\n', next);
        if (lineEnd == std::string_view::npos) lineEnd = header.size();
        value += ' ';
        value += header.substr(next, lineEnd - next);
        next = lineEnd + 1;
      }
      std::string compact;
      for (const char c : value) {
        // Runs of blanks, tabs and line ends shrink to one blank, and none is added while compact
        // is empty. The folded example above becomes "<a@b> " here, and Trim takes the last blank
        // away.
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
          if (!compact.empty() && compact.back() != ' ') compact += ' ';
        } else {
          compact += c;
        }
      }
      return Trim(compact);
    }
    position = end + 1;
  }
  return {};
}

// Walks name and value pairs and ignores a last name that has no value yet. FetchBodies depends on
// this: when a body arrives, the list so far may be UID, 7, BODY[], and the UID must still be
// found. The result points into pairs and is good only while that vector stays unchanged.
const TIdIMAPValue* FindItem(const std::vector<TIdIMAPValue>& pairs, std::string_view name) {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i].Kind == TIdIMAPValue::vkAtom && SameText(pairs[i].Text, name))
      return &pairs[i + 1];
  }
  return nullptr;
}

// Nested lists and NIL are refused; other kinds, quoted strings included, are taken by their text.
std::vector<std::string> AtomsOf(const TIdIMAPValue& list, const char* what) {
  if (!list.IsList()) Malformed(std::string("a list of ") + what);
  std::vector<std::string> atoms;
  for (const TIdIMAPValue& item : list.Items) {
    if (item.IsList() || item.IsNil()) Malformed(std::string("an atom in the list of ") + what);
    atoms.push_back(item.Text);
  }
  return atoms;
}

// Items the server left out keep their defaults, and callers read a UID of 0 as "no UID in this
// response". Names that are not known here are skipped together with their value, so a server may
// add items of its own.
TIdIMAPMessageInfo ParseFetch(const TIdIMAPResponse& response) {
  TIdIMAPMessageInfo info;
  info.SequenceNumber = response.Number;
  if (response.Values.size() != 1 || !response.Values[0].IsList()) {
    Malformed("a parenthesised list after FETCH");
  }
  const std::vector<TIdIMAPValue>& items = response.Values[0].Items;
  // The list must be even, or items[i + 1] below would read past its end.
  if (items.size() % 2 != 0) Malformed("a value after each FETCH item");
  for (size_t i = 0; i < items.size(); i += 2) {
    const TIdIMAPValue& name = items[i];
    const TIdIMAPValue& value = items[i + 1];
    if (name.Kind != TIdIMAPValue::vkAtom) Malformed("a FETCH item name");
    const std::string upper = UpperCase(name.Text);
    if (upper == "UID") {
      info.UID = ToUInt32(NumberOf(value, "UID"), "a UID");
    } else if (upper == "FLAGS") {
      info.Flags = AtomsOf(value, "flags");
      // \Recent belongs to one session; no STORE can set it elsewhere.
      std::erase_if(info.Flags, [](const std::string& flag) { return SameText(flag, "\\Recent"); });
      // Tells a message without flags, which has an empty list, from a response that did not speak
      // of flags at all.
      info.HasFlags = true;
    } else if (upper == "MODSEQ") {
      if (!value.IsList() || value.Items.size() != 1) Malformed("(n) after MODSEQ");
      info.ModSeq = NumberOf(value.Items[0], "MODSEQ");
    } else if (upper == "RFC822.SIZE") {
      info.Size = NumberOf(value, "RFC822.SIZE");
    } else if (upper == "INTERNALDATE") {
      if (value.Kind != TIdIMAPValue::vkQuoted) Malformed("a quoted date after INTERNALDATE");
      info.InternalDate = value.Text;
    } else if (StartsWith(upper, "BODY[HEADER.FIELDS")) {
      if (value.IsString() && !value.Streamed) info.MessageId = MessageIdOf(value.Text);
    }
  }
  return info;
}

// "* STATUS name (MESSAGES 3 UIDNEXT 9 ...)": the raw name and the values.
std::pair<std::string, TIdIMAPStatus> ParseStatus(const TIdIMAPResponse& response) {
  if (response.Values.size() != 2 || !response.Values[0].IsString() ||
      response.Values[0].Streamed || !response.Values[1].IsList() ||
      response.Values[1].Items.size() % 2 != 0) {
    Malformed("a folder name and a list of pairs after STATUS");
  }
  TIdIMAPStatus status;
  const std::vector<TIdIMAPValue>& pairs = response.Values[1].Items;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const std::string key = UpperCase(pairs[i].Text);
    // Read before the key is looked at, so each value must be a number, even for a key that none
    // of the lines below picks up.
    const uint64_t value = NumberOf(pairs[i + 1], "a STATUS item");
    if (key == "MESSAGES") status.Messages = ToUInt32(value, "MESSAGES");
    if (key == "UIDNEXT") status.UIDNext = ToUInt32(value, "UIDNEXT");
    if (key == "UIDVALIDITY") status.UIDValidity = ToUInt32(value, "UIDVALIDITY");
    if (key == "UNSEEN") status.Unseen = ToUInt32(value, "UNSEEN");
    // Mod-sequences are 64-bit numbers, so this one is not passed through ToUInt32 as the counts
    // and UIDs are.
    if (key == "HIGHESTMODSEQ") status.HighestModSeq = value;
  }
  return {response.Values[0].Text, status};
}

// Takes bytes and keeps none.
class TDiscardStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports everything as written, so whoever feeds the literal in sees no short write and can go
  // on to its end. The bytes must be consumed for the dialogue to stay in step, even if nobody
  // wants them.
  int64_t Write(const void*, int64_t count) override { return count; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

// A stream over an anonymous temporary file, for a message body whose UID
// the server sends only after its bytes.
class TSpoolStream : public TStream {
 public:
  // The file from tmpfile has no name to clean up: the C library removes it when it is closed.
  TSpoolStream() : file_(std::tmpfile()) {
    if (file_ == nullptr) throw EIdIMAPError("No temporary file for a message could be made.");
  }
  ~TSpoolStream() override { std::fclose(file_); }
  // A copy would share the FILE pointer, and the second destructor would close it again.
  TSpoolStream(const TSpoolStream&) = delete;
  TSpoolStream& operator=(const TSpoolStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
  }
  int64_t Write(const void* buffer, int64_t count) override {
    return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
  }
  // A C stream opened for both needs a seek or flush between writing and reading. FetchBodies
  // writes the body, sets the position to 0 and only then copies it out.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    if (std::fseek(file_, offset, whence) != 0) throw EStreamError("Stream seek error");
    return std::ftell(file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace

bool TIdIMAPFolder::HasAttribute(std::string_view attribute) const {
  return std::any_of(Attributes.begin(), Attributes.end(),
                     [&](const std::string& a) { return SameText(a, attribute); });
}

// Routes each literal to where the running command wants it.
class TIdIMAP4::TParserHandler : public TIdIMAPLiteralSink {
 public:
  using TRoute =
      std::function<TStream*(const TIdIMAPResponse&, const std::vector<TIdIMAPValue>&, uint64_t)>;
  // Empty except while FetchBodies runs; with no route, OpenLiteral answers nullptr, meaning that
  // this client has no stream for the literal.
  TRoute Route;

  TStream* OpenLiteral(const TIdIMAPResponse& response, const std::vector<TIdIMAPValue>& siblings,
                       uint64_t size) override {
    return Route ? Route(response, siblings, size) : nullptr;
  }
};

// The parser gets a plain pointer to the handler, which must therefore stay in place as long as
// the parser may meet a literal.
TIdIMAP4::TIdIMAP4()
    : parser_(std::make_unique<TIdIMAPResponseParser>()),
      handler_(std::make_unique<TParserHandler>()) {
  parser_->SetSink(handler_.get());
  SetPort(kDefaultPort);
  SetRecvBufferSize(kReceiveSize);
  // A server that stops answering must not hold a sync for ever; IDLE
  // waits by its own deadline.
  SetReadTimeout(kDefaultReadTimeout);
}

// Defined here, not in the header, since handler_ is a unique_ptr to TParserHandler, a class that
// is complete only in this source file.
TIdIMAP4::~TIdIMAP4() = default;

// The name is compared whole, without regard to case. Parameters count as part of it, so a
// mechanism is asked for as "AUTH=PLAIN", not as "AUTH".
bool TIdIMAP4::HasCapability(std::string_view name) const {
  return std::any_of(capabilities_.begin(), capabilities_.end(),
                     [&](const std::string& c) { return SameText(c, name); });
}

bool TIdIMAP4::IsEnabled(std::string_view name) const {
  return std::any_of(enabled_.begin(), enabled_.end(),
                     [&](const std::string& c) { return SameText(c, name); });
}

bool TIdIMAP4::UsesImplicitTLS() const {
  // The leading colons matter: without them the name would find this method, which hides the free
  // function.
  return ::UsesImplicitTLS(tlsPolicy_, Port(), kImplicitTLSPort);
}

// Only a NO with one of these codes counts as passing, so that a retry may help. A BAD never does:
// the same command would be refused again.
bool EIdIMAPReplyError::Transient() const noexcept {
  static constexpr std::string_view kPassing[] = {"UNAVAILABLE", "INUSE", "LIMIT", "SERVERBUG"};
  return Status() == "NO" &&
         std::find(std::begin(kPassing), std::end(kPassing), ResponseCode()) != std::end(kPassing);
}

// QRESYNC includes CONDSTORE, so enabling either is enough, and so is the mere announcement. The
// answer decides whether MODSEQ and HIGHESTMODSEQ are asked for; a server without the extension
// would refuse them as unknown items.
bool TIdIMAP4::CondStore() const {
  return IsEnabled("CONDSTORE") || IsEnabled("QRESYNC") || HasCapability("CONDSTORE");
}

// ---- Connecting and logging in ----

void TIdIMAP4::Connect() {
  // Everything learnt from an earlier session goes first, since the next server may offer other
  // extensions, use another delimiter or have no folder selected. A leftover byeText_ would also
  // make a later broken connection look like an announced end.
  greeting_.clear();
  preauth_ = false;
  capabilities_.clear();
  enabled_.clear();
  alerts_.clear();
  delimiterKnown_ = false;
  selected_ = {};
  hasSelected_ = false;
  byeText_.clear();
  ResetReading();
  StopCompression();
  SetTLSMode(UsesImplicitTLS() ? tmImplicit : tmNone);
  TIdTCPClient::OpenConnection(-1);
  // Pipelined commands are small writes one after another: Nagle's wait
  // for the first one's acknowledgement would hold back the rest.
  SetNoDelay(true);
  // A session that did not open whole is of no use: a refused login
  // closes it too.
  try {
    if (TLSActive()) Trace("TLS: " + TLSDescription());
    ReadGreeting();
    // Many servers put their capabilities into the greeting's response code, which ReadGreeting
    // has noted by now; then this round trip is saved.
    if (capabilities_.empty()) AskCapabilities();
    NegotiateTLS();
    if (!preauth_) LogIn();
    // What a server offers can change with the login. LogIn lowers the flag, and a list that comes
    // with the login's answer raises it again, so the question is sent only if the server did not
    // volunteer the new list.
    if (!capabilitiesFresh_) AskCapabilities();
    // ENABLE is valid only once logged in. Compression comes last, so the commands before it
    // travel uncompressed and its stage is put in with no other command open.
    EnableExtensions();
    StartCompression();
  } catch (...) {
    AbandonConnection();
    throw;
  }
}

void TIdIMAP4::ReadGreeting() {
  const std::unique_ptr<TIdIMAPResponse> greeting = ReadResponse();
  // NO and BAD are status responses as well, but they answer commands, and none has been sent yet.
  if (greeting->Kind != TIdIMAPResponse::rkUntagged || !greeting->IsStatus() ||
      greeting->Name == "NO" || greeting->Name == "BAD") {
    throw EIdIMAPProtocolError(
        "The server's greeting is not \"* OK\", \"* PREAUTH\" or "
        "\"* BYE\".");
  }
  // Comes before the BYE check, so an alert sent with a refusal is still kept.
  NoteResponseCode(*greeting);
  if (greeting->Name == "BYE") {
    throw EIdIMAPReplyError(
        greeting->Text.empty() ? "The server refused the connection." : greeting->Text, "greeting",
        "BYE", greeting->Code);
  }
  preauth_ = greeting->Name == "PREAUTH";
  greeting_ = greeting->Text;
}

// The list is emptied first, so that finding it empty afterwards proves the server sent no
// CAPABILITY response, only its OK.
void TIdIMAP4::AskCapabilities() {
  capabilities_.clear();
  Run("CAPABILITY");
  if (capabilities_.empty()) Malformed("a CAPABILITY response");
}

void TIdIMAP4::NegotiateTLS() {
  // STARTTLS is allowed only before the login. After PREAUTH that moment has passed, and a policy
  // that wants TLS can no longer be met on this connection.
  if (!TLSActive() && tlsPolicy_ != itNone && preauth_) {
    throw EIdIMAPSecurityError(
        "The server logged the connection in before TLS (PREAUTH), so it "
        "cannot be protected; nothing was sent.");
  }
  // The step gives NegotiateStartTLS the parts that are special to IMAP: whether the server offers
  // it, how to ask for it, and how to report a fault.
  TIdStartTLSStep step;
  step.Offered = HasCapability("STARTTLS");
  step.Request = [this] {
    try {
      Run("STARTTLS");
    } catch (const EIdIMAPReplyError& error) {
      throw EIdIMAPSecurityError(std::string("The server refused STARTTLS (") + error.what() +
                                 "); the login was not sent.");
    }
    // What came behind the OK is in this client's own buffer, which the
    // hand-shake would not see: refused like what the connection holds.
    const auto early = static_cast<int64_t>(pending_.size() - pendingPosition_);
    // Comes after the count was taken, since it empties pending_. It also clears the parser, so
    // nothing read in clear text runs on into the protected session.
    ResetReading();
    if (early != 0) Refuse(TIdStartTLSFault::BytesBeforeHandshake, early);
  };
  step.Fail = [this](TIdStartTLSFault fault, int64_t early) { Refuse(fault, early); };
  if (!NegotiateStartTLS(tlsPolicy_, step)) return;
  Trace("TLS: " + TLSDescription());
  // What was announced in clear text may have been changed on the way.
  AskCapabilities();
}

// Never returns: each of the two paths throws, and its message says that the login was kept back.
void TIdIMAP4::Refuse(TIdStartTLSFault fault, int64_t early) {
  if (fault == TIdStartTLSFault::NotOffered) {
    throw EIdIMAPSecurityError(
        "The server does not offer STARTTLS, so the connection cannot be "
        "protected; the login was not sent.");
  }
  throw EIdIMAPSecurityError("The server sent " + std::to_string(early) +
                             " bytes before the TLS hand-shake; they were not read, and the "
                             "login was not sent.");
}

// The last gate before any credentials go out. Clear text passes only if the policy is itNone.
void TIdIMAP4::CheckProtected() const {
  if (tlsPolicy_ != itNone && !TLSActive()) {
    throw EIdIMAPSecurityError(
        "The connection is not protected by TLS: the login would go out "
        "in clear text, so it was not sent.");
  }
}

void TIdIMAP4::LogIn() {
  CheckProtected();
  capabilitiesFresh_ = false;
  TIdIMAPAuthMechanism mechanism = authMechanism_;
  // Left to choose, it takes PLAIN if announced and otherwise LOGIN. The two token mechanisms are
  // used only when asked for by name, because they send the password property as an access token.
  if (mechanism == iaAuto) mechanism = HasCapability("AUTH=PLAIN") ? iaPlain : iaLogin;
  switch (mechanism) {
    case iaPlain:
      Authenticate("PLAIN", SASLPlainResponse(Username(), Password()));
      break;
    case iaXOAuth2:
      Authenticate("XOAUTH2", SASLXOAuth2Response(Username(), Password()));
      break;
    case iaOAuthBearer:
      Authenticate("OAUTHBEARER", SASLOAuthBearerResponse(Username(), Password(), Host(), Port()));
      break;
    case iaLogin:
    // iaAuto was replaced above; its label here only completes the switch.
    case iaAuto:
      LogInWithLogin();
      break;
  }
}

void TIdIMAP4::LogInWithLogin() {
  if (HasCapability("LOGINDISABLED")) {
    throw EIdIMAPSecurityError(
        "The server does not take LOGIN on this connection "
        "(LOGINDISABLED) and offers no AUTHENTICATE PLAIN; the login was "
        "not sent.");
  }
  const std::string user = IMAPQuoted(Username());
  // A password with a line break, NUL or a byte from 0x80 up cannot go into a quoted string and is
  // sent as a literal instead, which takes bytes as they are. The user name has no such way out:
  // IMAPQuoted throws if it holds a line break or NUL.
  const bool quotable = IsQuotable(Password());
  const std::string head = "LOGIN " + user + " ";
  if (quotable) {
    Run(head + IMAPQuoted(Password()), head + "(hidden)");
    return;
  }
  // The literal part holds only a pointer to this stream, so it must live until RunWithLiterals
  // returns.
  TMemoryStream password(Password());
  RunWithLiterals({{head, &password, Password().size()}}, head + "(hidden)", true);
}

void TIdIMAP4::Authenticate(std::string_view mechanism, const std::string& initialResponse) {
  // An explicit choice is checked against the server's list here; in automatic mode LogIn looked
  // for AUTH=PLAIN before it came here.
  if (authMechanism_ != iaAuto && !HasCapability("AUTH=" + std::string(mechanism))) {
    throw EIdIMAPLoginError("The server does not offer AUTHENTICATE " + std::string(mechanism) +
                            "; the login was not sent.");
  }
  const std::string command = "AUTHENTICATE " + std::string(mechanism);
  // With SASL-IR the response travels on the command line and saves a round trip. An empty
  // response is then written as "=", because nothing at all would mean that no initial response
  // was sent.
  const bool initial = HasCapability("SASL-IR");
  const std::string tag = NextTag();
  SendCommandLine(
      tag, initial ? command + " " + (initialResponse.empty() ? "=" : initialResponse) : command,
      command + " (hidden)");
  // Starts as true if the response went out with the command, so the first "+" is answered with an
  // empty line. Otherwise the first "+" gets the response and only later ones the empty line.
  bool sent = initial;
  AwaitTagged(tag, command, {}, [&](const TIdIMAPResponse&) {
    // The first go-ahead asks for the response; a later one carries the
    // server's error details, answered with an empty line so it can say NO.
    WriteLine(sent ? "" : initialResponse);
    Trace("C: (hidden)");
    sent = true;
  });
}

// Asking is not enough: IsEnabled turns true only when the server's ENABLED response names the
// extension. Each wanted name brings its own leading blank, so the command reads "ENABLE CONDSTORE
// QRESYNC".
void TIdIMAP4::EnableExtensions() {
  std::string wanted;
  for (const char* name : {"CONDSTORE", "QRESYNC", "UTF8=ACCEPT"}) {
    if (HasCapability(name)) wanted += std::string(" ") + name;
  }
  if (wanted.empty() || !HasCapability("ENABLE")) return;
  Run("ENABLE" + wanted);
}

void TIdIMAP4::StartCompression() {
  if (!compression_ || !HasCapability("COMPRESS=DEFLATE")) return;
  try {
    Run("COMPRESS DEFLATE");
  } catch (const EIdIMAPReplyError&) {
    return;  // the session goes on uncompressed
  }
  // The new stage goes on top of the intercept already in use, which is remembered so that
  // StopCompression can put it back.
  compress_ = std::make_unique<TIdIMAPCompressIntercept>();
  outerIntercept_ = Intercept();
  compress_->SetIntercept(outerIntercept_);
  SetIntercept(compress_.get());
  // The server compresses from the byte after its OK: what already came
  // was not seen by the stage.
  std::string raw = pending_.substr(pendingPosition_);
  // The bytes in the queue arrived after those in pending_ and must be inflated after them: a
  // deflate stream makes sense only in its order.
  std::string queued(static_cast<size_t>(InputQueue().Size()), '\0');
  if (!queued.empty()) ReadBytes(queued.data(), static_cast<int64_t>(queued.size()));
  pending_ = compress_->Inflate(raw + queued);
  pendingPosition_ = 0;
  Trace("COMPRESS: DEFLATE");
}

// The connection gets its former intercept back before the stage is destroyed, so it never points
// to a dead object. A second call finds compress_ empty and does nothing.
void TIdIMAP4::StopCompression() noexcept {
  if (compress_ == nullptr) return;
  SetIntercept(outerIntercept_);
  compress_.reset();
  outerIntercept_ = nullptr;
}

// Without a connection it simply returns. The server answers LOGOUT with an untagged BYE, which
// fills byeText_; that text is what tells an orderly end from a lost connection below.
void TIdIMAP4::Logout() {
  if (!IsConnected()) return;
  try {
    Run("LOGOUT");
  } catch (const EIdIMAPConnectionLost&) {
    // The server's BYE came and it closed without the tagged OK: the
    // session ended all the same.
    if (byeText_.empty()) throw;
  }
  AbandonConnection();
}

// Unread input and the parser's state go first, so a response cut in half here cannot run into the
// next session.
void TIdIMAP4::CloseConnection() {
  ResetReading();
  TIdTCPClient::CloseConnection();
  StopCompression();
}

// ---- Commands ----

std::string TIdIMAP4::NextTag() {
  return "H" + std::to_string(++tagCounter_);
}

// The text is checked before it is traced or written. traced, if not empty, stands in for the
// command in the trace only, which is how passwords stay out of it.
void TIdIMAP4::SendCommandLine(const std::string& tag, std::string_view command,
                               std::string_view traced) {
  CheckCommandText(command);
  if (!IsConnected()) throw EIdNotConnected("Not Connected");
  Trace("C: " + tag + " " + std::string(traced.empty() ? command : traced));
  WriteLine(tag + " " + std::string(command));
}

// Sends one command and returns its tagged OK; a NO or BAD is thrown. onUntagged returns true to
// claim a response. It runs while the command is still open, so it must not start another: the
// inner wait would meet the outer tag and take it for a malformed answer.
std::unique_ptr<TIdIMAPResponse> TIdIMAP4::Run(std::string_view command, std::string_view traced,
                                               const TUntaggedHandler& onUntagged) {
  return Guarded([&] {
    const std::string tag = NextTag();
    SendCommandLine(tag, command, traced);
    return AwaitTagged(tag, FirstWord(command), onUntagged, {});
  });
}

// Waits for exactly one tag, since through Run only one command is open at a time; FetchBodies,
// which has several open, keeps a loop of its own. A "+" is an error unless the caller passes a
// handler for it.
std::unique_ptr<TIdIMAPResponse> TIdIMAP4::AwaitTagged(
    const std::string& tag, std::string_view command, const TUntaggedHandler& onUntagged,
    const std::function<void(const TIdIMAPResponse&)>& onContinuation) {
  for (;;) {
    std::unique_ptr<TIdIMAPResponse> response = ReadResponse();
    switch (response->Kind) {
      case TIdIMAPResponse::rkTagged:
        if (response->Tag != tag) {
          Malformed("the answer to " + tag + ", not to \"" + response->Tag.substr(0, 40) + "\"");
        }
        // Noted before the refusal is thrown, so that codes on a NO, such as ALERT, are not lost.
        NoteResponseCode(*response);
        ThrowIfRefused(*response, command);
        return response;
      case TIdIMAPResponse::rkContinuation:
        if (!onContinuation) Malformed("a response to " + std::string(command) + ", not a \"+\"");
        onContinuation(*response);
        break;
      case TIdIMAPResponse::rkUntagged:
        Dispatch(*response, onUntagged);
        break;
    }
  }
}

void TIdIMAP4::ThrowIfRefused(const TIdIMAPResponse& tagged, std::string_view command) {
  if (tagged.Name == "OK") return;
  // These three are the only results a tagged response can have; anything else means the dialogue
  // is out of step.
  if (tagged.Name != "NO" && tagged.Name != "BAD") Malformed("OK, NO or BAD after the tag");
  std::string text = tagged.Text.empty()
                         ? "The server refused " + std::string(command) + " (" + tagged.Name + ")."
                         : tagged.Text;
  throw EIdIMAPReplyError(std::move(text), std::string(command), tagged.Name, tagged.Code);
}

// Response codes are noted first, whoever takes the response. If the command's handler claims it,
// the common handling is left out: neither the counts in selected_ nor the caller's onUntagged_
// hear of it.
void TIdIMAP4::Dispatch(TIdIMAPResponse& response, const TUntaggedHandler& onUntagged) {
  NoteResponseCode(response);
  if (onUntagged && onUntagged(response)) return;
  HandleCommonUntagged(response);
}

// Stores what the bracketed code of a status response says, in members that the running command
// reads once it is done. A code that is not listed is ignored, as servers may send their own.
void TIdIMAP4::NoteResponseCode(const TIdIMAPResponse& response) {
  if (!response.IsStatus() || response.Code.empty()) return;
  const std::string& code = response.Code;
  if (code == "ALERT") {
    alerts_.push_back(response.Text);
  } else if (code == "CAPABILITY") {
    // The new list replaces the old one; merging would keep offers that the server has withdrawn,
    // such as STARTTLS after the hand-shake.
    capabilities_.clear();
    for (const std::string& word : response.CodeWords()) capabilities_.push_back(UpperCase(word));
    capabilitiesFresh_ = true;
  } else if (code == "UIDVALIDITY") {
    selected_.UIDValidity =
        ToUInt32(ParseNumberText(response.CodeArguments, "UIDVALIDITY"), "UIDVALIDITY");
  } else if (code == "UIDNEXT") {
    selected_.UIDNext = ToUInt32(ParseNumberText(response.CodeArguments, "UIDNEXT"), "UIDNEXT");
  } else if (code == "HIGHESTMODSEQ") {
    selected_.HighestModSeq = ParseNumberText(response.CodeArguments, "HIGHESTMODSEQ");
  } else if (code == "CLOSED") {
    // Select uses this to see where the old folder's responses end and the new one's begin.
    closedSeen_ = true;
  } else if (code == "NOMODSEQ") {
    selected_.NoModSeq = true;
  } else if (code == "PERMANENTFLAGS") {
    selected_.PermanentFlags = response.CodeWords();
  } else if (code == "READ-ONLY") {
    selected_.ReadOnly = true;
  } else if (code == "READ-WRITE") {
    selected_.ReadOnly = false;
  } else if (code == "APPENDUID") {
    const std::vector<std::string> words = response.CodeWords();
    if (words.size() != 2) Malformed("APPENDUID's UIDVALIDITY and UID");
    appendUIDValidity_ = ToUInt32(ParseNumberText(words[0], "APPENDUID"), "UIDVALIDITY");
    // One UID, or a set of them for a multiple APPEND.
    appendUIDs_ = ParseIMAPUidSet(words[1], 100000);
    // front() is valid here: ParseIMAPUidSet either throws or returns at least one UID.
    appendUID_ = appendUIDs_.front();
  } else if (code == "COPYUID") {
    const std::vector<std::string> words = response.CodeWords();
    if (words.size() != 3) Malformed("COPYUID's UIDVALIDITY and two UID sets");
    copyResult_.UIDValidity = ToUInt32(ParseNumberText(words[0], "COPYUID"), "UIDVALIDITY");
    copyResult_.SourceUIDs = ParseIMAPUidSet(words[1]);
    copyResult_.DestinationUIDs = ParseIMAPUidSet(words[2]);
    // The two lists belong together by position: "COPYUID 7 4,9:10 21:23" says that 4 became 21, 9
    // became 22 and 10 became 23. With unequal sizes no pair could be relied on.
    if (copyResult_.SourceUIDs.size() != copyResult_.DestinationUIDs.size()) {
      Malformed("COPYUID sets of the same size");
    }
  } else if (code == "MODIFIED") {
    // The messages that a conditional STORE left alone because they had changed meanwhile;
    // StoreFlags returns them.
    modified_ = ParseIMAPUidSet(response.CodeArguments);
  }
}

// Keeps the session's state up to date from responses no command claimed, and turns those of
// interest to the caller into an event. The branches that return early change state without an
// event, which Idle notices by hasEvent_ staying false.
void TIdIMAP4::HandleCommonUntagged(const TIdIMAPResponse& response) {
  TIdIMAPUntagged event;
  const std::string& name = response.Name;
  if (response.Numbered) {
    event.Number = response.Number;
    if (name == "EXISTS") {
      selected_.Exists = response.Number;
      event.Kind = TIdIMAPUntagged::ukExists;
    } else if (name == "EXPUNGE") {
      // The count is unsigned: without the test, an EXPUNGE at 0 would wrap it to 4294967295.
      if (selected_.Exists > 0) --selected_.Exists;
      event.Kind = TIdIMAPUntagged::ukExpunge;
    } else if (name == "RECENT") {
      event.Kind = TIdIMAPUntagged::ukRecent;
    } else if (name == "FETCH") {
      event.Kind = TIdIMAPUntagged::ukFetch;
      event.Message = ParseFetch(response);
    } else {
      event.Text = name;
    }
  } else if (name == "CAPABILITY") {
    capabilities_.clear();
    for (const TIdIMAPValue& value : response.Values)
      capabilities_.push_back(UpperCase(value.Text));
    capabilitiesFresh_ = true;
    return;
  } else if (name == "ENABLED") {
    for (const TIdIMAPValue& value : response.Values) enabled_.push_back(UpperCase(value.Text));
    return;
  } else if (name == "FLAGS") {
    if (!response.Values.empty()) selected_.Flags = AtomsOf(response.Values[0], "flags");
    return;
  } else if (name == "VANISHED") {
    event.Kind = TIdIMAPUntagged::ukVanished;
    event.UIDs = ParseVanished(response, event.Earlier);
    // Messages marked EARLIER had gone before and are not in the count of existing ones; only
    // those vanishing now lower it. The smaller of the two numbers is taken, so 5 vanished UIDs
    // with 3 messages left give 0 and not a wrapped count.
    if (!event.Earlier) {
      const auto gone =
          static_cast<uint32_t>(std::min<size_t>(event.UIDs.size(), selected_.Exists));
      selected_.Exists -= gone;
    }
  } else if (name == "BYE") {
    // Must not stay empty, since an empty byeText_ elsewhere means that no BYE has come.
    byeText_ = response.Text.empty() ? "(no reason given)" : response.Text;
    event.Kind = TIdIMAPUntagged::ukBye;
    event.Text = response.Text;
  } else {
    return;
  }
  // The callback comes before the move, which may leave event empty.
  if (onUntagged_) onUntagged_(event);
  lastEvent_ = std::move(event);
  hasEvent_ = true;
}

// Reads both forms, "VANISHED 41,43:44" and "VANISHED (EARLIER) 41,43:44"; in the second the tag
// list takes the first place and the set moves to index 1.
std::vector<uint32_t> TIdIMAP4::ParseVanished(const TIdIMAPResponse& response, bool& earlier) {
  earlier = false;
  size_t index = 0;
  if (!response.Values.empty() && response.Values[0].IsList()) {
    const std::vector<TIdIMAPValue>& tag = response.Values[0].Items;
    earlier = tag.size() == 1 && SameText(tag[0].Text, "EARLIER");
    index = 1;
  }
  if (response.Values.size() != index + 1 || response.Values[index].Kind != TIdIMAPValue::vkAtom) {
    Malformed("a UID set after VANISHED");
  }
  return ParseIMAPUidSet(response.Values[index].Text);
}

// Wraps a whole command dialogue. Refusals and rejected arguments leave the connection open.
// Anything else closes it, because a response may be half read or a command half sent, and the
// next command would then read the wrong answer. That includes an exception thrown by a caller's
// own callback, such as a sink or an event handler.
template <class F>
auto TIdIMAP4::Guarded(F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const EIdIMAPReplyError&) {
    // A refusal leaves the dialogue in step.
    throw;
  } catch (const EIdIMAPArgumentError&) {
    throw;
  } catch (const EIdCommandInjection&) {
    throw;
  } catch (...) {
    AbandonConnection();
    throw;
  }
}

// ---- Reading ----

void TIdIMAP4::ResetReading() {
  // The route is dropped too, since it refers to local variables of a FetchBodies call.
  parser_->Reset();
  pending_.clear();
  pendingPosition_ = 0;
  handler_->Route = nullptr;
}

// Refills pending_, overwriting it, so the caller must have used up what was there. Returns false
// only when the receive reports that nothing came in time; a closed connection throws instead.
bool TIdIMAP4::ReceiveBlock(int timeOut) {
  // The compression stage inflates a bounded step per receive and holds
  // the rest: that comes before anything new from the socket.
  if (InputQueue().Size() == 0 && compress_ != nullptr && compress_->HasMore()) {
    pending_ = compress_->InflateMore();
    pendingPosition_ = 0;
    if (!pending_.empty()) return true;
  }
  if (InputQueue().Size() == 0) {
    if (!IsConnected()) ThrowConnectionLost();
    if (ReceiveMore(false, timeOut, timeOut == -1) < 0) return false;
    if (InputQueue().Size() == 0) ThrowConnectionLost();
  }
  pending_.resize(static_cast<size_t>(InputQueue().Size()));
  ReadBytes(pending_.data(), static_cast<int64_t>(pending_.size()));
  pendingPosition_ = 0;
  return true;
}

// A BYE received earlier explains the end best. Otherwise the parser's state tells a close between
// responses from one in the middle of a response.
void TIdIMAP4::ThrowConnectionLost() const {
  if (!byeText_.empty()) {
    throw EIdIMAPConnectionLost("The server ended the session: " + byeText_);
  }
  throw EIdIMAPConnectionLost(parser_->Idle()
                                  ? "The server closed the connection."
                                  : "The server closed the connection in the middle of a "
                                    "response.");
}

// Uses up pending_ before it receives more, so several responses from one receive are handed out
// one per call. The time-out holds for each receive, not for the response as a whole. nullptr
// means that time ran out; the parser keeps what it has of a half-read response, and the next call
// goes on from there.
std::unique_ptr<TIdIMAPResponse> TIdIMAP4::ReadResponse(int timeOut) {
  // The raw lines are kept only if someone traces them.
  parser_->SetKeepLines(static_cast<bool>(onTrace_));
  for (;;) {
    if (pendingPosition_ == pending_.size() && !ReceiveBlock(timeOut)) return nullptr;
    size_t used = 0;
    try {
      used = parser_->Feed(pending_.data() + pendingPosition_, pending_.size() - pendingPosition_);
    } catch (const EIdIMAPSyntaxError& error) {
      throw EIdIMAPProtocolError(error.what());
    }
    // Feed may take less than it was given. What is left belongs to the next response and stays in
    // pending_; NegotiateTLS counts just these bytes after the OK to STARTTLS.
    pendingPosition_ += used;
    if (parser_->HasResponse()) {
      std::unique_ptr<TIdIMAPResponse> response = parser_->TakeResponse();
      for (const std::string& line : response->Lines) Trace("S: " + line);
      return response;
    }
  }
}

std::unique_ptr<TIdIMAPResponse> TIdIMAP4::ReadResponse() {
  return ReadResponse(-1);
}

// Runs inside catch blocks, so it must not throw: a second exception would hide or replace the
// first. If the regular close fails, the bare transport is disconnected, and an error from that is
// swallowed as well.
void TIdIMAP4::AbandonConnection() noexcept {
  ResetReading();
  try {
    TIdTCPClient::CloseConnection();
  } catch (...) {
    try {
      DisconnectTransport();
    } catch (...) {
    }
  }
  StopCompression();
}

void TIdIMAP4::Trace(const std::string& line) const {
  if (onTrace_) onTrace_(line);
}

// ---- Folder names ----

std::string TIdIMAP4::EncodeFolderName(const std::string& folderUtf8) const {
  if (IsInbox(folderUtf8)) return "INBOX";
  std::string name = folderUtf8;
  // Callers always write '/' between folder levels. With a server that uses '.', "Work/2024"
  // becomes "Work.2024"; a delimiter of 0 means there are no levels, and the name stays as it is.
  if (delimiterKnown_ && delimiter_ != 0 && delimiter_ != '/') {
    std::replace(name.begin(), name.end(), '/', delimiter_);
  }
  // Once UTF8=ACCEPT is enabled, names travel as UTF-8; before that IMAP wants its modified UTF-7.
  if (IsEnabled("UTF8=ACCEPT")) {
    if (!IsUTF8(name)) throw EIdIMAPArgumentError("The folder name is not UTF-8.");
    return name;
  }
  try {
    return IMAPUTF7Encode(name);
  } catch (const EIdIMAPUTF7Error& error) {
    throw EIdIMAPArgumentError(error.what());
  }
}

// The way back from EncodeFolderName: "Work.2024" with the delimiter '.' becomes "Work/2024". The
// delimiter is a parameter, since each LIST response names its own.
std::string TIdIMAP4::DecodeFolderName(const std::string& raw, char delimiter) const {
  if (IsInbox(raw)) return "INBOX";
  std::string name = raw;
  if (!IsEnabled("UTF8=ACCEPT")) {
    try {
      name = IMAPUTF7Decode(raw);
    } catch (const EIdIMAPUTF7Error&) {
      // Some servers send UTF-8 unasked; a name that is neither stays as
      // it came, for the caller to refuse.
    }
  }
  if (delimiter != 0 && delimiter != '/') std::replace(name.begin(), name.end(), delimiter, '/');
  return name;
}

// May run a LIST command first, so it has to be called before the command that uses the name is
// begun. The delimiter is asked for only if the name has a '/' and no earlier response has shown
// it.
std::string TIdIMAP4::QuotedFolder(const std::string& folderUtf8) {
  if (!delimiterKnown_ && !IsInbox(folderUtf8) && folderUtf8.find('/') != std::string::npos) {
    LearnDelimiter();
  }
  return IMAPQuoted(EncodeFolderName(folderUtf8));
}

void TIdIMAP4::LearnDelimiter() {
  char delimiter = 0;
  // LIST with an empty pattern returns no folders, just the delimiter.
  Run("LIST \"\" \"\"", {}, [&](TIdIMAPResponse& response) {
    if (response.Name != "LIST") return false;
    if (response.Values.size() >= 2 && response.Values[1].Kind == TIdIMAPValue::vkQuoted &&
        response.Values[1].Text.size() == 1) {
      delimiter = response.Values[1].Text[0];
    }
    return true;
  });
  delimiter_ = delimiter;
  // Set even if the server named none, so the question is asked once per session and not for every
  // name.
  delimiterKnown_ = true;
}

// ---- Server and folder commands ----

std::vector<std::pair<std::string, std::string>> TIdIMAP4::Id(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string command = "ID ";
  if (fields.empty()) {
    command += "NIL";
  } else {
    command += "(";
    for (const auto& [key, value] : fields) {
      // "ID (" has 4 characters, so a longer command already holds a pair and needs a blank before
      // the next.
      if (command.size() > 4) command += ' ';
      command += IMAPQuoted(key) + " " + IMAPQuoted(value);
    }
    command += ")";
  }
  std::vector<std::pair<std::string, std::string>> answer;
  Run(command, {}, [&](TIdIMAPResponse& response) {
    if (response.Name != "ID") return false;
    if (!response.Values.empty() && response.Values[0].IsList()) {
      const std::vector<TIdIMAPValue>& items = response.Values[0].Items;
      for (size_t i = 0; i + 1 < items.size(); i += 2) {
        // A NIL value becomes an empty string; the caller cannot tell the two apart.
        answer.emplace_back(items[i].Text, items[i + 1].IsNil() ? "" : items[i + 1].Text);
      }
    }
    return true;
  });
  return answer;
}

std::pair<std::string, char> TIdIMAP4::PersonalNamespace() {
  std::pair<std::string, char> personal{"", 0};
  Run("NAMESPACE", {}, [&](TIdIMAPResponse& response) {
    if (response.Name != "NAMESPACE") return false;
    // The response lists personal, other users' and shared namespaces in this order, each a list
    // of prefix and delimiter pairs or NIL. For ((("" "/")) NIL NIL) the first pair is
    // Values[0].Items[0]. Only that pair is used; with none, the result stays an empty prefix and
    // 0.
    if (!response.Values.empty() && response.Values[0].IsList() &&
        !response.Values[0].Items.empty() && response.Values[0].Items[0].IsList()) {
      const std::vector<TIdIMAPValue>& first = response.Values[0].Items[0].Items;
      if (first.size() >= 2) {
        personal.first = first[0].Text;
        if (first[1].Text.size() == 1) personal.second = first[1].Text[0];
      }
    }
    return true;
  });
  return personal;
}

// Shared by LIST and LSUB. With LIST-STATUS the server mixes STATUS responses among the folders,
// so they are gathered apart and joined by name at the end.
std::vector<TIdIMAPFolder> TIdIMAP4::ListFolders(const std::string& command,
                                                 const char* responseName) {
  std::vector<TIdIMAPFolder> folders;
  std::map<std::string, TIdIMAPStatus> statuses;
  Run(command, {}, [&](TIdIMAPResponse& response) {
    if (response.Name == "STATUS") {
      statuses.insert(ParseStatus(response));
      return true;
    }
    if (response.Name != responseName) return false;
    // More than three values are accepted, because extended LIST may put further data behind the
    // name.
    if (response.Values.size() < 3 || !response.Values[0].IsList()) {
      Malformed(std::string("attributes, a delimiter and a name after ") + responseName);
    }
    TIdIMAPFolder folder;
    folder.Attributes = AtomsOf(response.Values[0], "folder attributes");
    const TIdIMAPValue& delimiter = response.Values[1];
    if (!delimiter.IsNil()) {
      if (delimiter.Kind != TIdIMAPValue::vkQuoted || delimiter.Text.size() != 1) {
        Malformed("a one-character delimiter or NIL");
      }
      folder.Delimiter = delimiter.Text[0];
    }
    const TIdIMAPValue& name = response.Values[2];
    if (!name.IsString() || name.Streamed) Malformed("a folder name");
    folder.RawName = name.Text;
    folder.Name = DecodeFolderName(folder.RawName, folder.Delimiter);
    // The first folder shows the delimiter and spares QuotedFolder its own question later.
    if (!delimiterKnown_) {
      delimiter_ = folder.Delimiter;
      delimiterKnown_ = true;
    }
    folders.push_back(std::move(folder));
    return true;
  });
  for (TIdIMAPFolder& folder : folders) {
    // Compared by the raw name, as the server wrote it in both responses; the decoded one has its
    // delimiter replaced.
    const auto found = statuses.find(folder.RawName);
    if (found == statuses.end()) continue;
    folder.HasStatus = true;
    folder.Status = found->second;
  }
  return folders;
}

std::vector<TIdIMAPFolder> TIdIMAP4::List(bool withStatus) {
  std::string returns;
  // RETURN belongs to LIST-EXTENDED, so SPECIAL-USE alone is not enough to ask for it.
  if (HasCapability("SPECIAL-USE") && HasCapability("LIST-EXTENDED")) returns = "SPECIAL-USE";
  // Without LIST-STATUS the folders come back with HasStatus unset, and the caller has to ask
  // Status for each.
  if (withStatus && HasCapability("LIST-STATUS")) {
    returns += (returns.empty() ? "" : " ") + std::string("STATUS (") + StatusItems() + ")";
  }
  return ListFolders("LIST \"\" \"*\"" + (returns.empty() ? "" : " RETURN (" + returns + ")"),
                     "LIST");
}

std::vector<TIdIMAPFolder> TIdIMAP4::ListSubscribed() {
  return ListFolders("LSUB \"\" \"*\"", "LSUB");
}

std::string TIdIMAP4::StatusItems() const {
  return std::string("MESSAGES UIDNEXT UIDVALIDITY UNSEEN") + (CondStore() ? " HIGHESTMODSEQ" : "");
}

TIdIMAPStatus TIdIMAP4::Status(const std::string& folderUtf8) {
  TIdIMAPStatus status;
  Run("STATUS " + QuotedFolder(folderUtf8) + " (" + StatusItems() + ")", {},
      [&](TIdIMAPResponse& response) {
        if (response.Name != "STATUS") return false;
        status = ParseStatus(response).second;
        return true;
      });
  return status;
}

TIdIMAPSelected TIdIMAP4::Select(const std::string& folderUtf8, bool readOnly,
                                 const std::optional<TIdIMAPQResync>& qresync) {
  std::string command = (readOnly ? "EXAMINE " : "SELECT ") + QuotedFolder(folderUtf8);
  // A UIDVALIDITY or mod-sequence of 0 means that nothing is known from an earlier sync, so a
  // plain SELECT is sent. Otherwise the command ends as in "(QRESYNC (17 4200 1:300))".
  const bool useQResync =
      qresync && qresync->UIDValidity != 0 && qresync->HighestModSeq != 0 && IsEnabled("QRESYNC");
  if (useQResync) {
    if (!qresync->KnownUIDs.empty()) CheckUidSet(qresync->KnownUIDs);
    command += " (QRESYNC (" + std::to_string(qresync->UIDValidity) + " " +
               std::to_string(qresync->HighestModSeq) +
               (qresync->KnownUIDs.empty() ? "" : " " + qresync->KnownUIDs) + "))";
  }
  // What the server sends before [CLOSED] (or before the new folder's
  // UIDVALIDITY) still belongs to the folder selected until now: its
  // expunges and changes must not be taken for the new folder's.
  const bool previousOpen = hasSelected_;
  closedSeen_ = false;
  // Emptied before the command, because the responses to it fill it in. A refused SELECT leaves no
  // folder selected on the server, and hasSelected_ stays false to match.
  selected_ = {};
  selected_.Folder = folderUtf8;
  hasSelected_ = false;
  Run(command, {}, [&](TIdIMAPResponse& response) {
    // True from the start of the command until [CLOSED] or a UIDVALIDITY arrives, and only if a
    // folder was open before.
    const bool previous = previousOpen && !closedSeen_ && selected_.UIDValidity == 0;
    const bool change = response.Name == "VANISHED" || response.Name == "EXPUNGE" ||
                        (response.Numbered && response.Name == "FETCH");
    // Claimed and dropped: the common handling would count them against the new folder.
    if (previous && change) return true;
    if (!useQResync) return false;
    if (response.Name == "VANISHED") {
      bool earlier = false;
      for (const uint32_t uid : ParseVanished(response, earlier)) selected_.Vanished.push_back(uid);
      return true;
    }
    if (response.Numbered && response.Name == "FETCH") {
      selected_.Changed.push_back(ParseFetch(response));
      return true;
    }
    return false;
  });
  // EXAMINE opens read-only by definition, even if the server does not send the READ-ONLY code.
  if (readOnly) selected_.ReadOnly = true;
  hasSelected_ = true;
  return selected_;
}

void TIdIMAP4::Create(const std::string& folderUtf8) {
  Run("CREATE " + QuotedFolder(folderUtf8));
}

void TIdIMAP4::Delete(const std::string& folderUtf8) {
  Run("DELETE " + QuotedFolder(folderUtf8));
}

void TIdIMAP4::Rename(const std::string& fromUtf8, const std::string& toUtf8) {
  Run("RENAME " + QuotedFolder(fromUtf8) + " " + QuotedFolder(toUtf8));
}

void TIdIMAP4::Subscribe(const std::string& folderUtf8) {
  Run("SUBSCRIBE " + QuotedFolder(folderUtf8));
}

void TIdIMAP4::Unsubscribe(const std::string& folderUtf8) {
  Run("UNSUBSCRIBE " + QuotedFolder(folderUtf8));
}

void TIdIMAP4::Noop() {
  Run("NOOP");
}

// In a folder opened for writing, the server also removes the messages marked \Deleted, and it
// does so without an EXPUNGE response for each.
void TIdIMAP4::Close() {
  Run("CLOSE");
  hasSelected_ = false;
}

// ---- Message commands ----

std::vector<TIdIMAPMessageInfo> TIdIMAP4::FetchMessages(std::string_view uidSet,
                                                        const std::string& items,
                                                        const std::string& modifiers,
                                                        std::vector<uint32_t>* vanished) {
  CheckUidSet(uidSet);
  std::vector<TIdIMAPMessageInfo> messages;
  Run("UID FETCH " + std::string(uidSet) + " (" + items + ")" + modifiers, {},
      [&](TIdIMAPResponse& response) {
        if (response.Name == "VANISHED" && vanished != nullptr) {
          bool earlier = false;
          std::vector<uint32_t> uids = ParseVanished(response, earlier);
          // Not EARLIER means the messages vanished just now; left to the common handling, they
          // lower the message count.
          if (!earlier) return false;
          vanished->insert(vanished->end(), uids.begin(), uids.end());
          return true;
        }
        if (!response.Numbered || response.Name != "FETCH") return false;
        TIdIMAPMessageInfo info = ParseFetch(response);
        // A FETCH without UID is another client's flag change, unasked.
        if (info.UID == 0) return false;
        messages.push_back(std::move(info));
        return true;
      });
  return messages;
}

std::vector<TIdIMAPMessageInfo> TIdIMAP4::FetchInfo(std::string_view uidSet, uint64_t changedSince,
                                                    std::vector<uint32_t>* vanished) {
  std::string items = "UID FLAGS RFC822.SIZE INTERNALDATE";
  if (CondStore()) items += " MODSEQ";
  // BODY.PEEK, unlike BODY, does not set \Seen on the message.
  items += " BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]";
  std::string modifiers;
  if (changedSince != 0) {
    if (!CondStore()) {
      throw EIdIMAPArgumentError(
          "The server does not offer CONDSTORE, so CHANGEDSINCE cannot be "
          "asked; nothing was sent.");
    }
    // A changedSince of 4200 gives " (CHANGEDSINCE 4200 VANISHED)" if the caller wants the removed
    // UIDs and QRESYNC is enabled; a server accepts VANISHED only then.
    modifiers = " (CHANGEDSINCE " + std::to_string(changedSince) +
                (vanished != nullptr && IsEnabled("QRESYNC") ? " VANISHED)" : ")");
  }
  return FetchMessages(uidSet, items, modifiers, vanished);
}

std::vector<TIdIMAPMessageInfo> TIdIMAP4::FetchFlags(std::string_view uidSet) {
  return FetchMessages(uidSet, CondStore() ? "UID FLAGS MODSEQ" : "UID FLAGS", "", nullptr);
}

// Fetches bodies in batches, several commands at a time, and streams each to the sink opened for
// its UID. With 250 UIDs, 100 per command and a depth of 2, two commands go out at once and the
// third, for 50, follows the first tagged answer. done is called for each body delivered; a UID
// the server has no message for is passed over without a call.
void TIdIMAP4::FetchBodies(const std::vector<uint32_t>& uids, const TIdIMAPOpenSink& openSink,
                           const TIdIMAPBodyDone& done) {
  Guarded([&] {
    // Each UID asked for gets at most one sink: a body the server sends
    // unasked, or again, goes nowhere.
    std::set<uint32_t> wanted(uids.begin(), uids.end());
    std::set<std::string> inFlight;
    size_t next = 0;
    // The first refusal is kept, not thrown at once: the answers to the other commands are still
    // on their way and must be read to keep the dialogue in step.
    std::unique_ptr<EIdIMAPReplyError> refusal;
    TDiscardStream discard;
    uint32_t bodyUid = 0;
    std::unique_ptr<TSpoolStream> spool;
    uint64_t spoolSize = 0;
    // The route refers to this call's locals: it must not outlive them.
    struct TRouteReset {
      TParserHandler& handler;
      ~TRouteReset() { handler.Route = nullptr; }
    } routeReset{*handler_};
    handler_->Route = [&](const TIdIMAPResponse& response,
                          const std::vector<TIdIMAPValue>& siblings, uint64_t size) -> TStream* {
      // The last sibling is the name of the item whose literal is arriving. Only whole bodies are
      // taken over here.
      if (!response.Numbered || response.Name != "FETCH" || siblings.empty() ||
          !StartsWith(UpperCase(siblings.back().Text), "BODY[]")) {
        return nullptr;
      }
      // A second body within the same response has nowhere to go; its bytes are read and dropped.
      if (bodyUid != 0 || spool != nullptr) return &discard;
      const TIdIMAPValue* uid = FindItem(siblings, "UID");
      if (uid == nullptr) {
        // The UID comes after the body: the bytes wait in a temporary file.
        spool = std::make_unique<TSpoolStream>();
        spoolSize = size;
        return spool.get();
      }
      const uint32_t number = ToUInt32(NumberOf(*uid, "UID"), "a UID");
      // Erasing marks the UID as served. 0 means it was not asked for or has been delivered
      // already.
      if (wanted.erase(number) == 0) return &discard;
      bodyUid = number;
      // The parser writes to this stream after the route has returned, so the caller's sink must
      // stay alive until done is called for the UID.
      return &openSink(bodyUid, size);
    };
    const auto sendNext = [&] {
      const size_t count = std::min(uids.size() - next, static_cast<size_t>(bodiesPerCommand_));
      const std::vector<uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(next),
                                        uids.begin() + static_cast<std::ptrdiff_t>(next + count));
      next += count;
      const std::string tag = NextTag();
      SendCommandLine(tag, "UID FETCH " + IMAPUidSet(batch) + " (UID RFC822.SIZE BODY.PEEK[])", {});
      inFlight.insert(tag);
    };
    while (next < uids.size() && inFlight.size() < static_cast<size_t>(pipelineDepth_)) sendNext();
    while (!inFlight.empty()) {
      std::unique_ptr<TIdIMAPResponse> response = ReadResponse();
      if (response->Kind == TIdIMAPResponse::rkContinuation) {
        Malformed("a FETCH response, not a \"+\"");
      }
      if (response->Kind == TIdIMAPResponse::rkTagged) {
        if (inFlight.erase(response->Tag) == 0) {
          Malformed("the answer to a FETCH, not to \"" + response->Tag.substr(0, 40) + "\"");
        }
        NoteResponseCode(*response);
        try {
          ThrowIfRefused(*response, "UID FETCH");
        } catch (const EIdIMAPReplyError& error) {
          if (!refusal) refusal = std::make_unique<EIdIMAPReplyError>(error);
        }
        // One finished command makes room for one more, which keeps the pipeline at its depth.
        // After a refusal no further batch is sent.
        if (!refusal && next < uids.size()) sendNext();
        continue;
      }
      // No literal was routed, so this is an ordinary untagged response, such as a new message
      // count.
      if (bodyUid == 0 && spool == nullptr) {
        Dispatch(*response, {});
        continue;
      }
      NoteResponseCode(*response);
      if (spool != nullptr) {
        // The whole response has been read by now, so the UID that came after the body is known
        // and the spooled bytes can go to the right sink.
        const uint32_t uid = ParseFetch(*response).UID;
        if (uid == 0) Malformed("a UID in a FETCH with a message body");
        if (wanted.erase(uid) != 0) {
          spool->SetPosition(0);
          openSink(uid, spoolSize).CopyFrom(*spool, static_cast<int64_t>(spoolSize));
          bodyUid = uid;
        }
        spool.reset();
      }
      const uint32_t finished = bodyUid;
      // Cleared before the next response is read; otherwise its body would be taken for a second
      // one and dropped.
      bodyUid = 0;
      if (finished != 0 && done) done(finished);
    }
    if (refusal) throw *refusal;
  });
}

// SILENT spares the FETCH response that would echo each change. unchangedSince makes the change
// conditional, with 0 meaning always; the result lists the UIDs the server left alone because they
// had changed since, and is empty if all were stored.
std::vector<uint32_t> TIdIMAP4::StoreFlags(std::string_view uidSet, bool add,
                                           const std::vector<std::string>& flags,
                                           uint64_t unchangedSince) {
  CheckUidSet(uidSet);
  std::string command = "UID STORE " + std::string(uidSet) + " ";
  if (unchangedSince != 0) command += "(UNCHANGEDSINCE " + std::to_string(unchangedSince) + ") ";
  command += (add ? "+FLAGS.SILENT " : "-FLAGS.SILENT ") + FlagList(flags);
  modified_.clear();
  Run(command);
  return modified_;
}

// A refusal throws, so an empty result only says that the server did not tell the new UIDs. The
// set is checked before QuotedFolder, which may already send a command.
TIdIMAPCopyResult TIdIMAP4::CopyOrMove(const char* verb, std::string_view uidSet,
                                       const std::string& folderUtf8) {
  CheckUidSet(uidSet);
  const std::string command =
      std::string("UID ") + verb + " " + std::string(uidSet) + " " + QuotedFolder(folderUtf8);
  copyResult_ = {};
  Run(command);
  // As in Append, a result is passed on only if UIDPLUS is announced, so that the capability and
  // the result agree.
  if (!HasCapability("UIDPLUS")) copyResult_ = {};
  return copyResult_;
}

TIdIMAPCopyResult TIdIMAP4::UidCopy(std::string_view uidSet, const std::string& folderUtf8) {
  return CopyOrMove("COPY", uidSet, folderUtf8);
}

TIdIMAPCopyResult TIdIMAP4::UidMove(std::string_view uidSet, const std::string& folderUtf8) {
  return CopyOrMove("MOVE", uidSet, folderUtf8);
}

// Collects UIDs from VANISHED responses. A server that has not enabled QRESYNC sends EXPUNGE with
// sequence numbers instead; those only lower the message count, and the result is empty.
std::vector<uint32_t> TIdIMAP4::UidExpunge(std::string_view uidSet) {
  CheckUidSet(uidSet);
  if (!HasCapability("UIDPLUS")) {
    throw EIdIMAPError("The server does not offer UIDPLUS, so UID EXPUNGE cannot be sent.");
  }
  std::vector<uint32_t> gone;
  Run("UID EXPUNGE " + std::string(uidSet), {}, [&](TIdIMAPResponse& response) {
    if (response.Name == "VANISHED") {
      bool earlier = false;
      std::vector<uint32_t> uids = ParseVanished(response, earlier);
      gone.insert(gone.end(), uids.begin(), uids.end());
    }
    // Not claimed even after a VANISHED was read, so that the common handling still lowers the
    // message count.
    return false;
  });
  return gone;
}

void TIdIMAP4::Expunge() {
  Run("EXPUNGE");
}

std::vector<uint32_t> TIdIMAP4::UidSearch(std::string_view criteria) {
  CheckCommandText(criteria);
  // Bytes from 0x80 up need a charset so that the server can read them. With UTF8=ACCEPT enabled
  // they are UTF-8 anyway, and CHARSET must then be left out.
  const bool wide = std::any_of(criteria.begin(), criteria.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::string charset = wide && !IsEnabled("UTF8=ACCEPT") ? "CHARSET UTF-8 " : "";
  std::vector<uint32_t> uids;
  Run("UID SEARCH " + charset + std::string(criteria), {}, [&](TIdIMAPResponse& response) {
    if (response.Name != "SEARCH") return false;
    for (const TIdIMAPValue& value : response.Values) {
      if (value.IsList()) continue;  // (MODSEQ n)
      uids.push_back(ToUInt32(NumberOf(value, "a SEARCH result"), "a UID"));
    }
    return true;
  });
  return uids;
}

// Starts and ends with a blank, so it fits between the folder name and the literal's "{size}".
// With no flags and no date it is that one blank.
std::string TIdIMAP4::AppendArguments(const std::vector<std::string>& flags,
                                      std::string_view internalDate) const {
  std::string arguments;
  if (!flags.empty()) arguments += " " + FlagList(flags);
  if (!internalDate.empty()) {
    CheckInternalDate(internalDate);
    arguments += " \"" + std::string(internalDate) + "\"";
  }
  return arguments + " ";
}

// Returns the new UID, or 0 if the server did not tell it; a failed APPEND throws. size is
// announced before the data, so it has to be the exact number of bytes the message has.
uint32_t TIdIMAP4::Append(const std::string& folderUtf8, TStream& message, uint64_t size,
                          const std::vector<std::string>& flags, std::string_view internalDate) {
  const std::string head =
      "APPEND " + QuotedFolder(folderUtf8) + AppendArguments(flags, internalDate);
  appendUID_ = 0;
  appendUIDValidity_ = 0;
  appendUIDs_.clear();
  RunWithLiterals({{head, &message, size}}, {}, false);
  // Some servers send APPENDUID without announcing UIDPLUS; a caller
  // that checked HasCapability("UIDPLUS") must get what it expects.
  if (!HasCapability("UIDPLUS")) {
    appendUID_ = 0;
    appendUIDValidity_ = 0;
  }
  return appendUID_;
}

std::vector<uint32_t> TIdIMAP4::AppendMany(const std::string& folderUtf8,
                                           const std::vector<TIdIMAPAppendItem>& messages) {
  std::vector<uint32_t> uids;
  // Without MULTIAPPEND the messages go one by one, and an exception leaves those before it in the
  // folder. With it, a single command adds all of them or none.
  if (!HasCapability("MULTIAPPEND")) {
    for (const TIdIMAPAppendItem& item : messages) {
      uids.push_back(Append(folderUtf8, *item.Message, item.Size, item.Flags, item.InternalDate));
    }
    return uids;
  }
  // RunWithLiterals reads the first part and so needs at least one.
  if (messages.empty()) return uids;
  std::vector<TLiteralPart> parts;
  std::string before = "APPEND " + QuotedFolder(folderUtf8);
  for (const TIdIMAPAppendItem& item : messages) {
    parts.push_back(
        {before + AppendArguments(item.Flags, item.InternalDate), item.Message, item.Size});
    // Only the first part carries the command and the folder; the later ones hold just the flags
    // and date of their message, behind the previous message's data.
    before.clear();
  }
  appendUID_ = 0;
  appendUIDValidity_ = 0;
  appendUIDs_.clear();
  RunWithLiterals(parts, {}, false);
  if (HasCapability("UIDPLUS") && appendUIDs_.size() == messages.size()) return appendUIDs_;
  appendUIDValidity_ = 0;
  // The result always has one entry per message, in their order; zeros say that the UIDs are not
  // known.
  return std::vector<uint32_t>(messages.size(), 0);
}

void TIdIMAP4::AwaitGoAhead(const std::string& tag, std::string_view command) {
  // The server may refuse before the data (no such folder, too big).
  for (;;) {
    std::unique_ptr<TIdIMAPResponse> response = ReadResponse();
    if (response->Kind == TIdIMAPResponse::rkContinuation) return;
    if (response->Kind == TIdIMAPResponse::rkTagged) {
      if (response->Tag != tag) Malformed("the answer to " + tag);
      NoteResponseCode(*response);
      ThrowIfRefused(*response, command);
      // An OK here would claim success for data that has not been sent.
      Malformed("a \"+\" before the literal, not an OK");
    }
    Dispatch(*response, {});
  }
}

// Sends a command whose parts each end in a literal, then the closing line, and waits for the tag.
// parts must not be empty.
void TIdIMAP4::RunWithLiterals(const std::vector<TLiteralPart>& parts, const std::string& traced,
                               bool secret) {
  // All parts are checked before the first byte goes out: a fault found in a later part would
  // leave the command half sent.
  for (const TLiteralPart& part : parts) CheckCommandText(part.Before);
  Guarded([&] {
    const std::string tag = NextTag();
    const std::string command(FirstWord(parts.front().Before));
    for (size_t i = 0; i < parts.size(); ++i) {
      const TLiteralPart& part = parts[i];
      // A size written as "{310+}" lets the data follow at once, which LITERAL+ allows for any
      // size and LITERAL- up to its limit. Otherwise "{310}" is sent, and the server must answer
      // "+" first.
      const bool nonSynchronizing = HasCapability("LITERAL+") ||
                                    (HasCapability("LITERAL-") && part.Size <= kLiteralMinusLimit);
      const std::string announce =
          "{" + std::to_string(part.Size) + (nonSynchronizing ? "+}" : "}");
      if (i == 0) {
        // For a secret the announced size is left out of the trace as well, since it is the length
        // of the password.
        SendCommandLine(tag, part.Before + announce,
                        (traced.empty() ? part.Before : traced) + (secret ? "" : announce));
      } else {
        Trace("C: " + part.Before + announce);
        WriteLine(part.Before + announce);
      }
      if (!nonSynchronizing) AwaitGoAhead(tag, command);
      WriteStreamData(*part.Data, false, false, static_cast<int64_t>(part.Size));
      Trace(secret ? "C: (hidden)" : "C: (" + std::to_string(part.Size) + " bytes)");
    }
    // The line break that ends the whole command, after the last literal's bytes.
    WriteLine("");
    AwaitTagged(tag, command, {}, {});
  });
}

// Waits for changes until the time is up, onEvent returns false, or the server ends it. Without
// onEvent it runs to the deadline. A server without IDLE is reported before anything is sent, and
// the connection stays open.
void TIdIMAP4::Idle(const std::function<bool(const TIdIMAPUntagged&)>& onEvent, int timeoutMs) {
  if (!HasCapability("IDLE")) throw EIdIMAPError("The server does not offer IDLE.");
  Guarded([&] {
    const std::string tag = NextTag();
    SendCommandLine(tag, "IDLE", {});
    // Until the go-ahead, and after DONE, untagged responses still count.
    const auto deliver = [&](TIdIMAPResponse& response) {
      hasEvent_ = false;
      HandleCommonUntagged(response);
      return hasEvent_ ? !onEvent || onEvent(lastEvent_) : true;
    };
    for (;;) {
      std::unique_ptr<TIdIMAPResponse> response = ReadResponse();
      if (response->Kind == TIdIMAPResponse::rkContinuation) break;
      if (response->Kind == TIdIMAPResponse::rkTagged) {
        if (response->Tag != tag) Malformed("the answer to " + tag);
        NoteResponseCode(*response);
        ThrowIfRefused(*response, "IDLE");
        return;  // ended by the server at once
      }
      NoteResponseCode(*response);
      // The answer is not used here: DONE may be sent only after the server's "+", so the wait
      // cannot be ended yet.
      deliver(*response);
    }
    // Counts from the go-ahead. Each event only uses up part of the time: with 1000 ms and an
    // event after 400, the next read waits 600 at most. The steady clock does not jump when the
    // system time is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      std::unique_ptr<TIdIMAPResponse> response = ReadResponse(static_cast<int>(left));
      if (response == nullptr) break;  // time is up
      if (response->Kind == TIdIMAPResponse::rkTagged) {
        if (response->Tag != tag) Malformed("the answer to " + tag);
        NoteResponseCode(*response);
        ThrowIfRefused(*response, "IDLE");
        return;
      }
      if (response->Kind == TIdIMAPResponse::rkContinuation)
        Malformed("an untagged response, not a \"+\"");
      NoteResponseCode(*response);
      if (!deliver(*response)) break;
    }
    // DONE goes without a tag, as it ends the IDLE command that is already open; the tagged answer
    // to that follows.
    WriteLine("DONE");
    Trace("C: DONE");
    // Events that crossed with DONE are still delivered. The handler returns true because deliver
    // has done the common handling, which would otherwise run twice.
    AwaitTagged(tag, "IDLE",
                [&](TIdIMAPResponse& response) {
                  deliver(response);
                  return true;
                },
                {});
  });
}

// ---- Helpers ----

std::string IMAPUidSet(std::vector<uint32_t> uids) {
  // Sorting and dropping duplicates first lets neighbours merge into ranges: 9, 4, 5, 6, 4 becomes
  // "4:6,9". An empty list gives an empty string, which CheckUidSet refuses.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string set;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!set.empty()) set += ',';
    set += std::to_string(uids[i]);
    // A single UID is written alone, two or more in a row as a range; uids[i] to uids[j] is the
    // run found above.
    if (j > i) set += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return set;
}

// Expands a set in the order written, duplicates included: "4:6,9" gives 4, 5, 6, 9. It reads what
// a server sends, where '*' has no place and is refused as no number. The result is never empty.
std::vector<uint32_t> ParseIMAPUidSet(std::string_view set, size_t limit) {
  std::vector<uint32_t> uids;
  size_t position = 0;
  const auto number = [&](std::string_view text) {
    const uint64_t value = ParseNumberText(text, "a UID set");
    if (value == 0 || value > UINT32_MAX) Malformed("UIDs from 1 to 2^32-1 in a UID set");
    return static_cast<uint32_t>(value);
  };
  if (set.empty()) Malformed("a UID set");
  // The comparison includes the end, so a comma at the end of the set leads to one more, empty
  // part, which number refuses.
  while (position <= set.size()) {
    size_t comma = set.find(',', position);
    if (comma == std::string_view::npos) comma = set.size();
    const std::string_view part = set.substr(position, comma - position);
    const size_t colon = part.find(':');
    uint32_t first = number(part.substr(0, colon));
    uint32_t last = colon == std::string_view::npos ? first : number(part.substr(colon + 1));
    // IMAP lets a range stand in either order: "9:4" means the same as "4:9".
    if (first > last) std::swap(first, last);
    // Tested before the range is expanded: "1:4294967295" is a few bytes on the wire but would
    // fill memory with four thousand million entries. The sum is made in 64 bits so that it cannot
    // wrap.
    if (uids.size() + (static_cast<uint64_t>(last) - first + 1) > limit) {
      Malformed("a UID set of at most " + std::to_string(limit) + " UIDs");
    }
    // The counter is 64 bits wide because a 32-bit one could never exceed a last of 4294967295,
    // and the loop would not end.
    for (uint64_t uid = first; uid <= last; ++uid) uids.push_back(static_cast<uint32_t>(uid));
    position = comma + 1;
  }
  return uids;
}

// Quotes and backslashes are no obstacle, since IMAPQuoted escapes them. Line breaks, NUL and
// bytes from 0x80 up need a literal.
bool IsQuotable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\r' || byte == '\n' || byte == 0 || byte >= 0x80;
  });
}

// Escapes the two characters that mean something inside a quoted string: a"b becomes "a\"b". Bytes
// from 0x80 up pass unchanged, as UTF-8 folder names need; a caller that must not send them asks
// IsQuotable first.
std::string IMAPQuoted(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EIdIMAPArgumentError(
        "A line break or NUL cannot go into an IMAP string; nothing was "
        "sent.");
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}
