#include "pop3/IdPOP3.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>

#include "net/IdRFCReply.h"
#include "platform/SysUtils.h"
#include "sasl/IdSASL.h"

namespace {

constexpr int kDefaultPort = 110;
constexpr int kImplicitTLSPort = 995;
// Bytes gathered before one write to the sink.
constexpr size_t kSinkBlock = 131072;
// Most bytes one receive takes: a message arrives in few large reads.
constexpr int kReceiveSize = 131072;
// A listing holds one line per message; a server that never ends it must
// not fill the memory.
constexpr size_t kMaxListingLines = 10'000'000;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view FirstWord(std::string_view line) {
  const size_t blank = line.find(' ');
  return blank == std::string_view::npos ? line : line.substr(0, blank);
}

int64_t ParseNumber(std::string_view text, const char* what) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw EIdPOP3ProtocolError(std::string("The server's ") + what + " is not a number: \"" +
                               std::string(text) + "\".");
  }
  return value;
}

// "n rest": the number and the text after the first blank.
std::pair<int64_t, std::string> SplitNumbered(std::string_view line, const char* what) {
  const std::string trimmed = Trim(line);
  const size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) {
    throw EIdPOP3ProtocolError(std::string("The server's ") + what + " line \"" + trimmed +
                               "\" has no second field.");
  }
  return {ParseNumber(std::string_view(trimmed).substr(0, blank), what),
          Trim(std::string_view(trimmed).substr(blank + 1))};
}

void CheckCommandText(std::string_view command) {
  if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EIdCommandInjection("A POP3 command holds a line break or NUL; nothing was sent.");
  }
}

// Message text as POP3 sends it, made plain: each CR LF becomes LF, the
// stuffed dot at a line's start goes, and the lone "." line ends the text.
// Lines end at CR LF only, so a lone CR or LF is text, and lines may be of
// any length. Fed whatever has arrived, it uses what it can decide on and
// leaves the rest for the next call with more bytes behind it: a CR that
// may start a CR LF, a line start too short to tell a stuffed dot from the
// end.
class TMessageTextDecoder {
 public:
  // Appends the plain text of bytes' front to text; returns the bytes used.
  size_t Decode(std::string_view bytes, std::string& text) {
    static constexpr std::string_view kEnd = ".\r\n";
    size_t position = 0;
    while (position < bytes.size() && !ended_) {
      if (lineStart_) {
        const std::string_view rest = bytes.substr(position, kEnd.size());
        if (rest == kEnd) {
          ended_ = true;
          return position + kEnd.size();
        }
        if (rest.size() < kEnd.size() && kEnd.substr(0, rest.size()) == rest) return position;
        if (rest[0] == '.') ++position;
        lineStart_ = false;
        continue;
      }
      const char* start = bytes.data() + position;
      const size_t left = bytes.size() - position;
      const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', left));
      if (lineFeed == nullptr) {
        const size_t take = start[left - 1] == '\r' ? left - 1 : left;
        text.append(start, take);
        return position + take;
      }
      const size_t length = static_cast<size_t>(lineFeed - start);
      if (length > 0 && start[length - 1] == '\r') {
        text.append(start, length - 1);
        text += '\n';
        lineStart_ = true;
      } else {
        text.append(start, length + 1);
      }
      position += length + 1;
    }
    return position;
  }
  bool Ended() const { return ended_; }

 private:
  bool lineStart_ = true;
  bool ended_ = false;
};

}  // namespace

std::string APOPDigest(std::string_view timeStamp, std::string_view password) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), timeStamp.data(), timeStamp.size()) != 1 ||
      EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
    throw EIdPOP3Error("MD5 is not available for APOP.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

TIdPOP3::TIdPOP3() {
  SetPort(kDefaultPort);
  SetRecvBufferSize(kReceiveSize);
  SetMaxLineAction(maException);
  SetReadTimeout(0);
}

bool TIdPOP3::HasCapability(std::string_view name) const {
  for (const std::string& line : capabilities_) {
    if (SameText(FirstWord(line), name)) return true;
  }
  return false;
}

bool TIdPOP3::HasSASLMechanism(std::string_view mechanism) const {
  for (const std::string& line : capabilities_) {
    std::string_view rest(line);
    if (!SameText(FirstWord(rest), "SASL")) continue;
    while (!rest.empty()) {
      const size_t blank = rest.find(' ');
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      if (SameText(FirstWord(rest), mechanism)) return true;
    }
  }
  return false;
}

bool EIdPOP3ReplyError::Transient() const noexcept {
  const std::string_view text = Message();
  return text.rfind("[IN-USE]", 0) == 0 || text.rfind("[SYS/TEMP]", 0) == 0;
}

bool TIdPOP3::UsesImplicitTLS() const {
  return ::UsesImplicitTLS(tlsPolicy_, Port(), kImplicitTLSPort);
}

void TIdPOP3::OpenConnection(int timeOut) {
  greeting_.clear();
  timeStamp_.clear();
  capabilities_.Clear();
  SetTLSMode(UsesImplicitTLS() ? tmImplicit : tmNone);
  TIdTCPClient::OpenConnection(timeOut);
  try {
    if (TLSActive()) Trace("TLS: " + TLSDescription());
    ReadGreeting();
    AskCapabilities();
    NegotiateTLS();
  } catch (...) {
    AbandonConnection();
    throw;
  }
}

void TIdPOP3::ReadGreeting() {
  if (!ReadStatus()) {
    throw EIdPOP3ReplyError(lastStatusText_.empty() ? "The server refused the connection."
                                                    : lastStatusText_,
                            "greeting");
  }
  greeting_ = lastStatusText_;
  const size_t open = greeting_.find('<');
  const size_t close = open == std::string::npos ? open : greeting_.find('>', open);
  if (close != std::string::npos && close > open + 1) {
    timeStamp_ = greeting_.substr(open, close - open + 1);
  }
}

void TIdPOP3::AskCapabilities() {
  capabilities_.Clear();
  // Servers older than CAPA answer -ERR: they announce nothing.
  try {
    SendCmd("CAPA");
  } catch (const EIdPOP3ReplyError&) {
    return;
  }
  capabilities_ = ReadListing(kMaxReplyLines);
}

void TIdPOP3::NegotiateTLS() {
  TIdStartTLSStep step;
  step.Offered = HasCapability("STLS");
  step.Request = [this] {
    try {
      SendCmd("STLS");
    } catch (const EIdPOP3ReplyError& error) {
      throw EIdPOP3SecurityError(std::string("The server refused STLS (") + error.what() +
                                 "); the login was not sent.");
    }
  };
  step.Fail = [](TIdStartTLSFault fault, int64_t early) {
    if (fault == TIdStartTLSFault::BytesBeforeHandshake) {
      throw EIdPOP3SecurityError("The server sent " + std::to_string(early) +
                                 " bytes before the TLS hand-shake; they were not read, and "
                                 "the login was not sent.");
    }
    throw EIdPOP3SecurityError("The server does not offer STLS, so the connection cannot be "
                               "protected; the login was not sent.");
  };
  if (!NegotiateStartTLS(tlsPolicy_, step)) return;
  Trace("TLS: " + TLSDescription());
  // What was announced in clear text may have been changed on the way.
  AskCapabilities();
}

void TIdPOP3::CheckProtected() const {
  if (tlsPolicy_ != ptNone && !TLSActive()) {
    throw EIdPOP3SecurityError("The connection is not protected by TLS: the login would go out "
                               "in clear text, so it was not sent.");
  }
}

TIdPOP3AuthMethod TIdPOP3::ChosenAuthMethod() const {
  if (authMethod_ != paAuto) return authMethod_;
  if (TLSActive()) return HasSASLMechanism("PLAIN") ? paPlain : paUser;
  return timeStamp_.empty() ? paUser : paAPOP;
}

void TIdPOP3::Login() {
  CheckProtected();
  switch (ChosenAuthMethod()) {
    case paAPOP:
      if (timeStamp_.empty()) {
        throw EIdPOP3LoginError("The server's greeting holds no time stamp, so APOP cannot be "
                                "used; the login was not sent.");
      }
      SendCmd("APOP " + Username() + " " + APOPDigest(timeStamp_, Password()),
              "APOP " + Username() + " (hidden)");
      break;
    case paPlain:
      LogInPlain();
      break;
    case paUser:
    case paAuto:
      SendCmd("USER " + Username());
      SendCmd("PASS " + Password(), "PASS (hidden)");
      break;
  }
}

void TIdPOP3::LogInPlain() {
  // Dovecot and others announce SASL only in CAPA; a server that did not
  // answer CAPA may still take AUTH, so only an explicit list without
  // PLAIN stops here.
  if (!capabilities_.Empty() && HasCapability("SASL") && !HasSASLMechanism("PLAIN")) {
    throw EIdPOP3LoginError("The server does not offer SASL PLAIN; the login was not sent.");
  }
  const std::string response = SASLPlainResponse(Username(), Password());
  // RFC 5034: the initial response may go on the AUTH line (an empty one
  // as "=").
  SendCmd("AUTH PLAIN " + response, "AUTH PLAIN (hidden)");
}

TIdPOP3Status TIdPOP3::Stat() {
  SendCmd("STAT");
  const auto [count, rest] = SplitNumbered(lastStatusText_, "STAT");
  return {count, ParseNumber(FirstWord(rest), "STAT")};
}

std::vector<TIdPOP3ListEntry> TIdPOP3::List() {
  SendCmd("LIST");
  std::vector<TIdPOP3ListEntry> entries;
  for (const std::string& line : ReadListing(kMaxListingLines)) {
    const auto [number, rest] = SplitNumbered(line, "LIST");
    entries.push_back({number, ParseNumber(FirstWord(rest), "LIST")});
  }
  return entries;
}

int64_t TIdPOP3::ListSize(int64_t number) {
  SendCmd("LIST " + std::to_string(number));
  return ParseNumber(FirstWord(SplitNumbered(lastStatusText_, "LIST").second), "LIST");
}

std::vector<TIdPOP3UIDLEntry> TIdPOP3::UIDL() {
  SendCmd("UIDL");
  std::vector<TIdPOP3UIDLEntry> entries;
  for (const std::string& line : ReadListing(kMaxListingLines)) {
    auto [number, uid] = SplitNumbered(line, "UIDL");
    entries.push_back({number, std::string(FirstWord(uid))});
  }
  return entries;
}

std::string TIdPOP3::UIDL(int64_t number) {
  SendCmd("UIDL " + std::to_string(number));
  return std::string(FirstWord(SplitNumbered(lastStatusText_, "UIDL").second));
}

void TIdPOP3::Retrieve(int64_t number, TStream& sink) {
  SendCmd("RETR " + std::to_string(number));
  ReadMessageText(sink);
}

void TIdPOP3::Top(int64_t number, int64_t lines, TStream& sink) {
  SendCmd("TOP " + std::to_string(number) + " " + std::to_string(lines));
  ReadMessageText(sink);
}

void TIdPOP3::Delete(int64_t number) {
  SendCmd("DELE " + std::to_string(number));
}

void TIdPOP3::Reset() {
  SendCmd("RSET");
}

void TIdPOP3::Noop() {
  SendCmd("NOOP");
}

void TIdPOP3::Quit() {
  bool accepted = true;
  try {
    WriteLine("QUIT");
    Trace("C: QUIT");
    accepted = ReadStatus();
  } catch (...) {
    AbandonConnection();
    throw;
  }
  TIdTCPClient::CloseConnection();
  if (!accepted) throw EIdPOP3ReplyError(lastStatusText_, "QUIT");
}

void TIdPOP3::CloseConnection() {
  TIdTCPClient::CloseConnection();
}

void TIdPOP3::AbandonConnection() noexcept {
  try {
    TIdTCPClient::CloseConnection();
  } catch (...) {
    // A status or disconnect handler raised; the socket must still close.
    try {
      DisconnectTransport();
    } catch (...) {
    }
  }
}

void TIdPOP3::SendCmd(std::string_view command, std::string_view traced) {
  CheckCommandText(command);
  Trace("C: " + std::string(traced.empty() ? command : traced));
  WriteLine(command);
  if (!ReadStatus()) {
    // The failing command's name, never its arguments (a password).
    throw EIdPOP3ReplyError(
        lastStatusText_.empty() ? "The server refused " + std::string(FirstWord(command)) + "."
                                : lastStatusText_,
        std::string(FirstWord(command)));
  }
}

std::string TIdPOP3::ReadProtocolLine(std::string_view terminator, int maxLength) {
  try {
    std::string line = ReadLine(terminator, -1, maxLength);
    if (LineTimedOut()) {
      throw EIdPOP3ConnectionLost("The server closed the connection in the middle of a line.");
    }
    return line;
  } catch (...) {
    // Without its whole answer the exchange is out of step.
    AbandonConnection();
    throw;
  }
}

bool TIdPOP3::ReadStatus() {
  const std::string line = ReadProtocolLine("\n", -1);
  Trace("S: " + line);
  const bool ok = StartsWith(line, "+OK") && (line.size() == 3 || line[3] == ' ');
  const bool err = StartsWith(line, "-ERR") && (line.size() == 4 || line[4] == ' ');
  if (!ok && !err) {
    AbandonConnection();
    throw EIdPOP3ProtocolError("The server's answer is neither +OK nor -ERR: \"" +
                               line.substr(0, 200) + "\".");
  }
  lastStatusText_ = Trim(std::string_view(line).substr(ok ? 3 : 4));
  return ok;
}

TStringList TIdPOP3::ReadListing(size_t maxLines) {
  TStringList lines;
  for (size_t count = 0;; ++count) {
    std::string line = ReadProtocolLine("\n", -1);
    if (line == ".") return lines;
    if (count == maxLines) {
      AbandonConnection();
      throw EIdReplyTooLong("The server's listing has more than " + std::to_string(maxLines) +
                            " lines.");
    }
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    lines.Add(line);
  }
}

void TIdPOP3::ReadMessageText(TStream& sink) {
  // The queued bytes are decoded where they lie, and then dropped from
  // the queue; the text goes to the sink a block at a time.
  TMessageTextDecoder decoder;
  std::string text;
  text.reserve(kSinkBlock + static_cast<size_t>(std::max(0, RecvBufferSize())));
  std::string used;
  std::exception_ptr sinkFailure;
  const auto writeText = [&] {
    // A sink that fails (a full disk) does not leave the dialogue out of
    // step: the rest of the message is read and dropped.
    if (!sinkFailure && !text.empty()) {
      try {
        const auto size = static_cast<int64_t>(text.size());
        if (sink.Write(text.data(), size) != size) throw EWriteError("Stream write error");
      } catch (...) {
        sinkFailure = std::current_exception();
      }
    }
    text.clear();
  };
  try {
    for (;;) {
      const TIdManagedBuffer& queue = InputQueue();
      const size_t count = decoder.Decode(
          std::string_view(queue.UnreadStart(), static_cast<size_t>(queue.Size())), text);
      used.resize(count);
      ReadBytes(used.data(), static_cast<int64_t>(count));
      if (text.size() >= kSinkBlock) writeText();
      if (decoder.Ended()) break;
      CheckDisconnected(true, true);
      if (ReceiveMore(true, -1, true) <= 0) {
        throw EIdPOP3ConnectionLost(
            "The server closed the connection in the middle of a message.");
      }
    }
  } catch (...) {
    // Without its whole answer the exchange is out of step.
    AbandonConnection();
    throw;
  }
  writeText();
  if (sinkFailure) std::rethrow_exception(sinkFailure);
}

void TIdPOP3::Trace(const std::string& line) const {
  if (onTrace_) onTrace_(line);
}
