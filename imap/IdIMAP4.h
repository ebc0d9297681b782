#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdRFCReply.h"
#include "net/IdTCPClient.h"
#include "net/IdTLSPolicy.h"
#include "platform/IdException.h"
#include "platform/Stream.h"

class TIdIMAPCompressIntercept;
class TIdIMAPResponseParser;
struct TIdIMAPResponse;

// A NO or BAD answer to a command. The message is the server's text (or a
// note that it gave none); Command names what was refused, with secrets
// left out ("LOGIN", never its arguments); ResponseCode is the bracketed
// code the server gave ("TRYCREATE", "ALREADYEXISTS", "MODIFIED"...), empty
// when none. ReplyCode is 1 for NO and 2 for BAD.
class EIdIMAPReplyError : public EIdProtocolReplyError {
 public:
  EIdIMAPReplyError(std::string message, std::string command, std::string status,
                    std::string responseCode)
      : EIdProtocolReplyError(std::move(message), status == "BAD" ? 2 : 1),
        command_(std::move(command)),
        status_(std::move(status)),
        responseCode_(std::move(responseCode)) {}
  const std::string& Command() const { return command_; }
  // A NO the server marks as passing (UNAVAILABLE, INUSE, LIMIT...): the
  // same command may succeed later.
  bool Transient() const noexcept override;
  // "NO" or "BAD".
  const std::string& Status() const { return status_; }
  const std::string& ResponseCode() const { return responseCode_; }

 private:
  std::string command_;
  std::string status_;
  std::string responseCode_;
};
// Something the client refuses to go on with, with the reason for the user.
HONGYAN_DECLARE_EXCEPTION(EIdIMAPError, EIdException);
// A response that cannot be read (the message names what was expected), a
// connection lost or closed by the server's BYE in the middle of a
// command; the connection is closed, since the dialogue is out of step.
HONGYAN_DECLARE_EXCEPTION(EIdIMAPProtocolError, EIdIMAPError);
// The server ended the dialogue (BYE, or the connection closed) before the
// command was answered. The message holds the server's BYE text, if any.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdIMAPConnectionLost, EIdIMAPProtocolError);
// The connection cannot be protected as the TLS policy asks: STARTTLS not
// offered or refused, bytes pushed ahead of the hand-shake, a login that
// would go out in clear text, or LOGINDISABLED without a usable mechanism.
HONGYAN_DECLARE_EXCEPTION(EIdIMAPSecurityError, EIdIMAPError);
// The login mechanism asked for is not offered.
HONGYAN_DECLARE_EXCEPTION(EIdIMAPLoginError, EIdIMAPError);
// An argument the client will not put on a command line (a UID set that is
// not one, a flag with spaces or brackets, a date that is not an IMAP date).
HONGYAN_DECLARE_EXCEPTION(EIdIMAPArgumentError, EIdIMAPError);

// The TLS policy (net/IdTLSPolicy.h) under the names IMAP code uses.
// itAuto: implicit TLS on port 993, elsewhere STARTTLS, which must be
// offered and must succeed (no clear-text fallback: every IMAP session
// logs in).
using TIdIMAPTLSPolicy = TIdTLSPolicy;
inline constexpr TIdTLSPolicy itNone = tpNone;
inline constexpr TIdTLSPolicy itAuto = tpAuto;
inline constexpr TIdTLSPolicy itStartTLS = tpStartTLS;
inline constexpr TIdTLSPolicy itImplicit = tpImplicit;
// iaAuto: AUTHENTICATE PLAIN when offered, else LOGIN (unless
// LOGINDISABLED). iaLogin is the LOGIN command. iaXOAuth2 and
// iaOAuthBearer take Password as the bearer token.
enum TIdIMAPAuthMechanism { iaAuto, iaPlain, iaLogin, iaXOAuth2, iaOAuthBearer };

// One line of the dialogue trace: "C: " before what the client sent, "S: "
// before a response line, "TLS: " before the hand-shake result. LOGIN's
// password and every AUTHENTICATE line are shown as "(hidden)"; literal
// contents (message text) never reach it, only their size.
using TIdIMAPTraceEvent = std::function<void(const std::string& line)>;

// STATUS of one folder; a field the server did not send stays 0.
struct TIdIMAPStatus {
  uint32_t Messages = 0;
  uint32_t UIDNext = 0;
  uint32_t UIDValidity = 0;
  uint32_t Unseen = 0;
  uint64_t HighestModSeq = 0;
};

// A folder of LIST. Name is UTF-8 (modified UTF-7 decoded unless
// UTF8=ACCEPT is on) with the server's delimiter replaced by '/'; RawName
// is the name as the server sent it, for commands.
struct TIdIMAPFolder {
  std::string Name;
  std::string RawName;
  char Delimiter = 0;  // 0: the server has no hierarchy (NIL)
  // As sent, e.g. "\\Noselect", "\\HasNoChildren", "\\Sent" (SPECIAL-USE).
  std::vector<std::string> Attributes;
  // From LIST-STATUS, when List was asked for it and the server sent it.
  bool HasStatus = false;
  TIdIMAPStatus Status;
  bool HasAttribute(std::string_view attribute) const;
};

// What FETCH told about one message; fields the response did not carry
// stay 0 or empty (HasFlags tells an empty flag list from none sent).
struct TIdIMAPMessageInfo {
  uint32_t SequenceNumber = 0;
  uint32_t UID = 0;
  bool HasFlags = false;
  // "\\Seen", "$Forwarded"...; \\Recent, which belongs to one session and
  // which no STORE sets, is left out.
  std::vector<std::string> Flags;
  uint64_t ModSeq = 0;
  uint64_t Size = 0;
  // As sent, e.g. "17-Jul-1996 02:44:25 -0700"; empty when not fetched.
  std::string InternalDate;
  // The Message-ID header's value, trimmed and unfolded, angle brackets
  // kept; empty when the message has none or it was not fetched.
  std::string MessageId;
};

// The last state known to a client for a QRESYNC SELECT.
struct TIdIMAPQResync {
  uint32_t UIDValidity = 0;
  uint64_t HighestModSeq = 0;
  // Optional: UIDs known to the client ("1:500"), which lets the server
  // send VANISHED only for those.
  std::string KnownUIDs;
};

// What SELECT or EXAMINE reported.
struct TIdIMAPSelected {
  std::string Folder;  // UTF-8, as asked for
  uint32_t UIDValidity = 0;
  uint32_t UIDNext = 0;
  uint32_t Exists = 0;
  // 0 with NoModSeq or without CONDSTORE.
  uint64_t HighestModSeq = 0;
  bool NoModSeq = false;
  bool ReadOnly = false;
  std::vector<std::string> Flags;
  std::vector<std::string> PermanentFlags;
  // With QRESYNC: UIDs expunged since HighestModSeq, and the messages
  // changed since then (UID, FLAGS, MODSEQ).
  std::vector<uint32_t> Vanished;
  std::vector<TIdIMAPMessageInfo> Changed;
};

// COPYUID of UID COPY and UID MOVE: where each source UID went. Empty
// (UIDValidity 0) without UIDPLUS.
struct TIdIMAPCopyResult {
  uint32_t UIDValidity = 0;
  std::vector<uint32_t> SourceUIDs;
  std::vector<uint32_t> DestinationUIDs;
};

// An untagged response that changes the selected folder, or ends the
// dialogue, as Idle and OnUntagged report it.
struct TIdIMAPUntagged {
  enum TKind { ukExists, ukExpunge, ukVanished, ukFetch, ukBye, ukRecent, ukOther };
  TKind Kind = ukOther;
  uint32_t Number = 0;         // EXISTS count, EXPUNGE sequence number
  std::vector<uint32_t> UIDs;  // VANISHED
  bool Earlier = false;        // VANISHED (EARLIER)
  TIdIMAPMessageInfo Message;  // FETCH
  std::string Text;            // BYE's text; the response's name for ukOther
};

// One message of AppendMany: Size bytes from Message's position.
struct TIdIMAPAppendItem {
  TStream* Message = nullptr;
  uint64_t Size = 0;
  std::vector<std::string> Flags;
  std::string InternalDate;
};

using TIdIMAPUntaggedEvent = std::function<void(const TIdIMAPUntagged& response)>;

// A sink for one message's bytes in FetchBodies: the stream the bytes go
// to, asked for once the message's UID and size are known.
using TIdIMAPOpenSink = std::function<TStream&(uint32_t uid, uint64_t size)>;
using TIdIMAPBodyDone = std::function<void(uint32_t uid)>;

// The IMAP client: greeting, CAPABILITY, STARTTLS or implicit TLS as the
// policy asks, login, ENABLE, and the folder and message commands. Responses
// are read by a push parser (TIdIMAPResponseParser) fed as bytes arrive;
// literals stream to their sinks. A NO or BAD raises EIdIMAPReplyError; a
// response that cannot be read, a BYE in the middle of a command, a lost
// connection or a time-out closes the connection before the failure
// passes on. ReadTimeout is 60 s unless set.
class TIdIMAP4 : public TIdTCPClient {
 public:
  TIdIMAP4();
  ~TIdIMAP4() override;

  TIdIMAPTLSPolicy TLSPolicy() const { return tlsPolicy_; }
  void SetTLSPolicy(TIdIMAPTLSPolicy value) { tlsPolicy_ = value; }
  TIdIMAPAuthMechanism AuthMechanism() const { return authMechanism_; }
  void SetAuthMechanism(TIdIMAPAuthMechanism value) { authMechanism_ = value; }
  const TIdIMAPTraceEvent& OnTrace() const { return onTrace_; }
  void SetOnTrace(TIdIMAPTraceEvent handler) { onTrace_ = std::move(handler); }
  // Untagged EXISTS, EXPUNGE, VANISHED, FETCH and BYE that arrive during
  // any command (besides what the command itself gathers).
  const TIdIMAPUntaggedEvent& OnUntagged() const { return onUntagged_; }
  void SetOnUntagged(TIdIMAPUntaggedEvent handler) { onUntagged_ = std::move(handler); }
  // Whether Connect turns on COMPRESS=DEFLATE when the server offers it
  // (after the login, so above TLS); on by default.
  bool Compression() const { return compression_; }
  void SetCompression(bool value) { compression_ = value; }
  bool CompressionActive() const { return compress_ != nullptr; }
  // Most UID FETCH commands FetchBodies keeps in flight.
  int PipelineDepth() const { return pipelineDepth_; }
  void SetPipelineDepth(int value) { pipelineDepth_ = value < 1 ? 1 : value; }
  // UIDs one of those commands asks for: a few dozen save most of the
  // round trips that one command per message costs.
  int BodiesPerCommand() const { return bodiesPerCommand_; }
  void SetBodiesPerCommand(int value) { bodiesPerCommand_ = value < 1 ? 1 : value; }

  // Connects (TLS from the first byte when the policy says so), reads the
  // greeting, asks CAPABILITY, STARTTLS as the policy asks, logs in (unless
  // the greeting was PREAUTH), asks CAPABILITY again when the login did not
  // send it, ENABLEs CONDSTORE, QRESYNC and UTF8=ACCEPT when offered, and
  // turns on COMPRESS=DEFLATE when offered and Compression is on.
  void Connect();
  // LOGOUT and its answer, then the close.
  void Logout();
  // Closes without LOGOUT.
  void CloseConnection() override;

  // The last capability list, upper-cased (e.g. "IMAP4REV1", "AUTH=PLAIN").
  const std::vector<std::string>& Capabilities() const { return capabilities_; }
  bool HasCapability(std::string_view name) const;
  // What ENABLE turned on, upper-cased.
  bool IsEnabled(std::string_view name) const;
  const std::string& Greeting() const { return greeting_; }
  // Texts of [ALERT] responses seen since the connect; the user should
  // see them.
  const std::vector<std::string>& Alerts() const { return alerts_; }

  // ID with the given field pairs; returns the server's pairs.
  std::vector<std::pair<std::string, std::string>> Id(
      const std::vector<std::pair<std::string, std::string>>& fields);
  // NAMESPACE: the personal namespace's prefix and delimiter.
  std::pair<std::string, char> PersonalNamespace();

  // LIST "" "*" (with RETURN (SPECIAL-USE) when offered). With withStatus
  // and LIST-STATUS offered, each selectable folder's STATUS (as Status
  // asks it) comes in the same command.
  std::vector<TIdIMAPFolder> List(bool withStatus = false);
  // LSUB "" "*".
  std::vector<TIdIMAPFolder> ListSubscribed();
  TIdIMAPStatus Status(const std::string& folderUtf8);
  // SELECT (readOnly: EXAMINE), with QRESYNC when given and enabled; a
  // QRESYNC with UIDValidity 0 is left out.
  TIdIMAPSelected Select(const std::string& folderUtf8, bool readOnly = false,
                         const std::optional<TIdIMAPQResync>& qresync = std::nullopt);
  // The state of the selected folder as untagged responses updated it.
  const TIdIMAPSelected& Selected() const { return selected_; }
  bool HasSelected() const { return hasSelected_; }
  void Create(const std::string& folderUtf8);
  void Delete(const std::string& folderUtf8);
  void Rename(const std::string& fromUtf8, const std::string& toUtf8);
  void Subscribe(const std::string& folderUtf8);
  void Unsubscribe(const std::string& folderUtf8);

  // UID FETCH uidSet (UID FLAGS RFC822.SIZE INTERNALDATE [MODSEQ]
  // BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]), with (CHANGEDSINCE n [VANISHED])
  // when changedSince is not 0. uidSet as IMAPUidSet makes it, or "1:*".
  // VANISHED responses go to vanished when given.
  std::vector<TIdIMAPMessageInfo> FetchInfo(std::string_view uidSet, uint64_t changedSince = 0,
                                            std::vector<uint32_t>* vanished = nullptr);
  // UID FETCH uidSet (UID FLAGS [MODSEQ]): the cheap form for a folder
  // without CONDSTORE.
  std::vector<TIdIMAPMessageInfo> FetchFlags(std::string_view uidSet);
  // UID FETCH set (UID RFC822.SIZE BODY.PEEK[]) for BodiesPerCommand UIDs
  // at a time, PipelineDepth in flight: each message's bytes, exactly as
  // the server sent them (CR LF kept), go to the stream openSink returns
  // for it, as they arrive; done follows the last byte. A UID the server
  // has no message for is skipped (no openSink, no done). BODY.PEEK[],
  // not BINARY: a mirror needs the bytes as stored, not decoded parts.
  void FetchBodies(const std::vector<uint32_t>& uids, const TIdIMAPOpenSink& openSink,
                   const TIdIMAPBodyDone& done);
  // UID STORE uidSet +FLAGS.SILENT or -FLAGS.SILENT (flags), with
  // (UNCHANGEDSINCE n) when not 0. Returns the UIDs the server did not
  // change because they were modified since (MODIFIED code).
  std::vector<uint32_t> StoreFlags(std::string_view uidSet, bool add,
                                   const std::vector<std::string>& flags,
                                   uint64_t unchangedSince = 0);
  TIdIMAPCopyResult UidCopy(std::string_view uidSet, const std::string& folderUtf8);
  // UID MOVE; the caller checks HasCapability("MOVE") first.
  TIdIMAPCopyResult UidMove(std::string_view uidSet, const std::string& folderUtf8);
  // UID EXPUNGE (UIDPLUS; without it EIdIMAPError, nothing sent) of exactly
  // those UIDs. Returns the UIDs the server reported VANISHED (with
  // QRESYNC on); EXPUNGE responses only lower Selected().Exists.
  std::vector<uint32_t> UidExpunge(std::string_view uidSet);
  // EXPUNGE of every message marked \Deleted.
  void Expunge();
  // UID SEARCH criteria (e.g. "HEADER Message-ID <a@b>"); criteria are
  // sent as given, so they must not come from outside unquoted (see
  // IMAPQuoted).
  std::vector<uint32_t> UidSearch(std::string_view criteria);
  // APPEND of size bytes from message's position, with the flags and the
  // internal date (empty: none), as a synchronizing literal or LITERAL+.
  // Returns APPENDUID's UID, or 0 without UIDPLUS announced (even when the
  // server sends APPENDUID unannounced); AppendUIDValidity then holds its
  // UIDVALIDITY.
  uint32_t Append(const std::string& folderUtf8, TStream& message, uint64_t size,
                  const std::vector<std::string>& flags, std::string_view internalDate = {});
  uint32_t AppendUIDValidity() const { return appendUIDValidity_; }
  // Several messages into one folder: one APPEND with a literal each when
  // MULTIAPPEND is offered (all or none are stored), else one Append
  // after another. Returns their UIDs in order, 0 each without UIDPLUS.
  std::vector<uint32_t> AppendMany(const std::string& folderUtf8,
                                   const std::vector<TIdIMAPAppendItem>& messages);
  void Noop();
  void Close();
  // IDLE until onEvent returns false for an event, timeoutMs passes (then
  // DONE, and the method returns normally), or the server ends the
  // dialogue. Without IDLE offered it raises EIdIMAPError.
  void Idle(const std::function<bool(const TIdIMAPUntagged&)>& onEvent, int timeoutMs);

  // The name as it goes on a command: modified UTF-7 (or UTF-8 with
  // UTF8=ACCEPT), '/' made the server's delimiter once LIST has told it.
  std::string EncodeFolderName(const std::string& folderUtf8) const;
  std::string DecodeFolderName(const std::string& raw, char delimiter) const;

 private:
  class TParserHandler;
  // Takes an untagged response meant for the running command; false
  // passes it on to the common handling.
  using TUntaggedHandler = std::function<bool(TIdIMAPResponse&)>;

  bool UsesImplicitTLS() const;
  bool CondStore() const;
  void ReadGreeting();
  void AskCapabilities();
  void NegotiateTLS();
  [[noreturn]] static void Refuse(TIdStartTLSFault fault, int64_t early);
  void CheckProtected() const;
  void LogIn();
  void LogInWithLogin();
  void Authenticate(std::string_view mechanism, const std::string& initialResponse);
  void EnableExtensions();
  void StartCompression();
  void StopCompression() noexcept;

  std::string NextTag();
  void SendCommandLine(const std::string& tag, std::string_view command, std::string_view traced);
  // Sends a command with a fresh tag and reads until its tagged answer.
  std::unique_ptr<TIdIMAPResponse> Run(std::string_view command, std::string_view traced = {},
                                       const TUntaggedHandler& onUntagged = {});
  // The text before a literal, and the literal: Size bytes from Data's
  // position.
  struct TLiteralPart {
    std::string Before;
    TStream* Data;
    uint64_t Size;
  };
  // A command made of parts, each ending in a literal (LOGIN's password,
  // APPEND's messages): synchronising unless LITERAL+ or LITERAL- allow.
  // traced replaces the first part's text in the trace; secret hides the
  // literals' sizes and bytes.
  void RunWithLiterals(const std::vector<TLiteralPart>& parts, const std::string& traced,
                       bool secret);
  void AwaitGoAhead(const std::string& tag, std::string_view command);
  std::string AppendArguments(const std::vector<std::string>& flags,
                              std::string_view internalDate) const;
  std::unique_ptr<TIdIMAPResponse> AwaitTagged(
      const std::string& tag, std::string_view command, const TUntaggedHandler& onUntagged,
      const std::function<void(const TIdIMAPResponse&)>& onContinuation);
  void ThrowIfRefused(const TIdIMAPResponse& tagged, std::string_view command);
  void Dispatch(TIdIMAPResponse& response, const TUntaggedHandler& onUntagged);
  void NoteResponseCode(const TIdIMAPResponse& response);
  void HandleCommonUntagged(const TIdIMAPResponse& response);
  static std::vector<uint32_t> ParseVanished(const TIdIMAPResponse& response, bool& earlier);
  // Runs work; any failure but a refusal or a refused argument leaves the
  // dialogue out of step, so the connection is closed before it passes on.
  template <class F>
  auto Guarded(F&& work) -> decltype(work());

  void ResetReading();
  // Takes what the connection holds, or waits for one receive (timeOut -1:
  // ReadTimeout); false when timeOut ran out.
  bool ReceiveBlock(int timeOut);
  [[noreturn]] void ThrowConnectionLost() const;
  // One whole response, literals routed to their sinks; nullptr when
  // timeOut (not -1) ran out first.
  std::unique_ptr<TIdIMAPResponse> ReadResponse(int timeOut);
  std::unique_ptr<TIdIMAPResponse> ReadResponse();
  void AbandonConnection() noexcept;
  void Trace(const std::string& line) const;

  std::string QuotedFolder(const std::string& folderUtf8);
  void LearnDelimiter();
  std::vector<TIdIMAPFolder> ListFolders(const std::string& command, const char* responseName);
  std::string StatusItems() const;
  std::vector<TIdIMAPMessageInfo> FetchMessages(std::string_view uidSet, const std::string& items,
                                                const std::string& modifiers,
                                                std::vector<uint32_t>* vanished);
  TIdIMAPCopyResult CopyOrMove(const char* verb, std::string_view uidSet,
                               const std::string& folderUtf8);

  TIdIMAPTLSPolicy tlsPolicy_ = itNone;
  TIdIMAPAuthMechanism authMechanism_ = iaAuto;
  TIdIMAPTraceEvent onTrace_;
  TIdIMAPUntaggedEvent onUntagged_;
  int pipelineDepth_ = 4;
  int bodiesPerCommand_ = 50;
  bool compression_ = true;
  std::unique_ptr<TIdIMAPCompressIntercept> compress_;
  // An intercept set from outside, kept below the compression.
  TIdConnectionIntercept* outerIntercept_ = nullptr;
  std::string greeting_;
  bool preauth_ = false;
  std::vector<std::string> capabilities_;
  bool capabilitiesFresh_ = false;
  std::vector<std::string> enabled_;
  std::vector<std::string> alerts_;
  std::string byeText_;
  char delimiter_ = 0;
  bool delimiterKnown_ = false;
  TIdIMAPSelected selected_;
  bool hasSelected_ = false;
  bool closedSeen_ = false;
  uint32_t appendUID_ = 0;
  uint32_t appendUIDValidity_ = 0;
  std::vector<uint32_t> appendUIDs_;
  TIdIMAPCopyResult copyResult_;
  std::vector<uint32_t> modified_;
  TIdIMAPUntagged lastEvent_;
  bool hasEvent_ = false;
  uint32_t tagCounter_ = 0;
  std::unique_ptr<TIdIMAPResponseParser> parser_;
  std::unique_ptr<TParserHandler> handler_;
  std::string pending_;
  size_t pendingPosition_ = 0;
};

// A UID set for commands: sorted, runs made ranges ("1:3,7,9:12"). Empty
// for no UIDs.
std::string IMAPUidSet(std::vector<uint32_t> uids);
// The UIDs of a set ("1:3,7"); raises EIdIMAPProtocolError for a set that
// is not one or holds more than limit UIDs. '*' is refused.
std::vector<uint32_t> ParseIMAPUidSet(std::string_view set, size_t limit = 10'000'000);
// A quoted string for a command ("a \"b\""); raises EIdIMAPArgumentError
// for CR, LF or NUL, which no quoted string can carry.
std::string IMAPQuoted(std::string_view text);
// Whether text can go as a quoted string without UTF8=ACCEPT: no CR, LF,
// NUL or 8-bit byte.
bool IsQuotable(std::string_view text);
